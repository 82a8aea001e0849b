#include "CFileRD.h"

#include "FileUtils.h"
#include "Log.h"
#include "StorageAlarm.h"

#include <cerrno>
#include <chrono>
#include <iterator>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

constexpr size_t kPrefixSize = 4;
constexpr size_t kMarkerSize = sizeof(OVER_FLAG) - 1;
constexpr size_t kFrameOverhead = kPrefixSize + kMarkerSize;
constexpr char kTempSuffix[] = ".tmp";
constexpr mode_t kFileMode = 0644;
// Writers of one file (two objects, or two processes) take turns on the temporary file; a turn
// lasts one write, so a lock held longer than this means something is wrong.
constexpr unsigned int kTempLockWaitMs = 2000;
constexpr unsigned int kTempLockRetryMs = 1;
// Another writer may rename the temporary file away between our open and our lock.
constexpr int kTempOpenAttempts = 8;
// After a failed background write the writer tries the same payload again this much later, unless
// a new save comes first.
constexpr auto kRetryDelay = std::chrono::milliseconds(1000);

class LockGuard {
public:
    explicit LockGuard(CPUB_Lock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~LockGuard() { m_lock.UnLock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    CPUB_Lock& m_lock;
};

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void reset(int fd = -1) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }
    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

std::string errText(int err) {
    return std::error_code(err, std::generic_category()).message();
}

void putLe32(char* out, uint32_t v) {
    for (size_t i = 0; i < kPrefixSize; ++i) {
        out[i] = static_cast<char>((v >> (8 * i)) & 0xffu);
    }
}

uint32_t getLe32(const unsigned char* in) {
    uint32_t v = 0;
    for (size_t i = 0; i < kPrefixSize; ++i) {
        v |= static_cast<uint32_t>(in[i]) << (8 * i);
    }
    return v;
}

bool writeAll(int fd, const char* data, size_t size) {
    off_t offset = 0;
    while (static_cast<size_t>(offset) < size) {
        ssize_t n = ::pwrite(fd, data + offset, size - static_cast<size_t>(offset), offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        offset += n;
    }
    return true;
}

// False on an error or when the file ends first.
bool readAll(int fd, char* out, size_t size, off_t offset) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, out + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string folderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

int openFolder(const std::string& path) {
    return ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Waits for the advisory lock; true also where the file system has no such locks.
bool lockExclusive(int fd) {
    for (unsigned int waited = 0;; waited += kTempLockRetryMs) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            return true;
        }
        if (waited >= kTempLockWaitMs) {
            return false;
        }
        PUB_Sleep(kTempLockRetryMs);
    }
}

bool sameFile(int fd, const std::string& path) {
    struct stat byFd {};
    struct stat byPath {};
    return ::fstat(fd, &byFd) == 0 && ::stat(path.c_str(), &byPath) == 0 && byFd.st_dev == byPath.st_dev &&
           byFd.st_ino == byPath.st_ino;
}

// An empty payload may come without a buffer.
bool validPayload(const char* data, int length) {
    return length >= 0 && (data || length == 0);
}

} // namespace

CFileRD::CFileRD(const std::string& name)
    : m_path(FileUtils::getInstance()->getWritablePath() + name), m_tempPath(m_path + kTempSuffix) {
    Fd file(::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode));
    if (!file.valid()) {
        logPrint("CFileRD open %s err %s, %s %d", m_path.c_str(), errText(errno).c_str(), __FILE__, __LINE__);
    }
    m_dirFd = openFolder(m_path);
}

CFileRD::~CFileRD() {
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    writePending();
    // The last attempt failed: nothing later will write this payload, so what waited on it goes.
    std::vector<std::function<void()>> left;
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        left.swap(m_pendingAfter);
    }
    for (auto& after : left) {
        after();
    }
    if (m_dirFd >= 0) {
        ::close(m_dirFd);
    }
}

bool CFileRD::Write(const char* data, int length) {
    if (!validPayload(data, length)) {
        return false;
    }
    LockGuard lock(m_fileLock);
    const bool ok = writeFrame(data, length);
    storage::noteWriteResult(storage::Writer::Save, ok);
    if (ok) {
        m_writeCount.fetch_add(1);
    }
    return ok;
}

