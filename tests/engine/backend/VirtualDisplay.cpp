/*
 * Starts Xvfb as a child process and learns its display number through a pipe. start forks, the
 * child runs Xvfb with the pipe's write end, and the parent reads digits up to a newline and puts
 * the result in DISPLAY, so a window must be opened after it. The destructor ends the child and
 * collects its exit status.
 */
#include "VirtualDisplay.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {
constexpr int kStartTimeoutMs = 15000;
constexpr int kStopTimeoutMs = 5000;
} // namespace

std::string VirtualDisplay::findXvfb() {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty entry in PATH means the current directory.
        std::string candidate = (dir.empty() ? "." : dir) + "/Xvfb";
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

bool VirtualDisplay::start(std::string& why) {
    std::string xvfb = findXvfb();
    if (xvfb.empty()) {
        why = "Xvfb is not installed";
        return false;
    }
    int fds[2];
    if (::pipe(fds) != 0) {
        why = "pipe failed";
        return false;
    }
    // The child may only make async-signal-safe calls before exec: another thread of this process
    // (the settings writer, the picture loader) may hold the allocator's lock at the fork.
    const std::string fd = std::to_string(fds[1]);
    m_pid = ::fork();
    if (m_pid < 0) {
        why = "fork failed";
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (m_pid == 0) {
        ::close(fds[0]);
        int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        ::execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "720x1280x24", "-nolisten",
                "tcp", "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count());
        // The wait is at least 1 ms, because poll takes a negative timeout as no limit. A timeout
        // or an interrupted call goes back to the deadline check.
        if (::poll(&p, 1, std::max(1, left)) <= 0) {
            continue;
        }
        char c = 0;
        ssize_t n = ::read(fds[0], &c, 1);
        // If exec fails the child exits and the pipe closes; the parent closed its own write end
        // above, so read returns 0 here instead of waiting.
        if (n <= 0 || c == '\n') {
            break;
        }
        number.push_back(c);
    }
    ::close(fds[0]);
    if (number.empty()) {
        why = "Xvfb did not report a display";
        // m_pid stays set, so the destructor still stops a child that reported nothing.
        return false;
    }
    m_display = ":" + number;
    ::setenv("DISPLAY", m_display.c_str(), 1);
    return true;
}

VirtualDisplay::~VirtualDisplay() {
    if (m_pid <= 0) {
        return;
    }
    ::kill(m_pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopTimeoutMs);
    while (::waitpid(m_pid, nullptr, WNOHANG) == 0) {
        // A child that ignores SIGTERM for five seconds is killed; the waitpid after that may
        // block.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
