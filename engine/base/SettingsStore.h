// The key-value settings store: booleans, 32-bit integers and UTF-8 strings under flat string
// keys, each read with an explicit default. A write is visible at once and goes to disk within
// milliseconds on the store's writer thread (a file replacement costs about a millisecond here,
// too much for the main thread on every changed value). The file lives in the writable
// directory; it is replaced by writing a temporary file and renaming it over the old one, so a
// crash mid-write leaves the previous values; each replace writes the same values to a good copy
// beside it first. A damaged file is moved aside under a time-stamped name and the good copy loaded in
// its place. A write that fails (a full disk) keeps the values in memory and is tried again a
// second later. Safe to use from any thread.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

class SettingsStore {
public:
    static SettingsStore* getInstance();

    static constexpr const char* kFileName = "settings.json";
    static constexpr const char* kGoodCopyName = "settings.json.good";

    [[nodiscard]] bool getBool(const std::string& key, bool defaultValue) const;
    [[nodiscard]] int32_t getInt(const std::string& key, int32_t defaultValue) const;
    [[nodiscard]] std::string getString(const std::string& key, const std::string& defaultValue) const;

    void setBool(const std::string& key, bool value);
    void setInt(const std::string& key, int32_t value);
    void setString(const std::string& key, const std::string& value);

    // While one of these lives, changed values stay in memory and the writer leaves the file as
    // it is; the last one to go lets it write them. A caller that must have another file on disk
    // before a change of its own (a game's save before the payment for it) holds the store's
    // writes until then. flush(), reload(), a change of writable directory and the end of the
    // process still write everything.
    class WriteHold {
    public:
        WriteHold();
        ~WriteHold();
        WriteHold(const WriteHold&) = delete;
        WriteHold& operator=(const WriteHold&) = delete;
    };

    // Drops every key (in memory and on disk), as clearing the app's data does.
    void clear();
    // Writes every value set so far, waiting for a write under way: true when they are on disk,
    // false when the write failed (the values stay in memory and the writer keeps trying).
    bool flush();
    // The last attempt to write the file failed; cleared by the next that succeeds.
    [[nodiscard]] bool lastWriteFailed() const;
    // The current directory's file was damaged when it was read (then moved aside).
    [[nodiscard]] bool damagedAtLoad() const;
    // Writes what is pending, then forgets the in-memory copy; the next access reads the file of
    // the current writable directory (as a new process would).
    void reload();

    ~SettingsStore(); // writes what is still pending

private:
    using Value = std::variant<bool, int32_t, std::string>;
    using Values = std::map<std::string, Value>;
    SettingsStore() = default;

    void ensureLoaded(std::unique_lock<std::mutex>& lock) const; // lock holds m_mutex
    template <typename T> T read(const std::string& key, const T& defaultValue) const;
    void store(const std::string& key, Value value);
    static bool parseValues(const std::string& text, Values& out);
    void writePendingNow() const; // m_mutex held
    void noteAttempt(uint64_t version, bool ok) const; // m_mutex held
    void writerLoop();
    // Replaces the file of dir by the values of the given version; an older version than one
    // already written to that directory is skipped.
    bool writeFile(const std::string& dir, const Values& values, uint64_t version) const;

    mutable std::mutex m_mutex;      // guards the fields up to m_writer
    mutable std::string m_loadedDir; // writable directory the values belong to
    mutable bool m_loaded = false;
    mutable Values m_values;
    mutable bool m_dirty = false;   // values changed since the writer last took them
    mutable uint64_t m_version = 0; // bumped by every change
    mutable uint64_t m_written = 0;   // highest version on disk
    mutable uint64_t m_attempted = 0; // highest version a write was tried for, done or failed
    mutable bool m_failed = false;    // the last attempt failed
    mutable bool m_retryLater = false; // the writer waits until m_retryAt before trying again
    mutable std::chrono::steady_clock::time_point m_retryAt;
    mutable bool m_damagedAtLoad = false;
    bool m_stop = false;
    int m_holds = 0;                           // live WriteHolds
    std::thread m_writer;                      // started by the first write
    mutable std::condition_variable m_wake;    // writer: m_dirty or m_stop
    mutable std::condition_variable m_flushed; // flush() and the waits: m_attempted moved

    mutable std::mutex m_fileMutex;                         // guards m_fileVersions and the file writes
    mutable std::map<std::string, uint64_t> m_fileVersions; // per directory
};
