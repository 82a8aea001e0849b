/*
 * Checks the table of settings keys: no two entries share a name, a fresh store answers with the
 * defaults, and written values are still there once the store has read its file again.
 */
#include "GameKeys.h"
#include "SettingsStore.h"
#include "TestEnv.h"

#include <set>
#include <string>

using GameKeysTest = TestEnv;

TEST_F(GameKeysTest, EveryKeyHasOneOwnerAndMeaning) {
    std::set<std::string> names;
    for (const auto& key : gamekeys::kAllKeys) {
        // insert() reports false in second for a name already in the set, so a duplicate key fails
        // here under its own name.
        EXPECT_TRUE(names.insert(key.name).second) << key.name;
    }
    EXPECT_STREQ(UserGold_Key, "User_Gold");
}

TEST_F(GameKeysTest, FreshInstallReadsDefaultsAndWritesSurviveARestart) {
    EXPECT_EQ(gamekeys::read(gamekeys::kUserGold), 0);
    EXPECT_TRUE(gamekeys::read(gamekeys::kOpenSound));
    EXPECT_EQ(gamekeys::read(gamekeys::kUserLastComment), "");

    gamekeys::write(gamekeys::kUserGold, 300);
    gamekeys::write(gamekeys::kOpenSound, false);
    gamekeys::write(gamekeys::kUserLastComment, gamekeys::kCommentRewarded);
    SettingsStore::getInstance()->reload(); // a restart reads the file again
    EXPECT_EQ(gamekeys::read(gamekeys::kUserGold), 300);
    EXPECT_FALSE(gamekeys::read(gamekeys::kOpenSound));
    EXPECT_EQ(gamekeys::read(gamekeys::kUserLastComment), "REWARD");
}
