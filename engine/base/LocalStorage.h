// The older local-storage database of earlier versions: the SQLite file "jsb.sqlite" in the
// writable directory, one table of text items by key. Read once by the best-score migration.
#pragma once
#include <optional>
#include <string>

namespace localstorage {
constexpr const char* kFileName = "jsb.sqlite";

// The item under key, or none when the file, the table or the key is missing or unreadable.
[[nodiscard]] std::optional<std::string> getItem(const std::string& dbPath, const std::string& key);
// Writes an item (creating file and table); false on any failure. Used by tests and tools.
bool setItem(const std::string& dbPath, const std::string& key, const std::string& value);
} // namespace localstorage
