// The save file of a game in progress: one framed payload (little-endian 32-bit length, the
// payload, "over") in the writable directory, written synchronously or by a background writer.
#pragma once
#include "PUB_Func.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The four bytes that end a complete frame.
inline constexpr char OVER_FLAG[] = "over";

class CFileRD {
public:
    // path = writable directory + name; the file is created empty when missing. No thread yet.
    explicit CFileRD(const std::string& name);
    // Stops the writer, then writes a payload that is still pending.
    ~CFileRD();
    CFileRD(const CFileRD&) = delete;
    CFileRD& operator=(const CFileRD&) = delete;

    // Writes the framed payload and forces it to storage before returning. The new frame goes to
    // a temporary file that replaces the save only once complete, so a crash or a failed write
    // leaves the previous save as it was. False when it could not be written.
    bool Write(const char* data, int length);
    // Copies the payload as the pending write, replacing one the writer has not taken yet, and
    // starts the writer thread on first use; the writer wakes at once. Returns at once.
    // afterWrite runs (on the writer thread, in flush(), or in the destructor) once this payload
    // or a later one that replaced it is on disk: a caller orders a write of its own after the
    // save with it. A failed write keeps the payload pending and tries it again a second later
    // (at once when a new save comes); its callbacks wait for that. Only when the destructor's
    // last attempt fails too do they run without the save on disk.
    bool Write_v2(const char* data, int length, std::function<void()> afterWrite = {});
    // Reads the payload into a new zero-terminated buffer. *buffer and *length are set whenever
    // the payload was read, also when the end marker is then wrong (false); free the buffer with
    // ReleaseBuff in either case. A length prefix of 0, negative, or beyond the end of the file
    // is no save: false, *buffer null.
    bool Read(char** buffer, int* length);
    static void ReleaseBuff(char* buffer);

    [[nodiscard]] const std::string& path() const { return m_path; }
    // Frames this object has put on disk.
    [[nodiscard]] unsigned int writeCount() const { return m_writeCount.load(); }
    // A payload given to Write_v2 that is not on disk yet (also one waiting for its retry).
    [[nodiscard]] bool hasPending() const;
    // Waits for a write in progress, then writes what is pending on the calling thread: true when
    // everything given to Write_v2 is on disk.
    bool flush();
    // The last background write of this object failed (a full disk, a folder where the temporary
    // file goes); cleared by the next one that succeeds.
    [[nodiscard]] bool lastWriteFailed() const;

private:
    void writerLoop();
    // Takes the pending payload, if any and no other thread is writing, and writes it: false when
    // it took none. Called by the writer thread, flush(), or the destructor.
    bool writePending();
    bool writeFrame(const char* data, int length); // m_fileLock held

    const std::string m_path;
    const std::string m_tempPath; // the frame is built here, then renamed over m_path

    CPUB_Lock m_fileLock; // guards the file and the two fields below
    std::vector<char> m_frame;
    int m_dirFd = -1; // the folder, synced after each rename

    // Never held together with m_fileLock.
    mutable std::mutex m_pendingMutex; // guards the fields up to m_thread
    std::condition_variable m_wake;    // the writer: a pending payload, or m_stop
    bool m_hasPending = false;
    bool m_stop = false;
    bool m_busy = false;       // a thread is writing m_writing
    bool m_lastFailed = false; // the last writePending's write failed
    bool m_retryLater = false; // the pending payload failed: the writer waits until m_retryAt
    std::chrono::steady_clock::time_point m_retryAt;
    std::condition_variable m_idle; // flush(): m_busy went false
    std::vector<char> m_pending;
    std::vector<std::function<void()>> m_pendingAfter; // run once the pending payload is written
    std::thread m_thread;

    // Owned by whichever thread set m_busy; swapped with the pending ones under the lock.
    std::vector<char> m_writing;
    std::vector<std::function<void()>> m_writingAfter;
    std::atomic<unsigned int> m_writeCount{0};
};
