// Every small persisted value of the game: its settings-store key, its type and the default it is
// read with, in one table so that no two owners give one key two meanings. Each owner reads and
// writes its keys directly through the store with these constants.
#pragma once
#include "SettingsStore.h"

#include <cstdint>
#include <string>

namespace gamekeys {

enum class KeyType { Bool, Int, String };

struct BoolKey {
    const char* name;
    bool defaultValue;
};
struct IntKey {
    const char* name;
    int32_t defaultValue;
};
struct StringKey {
    const char* name;
    const char* defaultValue;
};

// Wallet: the gold balance.
inline constexpr IntKey kUserGold{"User_Gold", 0};
// Shell: time string of the very first start; empty means never started (the starting gold is due).
inline constexpr StringKey kUserLastPlayDate{"user_lastPlayDate", ""};
// Shell: number of application starts.
inline constexpr IntKey kUserPlayTimes{"user_playTimes", 0};
// Start screen: sound switched on; read by the shell at start.
inline constexpr BoolKey kOpenSound{"OpenSound", true};
// Items: presses of an item button or the add-gold button, ever.
inline constexpr IntKey kBuyItemCount{"BuyItemCount", 0};
// Share reward: time string and tick of the last rewarded share.
inline constexpr StringKey kUserLastShareDate{"user_lastShareDate", ""};
inline constexpr IntKey kUserLastShareTime{"user_lastShareTime", 0};
// Comment reward: "" never sent to the comment page, a time string when first sent, "REWARD" settled.
inline constexpr StringKey kUserLastComment{"user_lastComment", ""};
inline constexpr IntKey kUserCommentCount{"user_commentCount", 0};
// Daily statistics: Unix seconds of the last report, and the gained-gold total at that report.
inline constexpr IntKey kStatLastDay{"Stat_LastDay", 0};
inline constexpr IntKey kStatLastGetGoldCount{"Stat_LastGetGoldCount", 0};
// Rating prompt: requests since the last showing, showings after a comment visit, last show time.
inline constexpr IntKey kReputationReqTimes{"reputation_req_times", 0};
inline constexpr IntKey kReputationTimes{"reputation_times", 0};
inline constexpr IntKey kReputationTime{"reputation_time", 0};

// The online identity's keys, owned by the player identity code (user id, display name).
inline constexpr const char* kGameFlagName = "GameFlag";
inline constexpr const char* kGameUserNameName = "GameUserName";
// The per-mode keys (best scores, saved levels, item counters) are named by the mode record
// GAME_SET in Classes/rules: the bare name for the standard mode, name + "_" + mode key otherwise.

// The value "user_lastComment" holds once the comment reward is settled.
inline constexpr const char* kCommentRewarded = "REWARD";
// Format of every time string kept in the store, and the pattern it is read back with.
inline constexpr const char* kTimeFormat = "%Y-%m-%d %H:%M:%S";
inline constexpr const char* kTimeScanFormat = "%d-%d-%d %d:%d:%d";

struct KeyInfo {
    const char* name;
    KeyType type;
};

// The keys of this table, for checks over all of them.
inline constexpr KeyInfo kAllKeys[] = {
    {kUserGold.name, KeyType::Int},
    {kUserLastPlayDate.name, KeyType::String},
    {kUserPlayTimes.name, KeyType::Int},
    {kOpenSound.name, KeyType::Bool},
    {kBuyItemCount.name, KeyType::Int},
    {kUserLastShareDate.name, KeyType::String},
    {kUserLastShareTime.name, KeyType::Int},
    {kUserLastComment.name, KeyType::String},
    {kUserCommentCount.name, KeyType::Int},
    {kStatLastDay.name, KeyType::Int},
    {kStatLastGetGoldCount.name, KeyType::Int},
    {kReputationReqTimes.name, KeyType::Int},
    {kReputationTimes.name, KeyType::Int},
    {kReputationTime.name, KeyType::Int},
    {kGameFlagName, KeyType::Int},
    {kGameUserNameName, KeyType::String},
};

[[nodiscard]] inline bool read(const BoolKey& key) {
    return SettingsStore::getInstance()->getBool(key.name, key.defaultValue);
}
[[nodiscard]] inline int32_t read(const IntKey& key) {
    return SettingsStore::getInstance()->getInt(key.name, key.defaultValue);
}
[[nodiscard]] inline std::string read(const StringKey& key) {
    return SettingsStore::getInstance()->getString(key.name, key.defaultValue);
}
inline void write(const BoolKey& key, bool value) {
    SettingsStore::getInstance()->setBool(key.name, value);
}
inline void write(const IntKey& key, int32_t value) {
    SettingsStore::getInstance()->setInt(key.name, value);
}
inline void write(const StringKey& key, const std::string& value) {
    SettingsStore::getInstance()->setString(key.name, value);
}

} // namespace gamekeys

// The wallet's balance key under the name the wallet code has always used.
inline constexpr const char* UserGold_Key = gamekeys::kUserGold.name;
// The sound switch's key under the name the shell uses.
inline constexpr const char* SOUNDOPEN_KEY = gamekeys::kOpenSound.name;
