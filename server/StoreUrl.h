// The --store URL of tapfold-rankd: "sqlite:PATH" or "redis://HOST:PORT[/DB]", parsed and
// opened.
#pragma once
#include "RankStore.h"

#include <memory>
#include <string>

namespace rankd {

struct StoreUrl {
    enum class Kind { Sqlite, Redis };
    static constexpr const char* kDefault = "sqlite:tapfold-rankd.db";
    static constexpr uint16_t kDefaultRedisPort = 6379;

    Kind kind = Kind::Sqlite;
    std::string path; // SQLite file
    std::string host; // Redis
    uint16_t port = kDefaultRedisPort;
    int db = 0;

    // False and *error for anything else.
    static bool parse(const std::string& url, StoreUrl* out, std::string* error);
};

// Opens the store the URL names; null and *error on failure.
[[nodiscard]] std::unique_ptr<RankStore> openStore(const StoreUrl& url, std::string* error);

} // namespace rankd
