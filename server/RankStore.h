// Where the ranking service keeps players and score tables: one small interface, a SQLite
// implementation (the default) and a Redis one, chosen at start-up by a store URL.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace boost {
namespace asio {
class io_context;
} // namespace asio
} // namespace boost

namespace rankd {

enum class StoreStatus {
    Ok,
    NotOwner,      // the user id is unknown or belongs to another device
    OrderMismatch, // the table keeps the other order
    TooManyTables, // a new table, and the game has as many as its cap allows
    NoBudget,      // a new table, and the uploader's budget for new state is spent
    Failed,        // the storage did not answer or refused the write
};

// What an upload must pass to make a table that is not there yet: the cap on a game's tables
// and the uploader's budget for new state. submit() asks only for a new table, in the same
// step that makes it, so concurrent uploads cannot pass the cap; and it reports the tables it
// made. Called from store threads, one upload at a time per gate.
class TableGate {
public:
    virtual ~TableGate() = default;
    // Tables a game may have at most; 0: no cap.
    [[nodiscard]] virtual int64_t maxTables() const = 0;
    // One unit of the uploader's budget; false refuses the new table.
    virtual bool take() = 0;
    // Returns a unit take() gave for a table this upload did not make after all (another made
    // it first, the cap, a storage failure).
    virtual void giveBack() = 0;
    // This upload made the table `key`.
    virtual void created(const std::string& key) = 0;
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

// The game id a score-table key starts with ("7_0_0_rank": 7); 0 when it has none.
[[nodiscard]] int32_t gameOfTableKey(const std::string& key);

// A store's rankings answered on an event loop's own thread: the call returns at once and the
// answer comes later on that thread, so no store thread waits on the store for it. One per loop,
// used on that loop's thread only.
class RankChannel {
public:
    using Done = std::function<void(bool ok, std::vector<RankRow>& rows)>;
    virtual ~RankChannel() = default;
    // Starts RankStore::around() for `userId` (0: none) as `device` claims to own it; `done`
    // runs later on the loop's thread, never inside this call. False, with `done` untouched,
    // when the channel cannot take the call now (not connected, the owner not known from
    // memory, too many in flight): the caller then makes the store's own calls.
    virtual bool around(int32_t gameId, const std::string& key, int32_t userId, const std::string& device,
                        Done& done) = 0;
};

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
    // its order (higher or lower is better), later ones must match it. A new table must pass
    // `gate` (null: no cap, no budget).
    virtual StoreStatus submit(const std::string& key, bool higherBetter, int32_t userId, int32_t value,
                               TableGate* gate = nullptr) = 0;
    // The rows of pickRankWindow in order, with names and positions; `userId` 0 for none. An
    // unknown table gives no rows. False when storage fails.
    virtual bool around(int32_t gameId, const std::string& key, int32_t userId,
                        std::vector<RankRow>& rows) = 0;
    // True when checkOwner() and around() answer from memory and never wait for storage (at most
    // for another call's brief update of that memory): the service then makes these calls on its
    // network threads instead of handing them to a store thread.
    [[nodiscard]] virtual bool readsFromMemory() const { return false; }
    // What submit() would answer when memory tells it without a write (the stored value is as good,
    // the table keeps the other order); nullopt when it would have to write, or cannot tell.
    // Never waits for storage, like the reads of readsFromMemory().
    virtual std::optional<StoreStatus> submitWithoutWrite(const std::string& /*key*/, bool /*higherBetter*/,
                                                          int32_t /*userId*/, int32_t /*value*/) {
        return std::nullopt;
    }
    // True when the store can write uploads in groups: submit() calls made between beginWrites()
    // and endWrites() on one thread are answered at once but kept only if endWrites() returns
    // true; on false none of them was kept (each is to be made again on its own). Other
    // threads' writes wait meanwhile.
    [[nodiscard]] virtual bool writesInGroups() const { return false; }
    virtual void beginWrites() {}
    virtual bool endWrites() { return true; }
    // Registers the players and sets their values in one go (benchmarks, tests, imports); the new
    // ids are appended to `ids` in order. False when storage fails.
    virtual bool bulkLoad(int32_t gameId, const std::string& key, bool higherBetter,
                          const std::vector<BulkPlayer>& players, std::vector<int32_t>& ids) = 0;
    // A channel for rankings on the event loop `loop`, or null when this store has none (its
    // calls then all run on store threads).
    virtual std::unique_ptr<RankChannel> openChannel(boost::asio::io_context& /*loop*/) { return nullptr; }
};

} // namespace rankd
