/*
 * Pins down the per-mode records and the rules read from them: storage keys, level targets, colour
 * counts and the one-time import of an old best score. Plain cases read the records or call the
 * rule functions directly, while the import cases use a fixture that holds an old item file beside
 * the settings store. CurGameSet selects the mode that initLevelStarColor and initBestScore act
 * on, and it is a global shared by the cases. A case that switches mode therefore has to put the
 * standard mode back, either itself or through the fixture.
 */
#include "GameSet.h"

#include "LocalStorage.h"
#include "SettingsStore.h"
#include "TestEnv.h"

#include <climits>
#include <fstream>
#include <string>

namespace {
// Read during static initialisation, before any case changes the globals.
const std::string g_startKey = CurGameSet.key;
const int g_startLevel = Cur_Level;
const int g_startColours = TotalStarColor;

// The order has to match keysOf below, since the two lists are compared position by position. A
// mode's suffix is appended to each entry, so SaveHP with _clear4c becomes SaveHP_clear4c.
const char* const kBareKeys[] = {"loadOldSave",       "SaveBestLevel",
                                 "starBestScore",     "SaveLevel",
                                 "SaveLevelScore",    "SaveScore",
                                 "SaveScorePre",      "SaveHP",
                                 "SaveHPPre",         "SavePosition",
                                 "SavePositionPre",   "BuyItemMagicColor",
                                 "BuyItemLucky",      "BuyItemRefresh",
                                 "BuyItemUndo",       "BuyItemBreak",
                                 "BuyItemRetry",      "BuyItemMagicColorLevel",
                                 "BuyItemLuckyLevel", "BuyItemRefreshLevel",
                                 "BuyItemUndoLevel",  "BuyItemBreakLevel",
                                 "BuyItemRetryLevel"};

// Flattens a record into 23 keys: the eleven single ones, then six per game, then six per level. A
// new key field has to be added here and at the same place in kBareKeys, or it goes unchecked.
std::vector<std::string> keysOf(const GAME_SET& m) {
    std::vector<std::string> keys = {m.keyLoadOldSave,  m.keySaveBestLevel,  m.keyBestScore,
                                     m.keySaveLevel,    m.keySaveLevelScore, m.keySaveScore,
                                     m.keySaveScorePre, m.keySaveHP,         m.keySaveHPPre,
                                     m.keySavePosition, m.keySavePositionPre};
    keys.insert(keys.end(), std::begin(m.keyBuyItem), std::end(m.keyBuyItem));
    keys.insert(keys.end(), std::begin(m.keyBuyItemLevel), std::end(m.keyBuyItemLevel));
    return keys;
}
} // namespace

