/*
 * Takes an exclusive flock without waiting and wraps its descriptor in an object whose destructor
 * closes it, which lets the lock go. The process id written into the file is only a note for
 * another process's error message; the flock alone decides who holds it.
 */
#include "StoreLock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace rankd {

std::unique_ptr<StoreLock> StoreLock::acquire(const std::string& path, std::string* error) {
    const std::string lock = lockPath(path);
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = "cannot open " + lock + ": " + std::strerror(errno);
        return nullptr;
    }
    int rc = 0;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Saved at once, since the calls below may change errno before the message is built.
        const int err = errno;
        if (err == EWOULDBLOCK) {
            char holder[32] = {};
            // One byte stays free for the terminator; an empty or unreadable file leaves holder
            // empty, and the message then omits the process.
            ssize_t n = ::pread(fd, holder, sizeof(holder) - 1, 0);
            holder[n > 0 ? n : 0] = '\0';
            holder[std::strcspn(holder, "\n")] = '\0';
            *error = path + " is in use by another tapfold-rankd" +
                     (holder[0] ? std::string(" (process ") + holder + ")" : std::string()) + "; lock " + lock;
        } else {
            *error = "cannot lock " + lock + ": " + std::strerror(err);
        }
        ::close(fd);
        return nullptr;
    }
    char pid[32];
    const int length = std::snprintf(pid, sizeof(pid), "%ld\n", static_cast<long>(::getpid()));
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid, static_cast<size_t>(length), 0) != length) {
        // The lock holds without the note of its holder.
    }
    return std::unique_ptr<StoreLock>(new StoreLock(fd));
}

StoreLock::~StoreLock() {
    ::close(m_fd);
}

} // namespace rankd
