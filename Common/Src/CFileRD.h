// The save file of a game in progress: one framed payload (little-endian 32-bit length, the
// payload, "over") in the writable directory, written synchronously or by a background writer.
#pragma once
#include "PUB_Func.h"

#include <atomic>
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
    // afterWrite runs (on the writer thread, or in the destructor) once this payload or a later
    // one that replaced it has been written, also when that write failed: a caller orders a
    // write of its own after the save with it.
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
    // A payload given to Write_v2 that the writer has not taken yet.
    [[nodiscard]] bool hasPending() const;

private:
    void writerLoop();
    // Takes the pending payload, if any, and writes it: false when there was none. Called by the
    // writer thread, or by the destructor once that thread has stopped.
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
    std::vector<char> m_pending;
    std::vector<std::function<void()>> m_pendingAfter; // run once the pending payload is written
    std::thread m_thread;

    // The writer thread's own; swapped with the pending ones under the lock.
    std::vector<char> m_writing;
    std::vector<std::function<void()>> m_writingAfter;
    std::atomic<unsigned int> m_writeCount{0};
};
