/*
 * Formats a line once and hands it to standard error, the log file and the sink, as far as each is
 * enabled. The settings and the two stream writes share one mutex, so lines from several threads
 * do not mix.
 */
#include "Log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {
std::mutex g_logMutex; // guards everything below
FILE* g_logFile = nullptr;
std::function<void(const std::string&)> g_sink;
bool g_quiet = false;
} // namespace

void logPrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // Measuring consumes a va_list, so it works on a copy and args remains for the real
    // formatting.
    va_copy(copy, args);
    int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string line;
    if (needed > 0) {
        // The measured length leaves out the final zero: "a%d" with 12 needs 3, so the buffer has
        // 4 chars and the line takes 3.
        std::vector<char> buf(static_cast<size_t>(needed) + 1);
        std::vsnprintf(buf.data(), buf.size(), format, args);
        line.assign(buf.data(), static_cast<size_t>(needed));
    }
    va_end(args);

    std::function<void(const std::string&)> sink;
    {
        std::lock_guard<std::mutex> lock(g_logMutex);
        if (!g_quiet) {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        if (g_logFile) {
            std::fprintf(g_logFile, "%s\n", line.c_str());
            std::fflush(g_logFile);
        }
        // Copied here and called after unlocking, so that a sink may itself call logPrint or
        // setSink without deadlock.
        sink = g_sink;
    }
    if (sink) {
        sink(line);
    }
}

namespace tflog {
void setFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (g_logFile) {
        std::fclose(g_logFile);
        g_logFile = nullptr;
    }
    if (!path.empty()) {
        g_logFile = std::fopen(path.c_str(), "a");
    }
}

void setSink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_sink = std::move(sink);
}

void setQuiet(bool quiet) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_quiet = quiet;
}
} // namespace tflog