bool CFileRD::writeFrame(const char* data, int length) {
    const size_t payload = static_cast<size_t>(length);
    try {
        m_frame.resize(payload + kFrameOverhead);
    } catch (const std::bad_alloc&) {
        logPrint("CFileRD no memory for %d bytes, %s %d", length, __FILE__, __LINE__);
        return false;
    }
    putLe32(m_frame.data(), static_cast<uint32_t>(length));
    if (payload > 0) {
        std::memcpy(m_frame.data() + kPrefixSize, data, payload);
    }
    std::memcpy(m_frame.data() + kPrefixSize + payload, OVER_FLAG, kMarkerSize);

    Fd temp;
    for (int attempt = 0; attempt < kTempOpenAttempts && !temp.valid(); ++attempt) {
        temp.reset(::open(m_tempPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode));
        if (!temp.valid()) {
            logPrint("CFileRD open %s err %s, %s %d", m_tempPath.c_str(), errText(errno).c_str(), __FILE__,
                     __LINE__);
            return false;
        }
        if (!lockExclusive(temp.get())) {
            logPrint("CFileRD %s stays locked, %s %d", m_tempPath.c_str(), __FILE__, __LINE__);
            return false;
        }
        if (!sameFile(temp.get(), m_tempPath)) {
            temp.reset(); // renamed into place by the writer we waited for
        }
    }
    if (!temp.valid()) {
        logPrint("CFileRD %s keeps changing, %s %d", m_tempPath.c_str(), __FILE__, __LINE__);
        return false;
    }

    // The save itself is only replaced by the rename, once the whole frame is on storage. A
    // temporary file that failed goes (still under its lock: a writer waiting on it finds it
    // renamed away and opens a new one), so a full disk keeps no half frame.
    if (::ftruncate(temp.get(), 0) != 0 || !writeAll(temp.get(), m_frame.data(), m_frame.size()) ||
        ::fsync(temp.get()) != 0) {
        const int err = errno;
        ::unlink(m_tempPath.c_str());
        logPrint("CFileRD write %s err %s, %s %d", m_tempPath.c_str(), errText(err).c_str(), __FILE__, __LINE__);
        return false;
    }
    if (::rename(m_tempPath.c_str(), m_path.c_str()) != 0) {
        const int err = errno;
        ::unlink(m_tempPath.c_str());
        logPrint("CFileRD rename %s err %s, %s %d", m_path.c_str(), errText(err).c_str(), __FILE__, __LINE__);
        return false;
    }
    if (m_dirFd < 0) {
        m_dirFd = openFolder(m_path);
    }
    if (m_dirFd < 0 || ::fsync(m_dirFd) != 0) {
        logPrint("CFileRD sync folder of %s err %s, %s %d", m_path.c_str(), errText(errno).c_str(), __FILE__,
                 __LINE__);
        return false;
    }
    return true;
}

bool CFileRD::Write_v2(const char* data, int length, std::function<void()> afterWrite) {
    if (!validPayload(data, length)) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        try {
            m_pending.assign(data, data + length);
            if (afterWrite) {
                m_pendingAfter.push_back(std::move(afterWrite));
            }
        } catch (const std::bad_alloc&) {
            logPrint("CFileRD no memory for %d bytes, %s %d", length, __FILE__, __LINE__);
            return false;
        }
        m_hasPending = true;
        m_retryLater = false; // a new save is tried at once
        if (!m_thread.joinable() && !m_stop) {
            try {
                m_thread = std::thread(&CFileRD::writerLoop, this);
            } catch (const std::system_error& e) {
                // The payload stays pending: the next save tries again, destruction writes it.
                logPrint("CFileRD writer thread err %s, %s %d", e.what(), __FILE__, __LINE__);
            }
        }
    }
    m_wake.notify_one();
    return true;
}

bool CFileRD::hasPending() const {
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    return m_hasPending;
}

