// The lock that keeps one tapfold-rankd per SQLite file: a flock on "PATH.lock" beside the file,
// held for the life of the service (two services on one file would each keep their own copy in
// memory and drift apart). The lock file names its holder's process id.
#pragma once
#include <memory>
#include <string>

namespace rankd {

class StoreLock {
public:
    // The lock of the SQLite file at `path`; null and *error ("... is in use by another
    // tapfold-rankd (process N)") when another process holds it or it cannot be taken.
    static std::unique_ptr<StoreLock> acquire(const std::string& path, std::string* error);
    ~StoreLock();
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

    [[nodiscard]] static std::string lockPath(const std::string& path) { return path + ".lock"; }

private:
    explicit StoreLock(int fd) : m_fd(fd) {}
    int m_fd;
};

} // namespace rankd
