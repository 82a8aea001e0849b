// Where the ranking service keeps players and score tables: one small interface, a SQLite
// implementation (the default) and a Redis one, chosen at start-up by a store URL.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace rankd {

enum class StoreStatus {
    Ok,
    NotOwner,      // the user id is unknown or belongs to another device
    OrderMismatch, // the table keeps the other order
    Failed,        // the storage did not answer or refused the write
};

struct RankRow {
    int32_t userId = 0;
    int32_t score = 0;
    std::string name;
    int32_t position = 0; // 1 + the number of players with a strictly better value
};

// One player of a bulk load: a device, a display name and a value in the table.
struct BulkPlayer {
    std::string device;
    std::string name;
    int32_t value = 0;
};

inline constexpr int kMaxRankRows = 9; // what the ranking screen has room for
inline constexpr int kTopRankRows = 3; // the head of the table, always shown

// Which rows of a table of `count` entries a ranking answer shows, by 0-based order: the head
// [0, headEnd) and the part around the player [aroundBegin, aroundEnd) (empty when the head
// already holds everything). `myIndex` is the player's place, or -1 without a value.
struct RankWindow {
    int64_t headEnd = 0;
    int64_t aroundBegin = 0;
    int64_t aroundEnd = 0;
};
[[nodiscard]] RankWindow pickRankWindow(int64_t count, int64_t myIndex);

class RankStore {
public:
    virtual ~RankStore() = default;

    // The store as a log line names it ("sqlite:/path", "redis://host:port/0").
    [[nodiscard]] virtual std::string describe() const = 0;
    // The user id of the device in this game, made on its first contact; 0 when storage fails.
    virtual int32_t registerDevice(int32_t gameId, const std::string& device) = 0;
    // Ok when the user id belongs to the device in this game.
    virtual StoreStatus checkOwner(int32_t gameId, int32_t userId, const std::string& device) = 0;
    virtual StoreStatus rename(int32_t gameId, int32_t userId, const std::string& name) = 0;
    // Keeps the better of `value` and the player's stored value; the first upload to a table fixes
    // its order (higher or lower is better), later ones must match it.
    virtual StoreStatus submit(const std::string& key, bool higherBetter, int32_t userId, int32_t value) = 0;
    // The rows of pickRankWindow in order, with names and positions; `userId` 0 for none. An
    // unknown table gives no rows. False when storage fails.
    virtual bool around(int32_t gameId, const std::string& key, int32_t userId,
                        std::vector<RankRow>& rows) = 0;
    // Registers the players and sets their values in one go (benchmarks, tests, imports); the new
    // ids are appended to `ids` in order. False when storage fails.
    virtual bool bulkLoad(int32_t gameId, const std::string& key, bool higherBetter,
                          const std::vector<BulkPlayer>& players, std::vector<int32_t>& ids) = 0;
};

} // namespace rankd
