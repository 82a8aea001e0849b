/*
 * Creates the run's scratch directory once, on first use, points FileUtils at it and writes input
 * files into it. Failures here abort the process, so a target never runs on with a missing file.
 */
#include "FuzzSupport.h"

#include "FileUtils.h"
#include "Log.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <unistd.h>

namespace fuzzsupport {
namespace {
std::string makeDir() {
    std::error_code ec;
    std::string base = std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                           ? std::string("/dev/shm")
                           : std::filesystem::temp_directory_path().string();
    std::string pattern = base + "/tapfold-fuzz-XXXXXX";
    // mkdtemp replaces the trailing X characters in place, so it needs a writable, zero-terminated
    // copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const char* made = ::mkdtemp(buf.data());
    if (made == nullptr) {
        std::perror("fuzz: mkdtemp");
        std::abort();
    }
    return std::string(made) + "/";
}

struct Dir {
    std::string path = makeDir();
    Dir() {
        tflog::setQuiet(std::getenv("TAPFOLD_TEST_LOG") == nullptr);
        FileUtils::getInstance()->setWritablePath(path);
    }
    ~Dir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};
} // namespace

const std::string& writableDir() {
    // Built by the first call and destroyed at normal exit, which deletes the directory; an abort
    // leaves it on disk.
    static Dir dir;
    return dir.path;
}

void writeFile(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = writableDir() + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::perror(path.c_str());
        std::abort();
    }
    // An empty input still truncates the file to zero bytes.
    if (size > 0 && std::fwrite(data, 1, size, f) != size) {
        std::perror(path.c_str());
        std::abort();
    }
    std::fclose(f);
}
} // namespace fuzzsupport