TEST(GameSet, RecordsHoldTheirModeDataAndKeysFollowTheNamingRule) {
    struct Case {
        const GAME_SET& mode;
        int kind;
        const char* key;
        int modeId;
        const char* nameZh;
        const char* nameEn;
        int startHp;
        int colours;
        const char* suffix;
    } cases[] = {
        {GAME_SET_MODE_STANDARD, 1, "standard", 0, "标准模式", "standard mode", 0, 5, ""},
        {GAME_SET_MODE_CLEAR_4C, 2, "clear4c", 1, "消尽模式(4色)", "clear mode(4c)", 10, 4, "_clear4c"},
        {GAME_SET_MODE_CLEAR_3C, 2, "clear3c", 2, "消尽模式(3色)", "clear mode(3c)", 10, 3, "_clear3c"},
        {GAME_SET_MODE_CLEAR_INC, 2, "clearInc", 3, "消尽模式(递增)", "clear mode(Inc)", 10, 3, "_clearInc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.mode.kind, c.kind);
        EXPECT_STREQ(c.mode.key, c.key);
        EXPECT_EQ(c.mode.modeId, c.modeId);
        EXPECT_STREQ(c.mode.nameZh, c.nameZh);
        EXPECT_STREQ(c.mode.nameEn, c.nameEn);
        EXPECT_EQ(c.mode.startHp, c.startHp);
        EXPECT_EQ(c.mode.colorCount, c.colours);
        std::vector<std::string> expected;
        for (const char* bare : kBareKeys) {
            expected.push_back(std::string(bare) + c.suffix);
        }
        EXPECT_EQ(keysOf(c.mode), expected);
        // Compares addresses, so the table must point at the record itself and not at an equal
        // copy, and modeId must be its index there.
        EXPECT_EQ(allGameSets()[c.modeId], &c.mode);
    }
}

// Looks at the values captured above, not at the live globals, so the result does not depend on
// which cases ran before.
TEST(GameSet, GlobalsStartInTheStandardModeAtLevelOne) {
    EXPECT_EQ(g_startKey, "standard");
    EXPECT_EQ(g_startLevel, 1);
    EXPECT_EQ(g_startColours, 5);
}

TEST(GameSet, LevelTargets) {
    // The step to the next level grows slowly: 1500 up to levels 2 and 3, 2000 up to 4 and 5, 2500
    // up to 6, 7 and 8, then 3000 up to 9 and 10. Zero and negative levels get the target of level
    // 1.
    const int table[][2] = {{1, 1000},   {2, 2500},  {3, 4000},  {4, 6000},       {5, 8000},
                            {6, 10500},  {7, 13000}, {8, 15500}, {9, 18500},      {10, 21500},
                            {20, 57000}, {0, 1000},  {-5, 1000}, {INT_MIN, 1000}, {INT_MAX, INT_MAX}};
    for (const auto& row : table) {
        EXPECT_EQ(getLevelScore(row[0]), row[1]) << "level " << row[0];
    }
    // Where the targets outgrow an int they stay at the cap instead of wrapping.
    int previous = getLevelScore(1);
    // A wrapped sum would show as a target lower than the one before. ASSERT ends the case at the
    // first drop instead of reporting thousands of levels.
    for (int level = 2; level <= 40000; ++level) {
        const int target = getLevelScore(level);
        ASSERT_GE(target, previous) << "level " << level;
        previous = target;
    }
    EXPECT_EQ(previous, INT_MAX);
}

TEST(GameSet, ColourCountsByLevel) {
    struct Case {
        const GAME_SET& mode;
        int colours[7]; // levels 1..7
    } cases[] = {
        {GAME_SET_MODE_STANDARD, {5, 5, 5, 5, 5, 5, 5}},
        {GAME_SET_MODE_CLEAR_4C, {4, 4, 4, 4, 4, 4, 4}},
        {GAME_SET_MODE_CLEAR_3C, {3, 3, 3, 3, 3, 3, 3}},
        {GAME_SET_MODE_CLEAR_INC, {3, 4, 4, 4, 5, 5, 5}},
    };
    const GAME_SET saved = CurGameSet;
    for (const auto& c : cases) {
        CurGameSet = c.mode;
        for (int level = 1; level <= 7; ++level) {
            // Cleared first, so the second check proves that the call itself sets the global and
            // does not merely return the count.
            TotalStarColor = 0;
            EXPECT_EQ(initLevelStarColor(level), c.colours[level - 1]) << c.mode.key << " level " << level;
            EXPECT_EQ(TotalStarColor, c.colours[level - 1]);
        }
    }
    // The increasing mode stops at five colours however high the level. This function takes the
    // mode as an argument, so CurGameSet plays no part.
    EXPECT_EQ(getLevelStarColor(GAME_SET_MODE_CLEAR_INC, 100), 5);
    CurGameSet = saved;
    TotalStarColor = 5;
}

class BestScoreMigration : public TestEnv {
protected:
    // The mode is a plain global that another case may have left changed, and it decides which
    // keys the import uses.
    void SetUp() override {
        TestEnv::SetUp();
        CurGameSet = GAME_SET_MODE_STANDARD;
    }
    void TearDown() override {
        CurGameSet = GAME_SET_MODE_STANDARD;
        TestEnv::TearDown();
    }
    [[nodiscard]] std::string oldDb() const { return dir() + localstorage::kFileName; }
    // The fallback -777 is stored by no case, so it means that the key was never written, which a
    // fallback of 0 could not tell from a stored 0.
    static int setting(const char* key) { return SettingsStore::getInstance()->getInt(key, -777); }
};

TEST_F(BestScoreMigration, OldItemBecomesTheBestScore) {
    // The whole text must be a number with at most a leading minus: -3 is taken, while 12x, +5 and
    // a value too big for an int all give 0.
    struct Case {
        const char* item; // nullptr: no item
        int best;
    } cases[] = {{nullptr, 0}, {"1234", 1234}, {"-3", -3}, {"12x", 0},
                 {"+5", 0},    {"-", 0},       {"", 0},    {"99999999999", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item ? c.item : "(no item)");
        // Both stores are emptied for each row, because a flag or best score left by the row
        // before would keep the import from running.
        SettingsStore::getInstance()->clear();
        std::remove(oldDb().c_str());
        if (c.item) {
            ASSERT_TRUE(localstorage::setItem(oldDb(), "starBestScore", c.item));
        }
        initBestScore();
        EXPECT_EQ(setting("starBestScore"), c.best);
        // The flag is set to 0 even when no usable item was found, which is what stops a second
        // attempt.
        EXPECT_EQ(setting("loadOldSave"), 0);
    }
}

TEST_F(BestScoreMigration, RunsOncePerModeAndNeverOverAnExistingBest) {
    ASSERT_TRUE(localstorage::setItem(oldDb(), "starBestScore", "900"));
    ASSERT_TRUE(localstorage::setItem(oldDb(), "starBestScore_clear4c", "50"));

    // Already has a best score of 1: the old storage is not consulted and nothing is written.
    SettingsStore::getInstance()->setInt("starBestScore", 1);
    initBestScore();
    EXPECT_EQ(setting("starBestScore"), 1);
    EXPECT_EQ(setting("loadOldSave"), -777);

    // Its own keys only.
    CurGameSet = GAME_SET_MODE_CLEAR_4C;
    initBestScore();
    EXPECT_EQ(setting("starBestScore_clear4c"), 50);
    EXPECT_EQ(setting("loadOldSave_clear4c"), 0);
    EXPECT_EQ(setting("starBestScore"), 1);

    // Ran once with nothing found (best 0): a later old item is never read.
    CurGameSet = GAME_SET_MODE_CLEAR_3C;
    initBestScore();
    EXPECT_EQ(setting("starBestScore_clear3c"), 0);
    ASSERT_TRUE(localstorage::setItem(oldDb(), "starBestScore_clear3c", "700"));
    initBestScore();
    EXPECT_EQ(setting("starBestScore_clear3c"), 0);
}

TEST_F(BestScoreMigration, ForeignOldFileGivesNoItem) {
    // The stream is a temporary, so the text is flushed and the file closed at the end of this
    // statement, before the import opens it.
    std::ofstream(oldDb()) << "not a database at all";
    // A negative best does not block the import as the 1 above did: the flag is written. With no
    // item to take, the stored -4 stays and is not replaced by 0.
    SettingsStore::getInstance()->setInt("starBestScore", -4);
    initBestScore();
    EXPECT_EQ(setting("starBestScore"), -4);
    EXPECT_EQ(setting("loadOldSave"), 0);
}
