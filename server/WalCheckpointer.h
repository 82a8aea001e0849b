#pragma once
// Keeps a WAL-mode SQLite file's log short while one connection writes it without pause, and
// takes the log's syncing off that writer.
//
// SQLite's own automatic checkpoint runs inside the commit that crosses the threshold: the writer
// then syncs the whole log, copies its pages into the database and syncs that, milliseconds in
// which no write goes on. Here the copying runs on a thread of its own, on a connection of its own,
// beside the writes. A checkpoint made beside the writes never catches up with a log that grows
// all the while, and a log only starts over once it is all copied; so each round ends with one
// short pass that holds the writers off for the few frames written meanwhile. Then the next write
// starts the log over, and it stays near `kFrames` frames.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

namespace rankd {

class WalCheckpointer {
public:
    // A log of about 16 MB with 4 KB pages, four times SQLite's default: each round holds the
    // writers off once, for a millisecond or two (two syncs), so fewer rounds hold them less.
    static constexpr int kFrames = 4000;
    // Should the thread fall this far behind (a machine too busy to run it), the commit that
    // takes the log past it checkpoints, as SQLite's own would: the log stays bounded.
    static constexpr int kMostFrames = 2 * kFrames;

    // `holdWriters` runs its argument while no writer is inside a transaction of the file.
    explicit WalCheckpointer(std::function<void(const std::function<void()>&)> holdWriters);
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

    // Opens its own connection to `path` (an existing WAL-mode file) and starts the thread; false
    // when the file cannot be opened again or is not in WAL mode.
    bool start(const std::string& path);
    // Installs the hook on the writer's connection that wakes the thread once the log holds
    // `kFrames` frames; it takes the place of SQLite's automatic checkpoint on that connection.
    // The writer must not share the connection with another thread.
    void watch(sqlite3* writer);
    // Stops the thread (after the round it is in) and closes its connection. Idempotent.
    void stop();

private:
    static int onCommit(void* self, sqlite3* db, const char* name, int frames);
    void run();
    void round();

    std::function<void(const std::function<void()>&)> m_holdWriters;
    sqlite3* m_db = nullptr;
    std::mutex m_mutex; // guards m_wanted, m_stopping
    std::condition_variable m_wake;
    bool m_wanted = false;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace rankd
