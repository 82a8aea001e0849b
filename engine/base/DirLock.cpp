/*
 * The process keeps at most one locked descriptor, in g_fd with its directory in g_dir, both under
 * one mutex. Acquire locks the new file before closing the old descriptor, so a failed change of
 * directory leaves the earlier lock in force. Closing the descriptor is what lets a lock go; the
 * file itself stays.
 */
#include "DirLock.h"

#include "FileUtils.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
constexpr auto kRetryInterval = std::chrono::milliseconds(10);
constexpr size_t kPidTextMax = 32;

std::mutex g_mutex; // guards the two fields below
int g_fd = -1;
std::string g_dir;

// Returns "" when the file is empty or unreadable, for instance before the holder has written its
// id.
std::string holderOf(int fd) {
    char text[kPidTextMax] = {};
    const ssize_t n = ::pread(fd, text, sizeof(text) - 1, 0);
    if (n <= 0) {
        return "";
    }
    text[n] = '\0';
    text[std::strcspn(text, "\n")] = '\0';
    return text;
}
} // namespace

DirLock::Result DirLock::acquire(const std::string& dir, unsigned waitMs, std::string* why) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // A flock belongs to the open file, so opening the same file again here would conflict with
    // this process's own lock and report Busy.
    if (g_fd >= 0 && g_dir == dir) {
        return Result::Taken;
    }
    const std::string path = dir + kFileName;
    // Close-on-exec matters because an inherited descriptor shares the lock and would keep it
    // after this process ended.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (why != nullptr) {
            *why = "cannot open " + path + ": " + std::strerror(errno);
        }
        return Result::Failed;
    }
    // The deadline is checked after a failed try, so 0 still tries once; 25 tries at about 0, 10,
    // 20 and 30 ms.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EINTR) {
            continue;
        }
        if (err != EWOULDBLOCK || std::chrono::steady_clock::now() >= end) {
            if (why != nullptr) {
                if (err == EWOULDBLOCK) {
                    const std::string holder = holderOf(fd);
                    *why = "the directory " + dir + " is in use by another Tapfold process" +
                           (holder.empty() ? std::string() : " (process " + holder + ")");
                } else {
                    *why = "cannot lock " + path + ": " + std::strerror(err);
                }
            }
            ::close(fd);
            return err == EWOULDBLOCK ? Result::Busy : Result::Failed;
        }
        std::this_thread::sleep_for(kRetryInterval);
    }
    char pid[kPidTextMax];
    const int length = std::snprintf(pid, sizeof(pid), "%ld\n", static_cast<long>(::getpid()));
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid, static_cast<size_t>(length), 0) != length) {
        // The lock holds without the note of its holder.
    }
    if (g_fd >= 0) {
        ::close(g_fd); // the lock of the directory used before
    }
    g_fd = fd;
    g_dir = dir;
    return Result::Taken;
}

void DirLock::release() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_fd >= 0) {
        ::close(g_fd);
        g_fd = -1;
        g_dir.clear();
    }
}

bool DirLock::held() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_fd >= 0;
}

bool DirLock::lockWritableDir(const char* program, unsigned waitMs) {
    std::string why;
    const std::string dir = FileUtils::getInstance()->getWritablePath();
    const Result result = acquire(dir, waitMs, &why);
    if (result == Result::Taken) {
        return true;
    }
    // A wait of 1500 adds "; gave up after 1.5 s".
    if (result == Result::Busy && waitMs > 0) {
        char waited[kPidTextMax];
        std::snprintf(waited, sizeof(waited), "; gave up after %.1f s", waitMs / 1000.0);
        why += waited;
    }
    std::fprintf(stderr, "%s: %s\n", program, why.c_str());
    return false;
}
