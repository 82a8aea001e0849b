// A small tmpfs mounted over a fresh folder, for tests of a full disk. Mounting needs root (or
// CAP_SYS_ADMIN in the test's namespace); where it cannot, error() says why and the test fails
// with that message: a full disk must be shown on a real file system, not skipped.
#pragma once
#include "TestEnv.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <utility>

class SmallTmpfs {
public:
    static constexpr const char* kFiller = "filler";

    explicit SmallTmpfs(size_t bytes = 256 * 1024) : SmallTmpfs(makeTempDir(), bytes) { m_ownsDir = true; }
    // Over a folder of the caller's (ending in "/"), which stays when the tmpfs goes.
    SmallTmpfs(std::string dir, size_t bytes) : m_dir(std::move(dir)) {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("tmpfs", m_dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            m_error = "cannot mount a tmpfs on " + m_dir + " (" + std::strerror(errno) +
                      "): these full-disk tests need root or CAP_SYS_ADMIN";
        } else {
            m_mounted = true;
        }
    }
    ~SmallTmpfs() {
        if (m_mounted) {
            ::umount2(m_dir.c_str(), MNT_DETACH);
        }
        if (m_ownsDir) {
            removeTempDir(m_dir);
        }
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    [[nodiscard]] bool mounted() const { return m_mounted; }
    [[nodiscard]] const std::string& error() const { return m_error; }
    // The mount point, ending in "/".
    [[nodiscard]] const std::string& dir() const { return m_dir; }

    // Takes every free byte with one file: true once a write was refused for lack of space.
    bool fill() const {
        const int fd = ::open((m_dir + kFiller).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) {
            return false;
        }
        char block[4096];
        std::memset(block, 0x5a, sizeof(block));
        bool full = false;
        for (;;) {
            const ssize_t n = ::write(fd, block, sizeof(block));
            if (n < 0 && errno == ENOSPC) {
                full = true;
                break;
            }
            if (n <= 0) {
                break;
            }
        }
        // The last partial block, byte by byte.
        while (::write(fd, block, 1) == 1) {
        }
        ::close(fd);
        return full;
    }
    void unfill() const { ::unlink((m_dir + kFiller).c_str()); }

private:
    std::string m_dir;
    std::string m_error;
    bool m_mounted = false;
    bool m_ownsDir = false;
};
