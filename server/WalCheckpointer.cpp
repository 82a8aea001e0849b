#include "WalCheckpointer.h"

#include <sqlite3.h>

#include <pthread.h>

namespace rankd {
namespace {

// Passes beside the writes before the one that holds them off: each copies what the one before
// left, so the rest shrinks to the frames a short pass lets through. Under a write rate the disk
// cannot follow, the last pass takes what is left after these.
constexpr int kPassesBeside = 6;
// A pass with no more frames than this to copy was short: the few that came in meanwhile are left
// to the held pass.
constexpr int kShortTail = 64;

} // namespace

WalCheckpointer::WalCheckpointer(std::function<void(const std::function<void()>&)> holdWriters)
    : m_holdWriters(std::move(holdWriters)) {}

WalCheckpointer::~WalCheckpointer() {
    stop();
}

bool WalCheckpointer::start(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
        // A connection learns the file's journal mode when it first reads it; until then a
        // checkpoint finds no log to copy.
        sqlite3_stmt* mode = nullptr;
        const bool wal = sqlite3_prepare_v2(m_db, "PRAGMA journal_mode", -1, &mode, nullptr) == SQLITE_OK &&
                         sqlite3_step(mode) == SQLITE_ROW &&
                         sqlite3_stricmp(reinterpret_cast<const char*>(sqlite3_column_text(mode, 0)), "wal") == 0;
        sqlite3_finalize(mode);
        if (wal) {
            m_thread = std::thread([this] { run(); });
            return true;
        }
    }
    sqlite3_close(m_db);
    m_db = nullptr;
    return false;
}

void WalCheckpointer::watch(sqlite3* writer) {
    sqlite3_wal_hook(writer, &WalCheckpointer::onCommit, this);
}

void WalCheckpointer::stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_db) {
        sqlite3_close(m_db);
        m_db = nullptr;
    }
}

int WalCheckpointer::onCommit(void* self, sqlite3* db, const char* name, int frames) {
    if (frames >= kMostFrames) {
        // Busy (and nothing done) while the thread is at it.
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    if (frames >= kFrames) {
        auto* c = static_cast<WalCheckpointer*>(self);
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(c->m_mutex);
            wake = !c->m_wanted;
            c->m_wanted = true;
        }
        if (wake) {
            c->m_wake.notify_one();
        }
    }
    return SQLITE_OK;
}

void WalCheckpointer::run() {
    ::pthread_setname_np(::pthread_self(), "rankd-ckpt"); // for top -H and perf
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || m_wanted; });
        if (m_stopping) {
            return; // the writer's connection checkpoints the rest when it closes
        }
        lock.unlock();
        round();
        lock.lock();
        // Commits during the round asked again, for the log the round has just copied.
        m_wanted = false;
    }
}

void WalCheckpointer::round() {
    int log = 0;
    int copied = 0;
    int before = 0; // the log's frames when the pass before began
    for (int pass = 0; pass < kPassesBeside; ++pass) {
        // A passive checkpoint waits for nobody: it copies what no reader still needs, syncing the
        // log before and, once all of it is in, the database after, as SQLite's own does.
        if (sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied) != SQLITE_OK ||
            copied < log) {
            break; // failed, or a reader of an older moment holds the rest back
        }
        // A pass that had few frames to copy was short, and few came in meanwhile.
        if (log - before <= kShortTail) {
            break;
        }
        before = log;
    }
    // With the writers held off, this pass copies the whole log (unless a reader elsewhere holds
    // an older moment of it): the next write then starts the log over.
    m_holdWriters([this] { sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr); });
}

} // namespace rankd
