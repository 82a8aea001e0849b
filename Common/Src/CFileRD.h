// The save file of a game in progress: one framed payload (little-endian 32-bit length, the
// payload, "over") in the writable directory, written synchronously or by a background writer.
#pragma once
#include "PUB_Func.h"

#include <atomic>
#include <string>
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
    // starts the writer thread on first use. Returns at once.
    bool Write_v2(const char* data, int length);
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

    // The writer polls for a pending payload at this interval.
    static constexpr unsigned int kWriterPollMs = 30;

private:
    static void* writerMain(void* self);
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
    mutable CPUB_Lock m_pendingLock; // guards the three fields below
    bool m_hasPending = false;
    std::vector<char> m_pending;
    PUB_thread_t m_thread = 0;

    std::vector<char> m_writing; // the writer thread's own; swapped with m_pending under the lock
    PUB_run_flag m_running{false};
    std::atomic<unsigned int> m_writeCount{0};
};