void CFileRD::writerLoop() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_pendingMutex);
            for (;;) {
                if (m_stop) {
                    return; // the destructor writes what is still pending
                }
                if (m_hasPending && !m_busy) {
                    if (!m_retryLater) {
                        break;
                    }
                    if (m_wake.wait_until(lock, m_retryAt) == std::cv_status::timeout) {
                        m_retryLater = false;
                    }
                    continue;
                }
                m_wake.wait(lock);
            }
        }
        writePending();
    }
}

bool CFileRD::writePending() {
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        if (!m_hasPending || m_busy) {
            return false;
        }
        // The emptied buffer goes back to Write_v2, which refills it without allocating.
        m_writing.swap(m_pending);
        m_writingAfter.swap(m_pendingAfter);
        m_hasPending = false;
        m_busy = true;
    }
    const bool ok = Write(m_writing.data(), static_cast<int>(m_writing.size()));
    std::vector<std::function<void()>> done;
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        m_busy = false;
        m_lastFailed = !ok;
        if (ok) {
            done.swap(m_writingAfter);
        } else {
            // The callbacks wait for a later write of this payload, or of one that replaced it,
            // to succeed: what they release must not reach the disk before the save does.
            m_writingAfter.insert(m_writingAfter.end(), std::make_move_iterator(m_pendingAfter.begin()),
                                  std::make_move_iterator(m_pendingAfter.end()));
            m_pendingAfter.clear();
            m_pendingAfter.swap(m_writingAfter);
            if (!m_hasPending) {
                m_pending.swap(m_writing);
                m_hasPending = true;
                m_retryLater = true;
                m_retryAt = std::chrono::steady_clock::now() + kRetryDelay;
            }
        }
    }
    m_idle.notify_all();
    m_wake.notify_all(); // a retry falls to the writer thread, also after a failed flush()
    for (auto& after : done) {
        after();
    }
    return true;
}

bool CFileRD::flush() {
    std::unique_lock<std::mutex> lock(m_pendingMutex);
    m_idle.wait(lock, [this] { return !m_busy; });
    if (m_hasPending) {
        lock.unlock();
        writePending();
        lock.lock();
        m_idle.wait(lock, [this] { return !m_busy; });
    }
    return !m_hasPending && !m_lastFailed;
}

bool CFileRD::lastWriteFailed() const {
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    return m_lastFailed;
}

bool CFileRD::Read(char** buffer, int* length) {
    if (!buffer || !length) {
        return false;
    }
    *buffer = nullptr;
    *length = 0;
    LockGuard lock(m_fileLock);
    Fd file(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    unsigned char prefix[kPrefixSize];
    if (!file.valid() || ::fstat(file.get(), &info) != 0 ||
        !readAll(file.get(), reinterpret_cast<char*>(prefix), kPrefixSize, 0)) {
        return false;
    }
    const auto stored = static_cast<int32_t>(getLe32(prefix));
    if (stored == 0) {
        return false;
    }
    // A damaged or foreign file: its length cannot be trusted with an allocation.
    const auto fileSize = static_cast<uint64_t>(info.st_size);
    if (stored < 0 || fileSize < kPrefixSize || static_cast<uint64_t>(stored) > fileSize - kPrefixSize) {
        logPrint("CFileRD %s: length %d does not fit the file of %lld bytes", m_path.c_str(), stored,
                 static_cast<long long>(info.st_size));
        return false;
    }
    const size_t payload = static_cast<size_t>(stored);
    char* data = new (std::nothrow) char[payload + 1];
    if (!data) {
        return false;
    }
    if (!readAll(file.get(), data, payload, static_cast<off_t>(kPrefixSize))) {
        delete[] data;
        return false;
    }
    data[payload] = '\0';
    *buffer = data;
    *length = stored;

    char marker[kMarkerSize];
    if (!readAll(file.get(), marker, kMarkerSize, static_cast<off_t>(kPrefixSize + payload)) ||
        std::memcmp(marker, OVER_FLAG, kMarkerSize) != 0) {
        logPrint("CFileRD %s: no end marker after %d bytes", m_path.c_str(), stored);
        return false;
    }
    return true;
}

void CFileRD::ReleaseBuff(char* buffer) {
    delete[] buffer;
}
