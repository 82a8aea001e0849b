#include "GameSet.h"

#include "FileUtils.h"
#include "LocalStorage.h"
#include "PubCore.h"
#include "SettingsStore.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <string>

// Every key of a mode, built from the suffix S at compile time ("" for the standard mode,
// "_" key for the others), so the records are plain constant data.
// clang-format off
#define TF_GAME_SET_KEYS(S)                                                                          \
    "loadOldSave" S, "SaveBestLevel" S, "starBestScore" S, "SaveLevel" S, "SaveLevelScore" S,        \
    "SaveScore" S, "SaveScorePre" S, "SaveHP" S, "SaveHPPre" S, "SavePosition" S, "SavePositionPre" S, \
    {"BuyItemMagicColor" S, "BuyItemLucky" S, "BuyItemRefresh" S, "BuyItemUndo" S,                   \
     "BuyItemBreak" S, "BuyItemRetry" S},                                                            \
    {"BuyItemMagicColorLevel" S, "BuyItemLuckyLevel" S, "BuyItemRefreshLevel" S,                     \
     "BuyItemUndoLevel" S, "BuyItemBreakLevel" S, "BuyItemRetryLevel" S}

#define TF_CLEAR_MODE(KEY, ID, NAME_ZH, NAME_EN, COLORS) \
    {kGameKindClear, KEY, ID, NAME_ZH, NAME_EN, 10, COLORS, TF_GAME_SET_KEYS("_" KEY)}

constexpr GAME_SET GAME_SET_MODE_STANDARD =
    {kGameKindStandard, "standard", 0, "标准模式", "standard mode", 0, 5, TF_GAME_SET_KEYS("")};
constexpr GAME_SET GAME_SET_MODE_CLEAR_4C = TF_CLEAR_MODE("clear4c", 1, "消尽模式(4色)", "clear mode(4c)", 4);
constexpr GAME_SET GAME_SET_MODE_CLEAR_3C = TF_CLEAR_MODE("clear3c", 2, "消尽模式(3色)", "clear mode(3c)", 3);
constexpr GAME_SET GAME_SET_MODE_CLEAR_INC = TF_CLEAR_MODE("clearInc", 3, "消尽模式(递增)", "clear mode(Inc)", 3);
// clang-format on

#undef TF_CLEAR_MODE
#undef TF_GAME_SET_KEYS

namespace {
constinit GameSession g_session{GAME_SET_MODE_STANDARD, false, 1, 0, 5};
} // namespace

GAME_SET& CurGameSet = g_session.mode;
int& Cur_Level = g_session.level;
int& Cur_LevelScore = g_session.levelScore;
int& TotalStarColor = g_session.colours;
bool& Is_Continue = g_session.resume;

GameSession& GameSession::current() {
    return g_session;
}

GameSession GameSession::of(const GAME_SET& mode) {
    GameSession session = current();
    session.mode = mode;
    session.resume = canResume(mode);
    if (!session.resume) {
        session.level = 1;
    }
    return session;
}

bool GameSession::canResume(const GAME_SET& mode) {
    return SettingsStore::getInstance()->getInt(mode.keySaveLevel, 0) > 0;
}

namespace {
constexpr int kFirstLevelTarget = 1000;
constexpr int kSecondLevelTarget = 2500;
constexpr int kFirstStep = 1500;
constexpr int kStepGrowth = 500;

constexpr const char* kOldStorageName = "/jsb.sqlite"; // appended to the writable directory

// An optional '-' then digits only; anything else, or a value outside int, gives 0.
int parseOldScore(const std::string& text) {
    long long value = 0;
    return pubcore::parseIntStrict(text, INT_MIN, INT_MAX, value) ? static_cast<int>(value) : 0;
}
} // namespace

const std::array<const GAME_SET*, 4>& allGameSets() {
    static const std::array<const GAME_SET*, 4> sets = {&GAME_SET_MODE_STANDARD, &GAME_SET_MODE_CLEAR_4C,
                                                        &GAME_SET_MODE_CLEAR_3C, &GAME_SET_MODE_CLEAR_INC};
    return sets;
}

// A mode is known by its key: CurGameSet is a copy of one of the records.
bool isSameMode(const GAME_SET& a, const GAME_SET& b) {
    return std::strcmp(a.key, b.key) == 0;
}

bool isCurGameSet(const GAME_SET& mode) {
    return isSameMode(CurGameSet, mode);
}

int getLevelStarColor(const GAME_SET& mode, int level) {
    if (!isSameMode(mode, GAME_SET_MODE_CLEAR_INC)) {
        return mode.colorCount;
    }
    if (level <= 1) {
        return 3;
    }
    return level <= 4 ? 4 : 5;
}

int initLevelStarColor(int level) {
    TotalStarColor = getLevelStarColor(CurGameSet, level);
    return TotalStarColor;
}

int getLevelScore(int level) {
    if (level <= 1) {
        return kFirstLevelTarget;
    }
    // From level 3 on the step grows by 500 after being added run-length times, and the run
    // length grows by one: 1500 once, 2000 twice, 2500 three times, ... Whole runs at a time,
    // so even the largest int level takes a few hundred turns before the cap.
    int64_t total = kSecondLevelTarget;
    int64_t step = kFirstStep;
    int64_t run = 1;
    int64_t stepsLeft = static_cast<int64_t>(level) - 2;
    constexpr int64_t kCap = std::numeric_limits<int32_t>::max();
    while (stepsLeft > 0) {
        const int64_t n = std::min(run, stepsLeft);
        total += n * step;
        if (total >= kCap) {
            return static_cast<int>(kCap);
        }
        stepsLeft -= n;
        step += kStepGrowth;
        ++run;
    }
    return static_cast<int>(total);
}

void initBestScore() {
    SettingsStore* settings = SettingsStore::getInstance();
    int best = settings->getInt(CurGameSet.keyBestScore, 0);
    const int pending = settings->getInt(CurGameSet.keyLoadOldSave, 1);
    if (pending == 0 || best >= 1) {
        return;
    }
    const std::string path = FileUtils::getInstance()->getWritablePath() + kOldStorageName;
    if (auto item = localstorage::getItem(path, CurGameSet.keyBestScore); item && !item->empty()) {
        best = parseOldScore(*item);
    }
    settings->setInt(CurGameSet.keyLoadOldSave, 0);
    settings->setInt(CurGameSet.keyBestScore, best);
}
