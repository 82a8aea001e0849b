// The key-value settings store: booleans, 32-bit integers and UTF-8 strings under flat string
// keys, each read with an explicit default and written to disk at once. The file lives in the
// writable directory; a write goes to a temporary file that replaces the old one by rename, so a
// crash mid-write leaves the previous values. Safe to use from any thread.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <variant>

class SettingsStore {
public:
    static SettingsStore* getInstance();

    static constexpr const char* kFileName = "settings.json";

    [[nodiscard]] bool getBool(const std::string& key, bool defaultValue) const;
    [[nodiscard]] int32_t getInt(const std::string& key, int32_t defaultValue) const;
    [[nodiscard]] std::string getString(const std::string& key, const std::string& defaultValue) const;

    void setBool(const std::string& key, bool value);
    void setInt(const std::string& key, int32_t value);
    void setString(const std::string& key, const std::string& value);

    // Drops every key (in memory and on disk), as clearing the app's data does.
    void clear();
    // Forgets the in-memory copy; the next access reads the file of the current writable directory.
    void reload();

private:
    using Value = std::variant<bool, int32_t, std::string>;
    SettingsStore() = default;

    void ensureLoaded() const;           // m_mutex held
    void store(const std::string& key, Value value);
    bool persist() const;                // m_mutex held

    mutable std::mutex m_mutex;          // guards the fields below
    mutable std::string m_loadedDir;     // writable directory the values belong to
    mutable bool m_loaded = false;
    mutable std::map<std::string, Value> m_values;
};
