/*
 * Checks that the wallet, the stored gold and the achievement record in the database stay in step
 * through credits, debits, refusals and failed saves. changeUserGold answers 1 for a change made
 * and 0 for one refused. The tests write the stored gold before they first touch the wallet,
 * because the wallet keeps its own balance from then on. Gold held before the record existed is
 * counted once as gained, so the gained total can exceed the credits made.
 */
#include "DbDataOper.h"
#include "EconomyEnv.h"
#include "EconomyTesting.h"
#include "FileUtils.h"
#include "GameKeys.h"
#include "SettingsStore.h"
#include "UserGameHelperNative.h"
#include "UserHelper.h"

#include <sqlite3.h>

#include <climits>
#include <fstream>

using UserHelperTest = EconomyEnv;

namespace {
int storedGold() {
    // The default of -99 is no possible balance, so it tells "never written" apart from a stored
    // 0.
    return SettingsStore::getInstance()->getInt("User_Gold", -99);
}
MyUserHelper* wallet() {
    return MyUserHelper::getInstance();
}
// Fetched at each use, since a test may destroy the instance and a kept pointer would then dangle.
CAchievement* record() {
    return CAchievement::GetInstance();
}
} // namespace

TEST_F(UserHelperTest, ADebitBelowZeroIsRefusedAndChangesNothing) {
    gamekeys::write(gamekeys::kUserGold, 10);
    // A debit down to exactly 0 is allowed. The 10 held are first seeded as gained, then counted
    // as spent, hence "10,10" in the database.
    EXPECT_EQ(wallet()->changeUserGold(-10), 1);
    EXPECT_EQ(wallet()->getTotalUserGold(), 0);
    EXPECT_EQ(storedGold(), 0);
    EXPECT_EQ(record()->GetSpendedCoin(), 10);
    EXPECT_EQ(record()->GetGainedCoin(), 10); // the gold held before was seeded as gained

    EXPECT_EQ(wallet()->changeUserGold(-1), 0);
    EXPECT_EQ(wallet()->getTotalUserGold(), 0);
    EXPECT_EQ(storedGold(), 0);
    EXPECT_EQ(record()->GetSpendedCoin(), 10);
    EXPECT_EQ(dbRows("select GainedCoin, SpendedCoin from Achievement"), std::vector<std::string>{"10,10"});
}

TEST_F(UserHelperTest, HeldGoldIsSeededOnceAsGainedAndEveryChangeIsSaved) {
    gamekeys::write(gamekeys::kUserGold, 500);
    EXPECT_EQ(wallet()->changeUserGold(20), 1);
    EXPECT_EQ(wallet()->getTotalUserGold(), 520);
    EXPECT_EQ(storedGold(), 520);
    EXPECT_EQ(record()->GetGainedCoin(), 520);
    // Debits add to the spent total and never lower the gained one: 500 + 20 + 5 gives 525 gained,
    // with 30 spent.
    EXPECT_EQ(wallet()->changeUserGold(-30), 1);
    EXPECT_EQ(wallet()->changeUserGold(5), 1);
    EXPECT_EQ(record()->GetGainedCoin(), 525);
    EXPECT_EQ(record()->GetSpendedCoin(), 30);
    EXPECT_EQ(dbRows("select GainedCoin, SpendedCoin from Achievement"), std::vector<std::string>{"525,30"});
}

TEST_F(UserHelperTest, HeldGoldIsNotSeededAgainWhenTheFileWasLockedAtFirstUse) {
    gamekeys::write(gamekeys::kUserGold, 300);
    record()->AddGainedCoin(300);
    ASSERT_TRUE(record()->SyscDataToDb());
    CAchievement::DestroyInstanceForTests(); // a new run, while the file is locked
    sqlite3* locker = nullptr;
    sqlite3_open(dbPath().c_str(), &locker);
    // The exclusive transaction keeps other connections from reading the file, so the new record
    // cannot see the 300 already saved in it.
    sqlite3_exec(locker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    EXPECT_EQ(wallet()->changeUserGold(20), 1);
    sqlite3_exec(locker, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(locker);

    // With the lock gone, the saved 300 and both credits come together as 325. Taking the
    // unreadable record for an empty one and seeding again would give 625.
    EXPECT_EQ(wallet()->changeUserGold(5), 1);
    EXPECT_EQ(record()->GetGainedCoin(), 325);
    EXPECT_EQ(dbRows("select GainedCoin from Achievement"), std::vector<std::string>{"325"});
}

TEST_F(UserHelperTest, ZeroChangeWritesNoGoldButStillSavesTheRecord) {
    EXPECT_EQ(wallet()->changeUserGold(0), 1);
    // Still the default, so a change of 0 succeeds without touching the stored gold.
    EXPECT_EQ(storedGold(), -99);
    EXPECT_EQ(dbRows("select GainedCoin, SpendedCoin from Achievement"), std::vector<std::string>{"0,0"});
}

TEST_F(UserHelperTest, ACreditThatWouldWrapTheBalanceIsRefused) {
    gamekeys::write(gamekeys::kUserGold, INT_MAX - 5);
    // INT_MAX - 5 + 10 does not fit an int, so it is refused before anything is written. INT_MIN
    // would leave -6 and is refused as a debit below zero, while a credit of 5 lands exactly on
    // INT_MAX.
    EXPECT_EQ(wallet()->changeUserGold(10), 0);
    EXPECT_EQ(storedGold(), INT_MAX - 5);
    EXPECT_EQ(wallet()->getTotalUserGold(), INT_MAX - 5);
    EXPECT_EQ(wallet()->changeUserGold(INT_MIN), 0);
    EXPECT_EQ(wallet()->changeUserGold(5), 1);
    EXPECT_EQ(wallet()->getTotalUserGold(), INT_MAX);
}

TEST_F(UserHelperTest, AFailedStatisticsSaveLeavesTheGoldChangeStanding) {
    gamekeys::write(gamekeys::kUserGold, 50);
    // A plain file stands where the writable path expects a directory, so the database cannot be
    // opened there.
    std::ofstream(dir() + "blocker") << "x";
    FileUtils::getInstance()->setWritablePath(dir() + "blocker/");
    SettingsStore::getInstance()->setInt("User_Gold", 50); // the store follows the writable directory
    // The gold counts first: 50 - 20 = 30 holds in the wallet and in the store although the
    // statistics could not be saved.
    EXPECT_EQ(wallet()->changeUserGold(-20), 1);
    EXPECT_TRUE(logContains("sqlite3_open err"));
    EXPECT_EQ(wallet()->getTotalUserGold(), 30);
    EXPECT_EQ(storedGold(), 30);
}

TEST_F(UserHelperTest, NativeEntryPointsReachTheCachedWallet) {
    gamekeys::write(gamekeys::kUserGold, 100);
    EXPECT_EQ(Java_com_tanvoli_game_UserGameHelper_nativeGetTotalUserGold(nullptr, nullptr), 100);
    gamekeys::write(gamekeys::kUserGold, 999); // behind the wallet's back
    EXPECT_EQ(Java_com_tanvoli_game_UserGameHelper_nativeGetTotalUserGold(nullptr, nullptr), 100);
    // Refused, as even the 999 in the store would fall to -1. The credit of 50 then gives 999 + 50
    // = 1049 in the store and 100 + 50 = 150 in the wallet's cache.
    EXPECT_EQ(Java_com_tanvoli_game_UserGameHelper_nativeChangeUserGold(nullptr, nullptr, -1000), 0);
    EXPECT_EQ(Java_com_tanvoli_game_UserGameHelper_nativeChangeUserGold(nullptr, nullptr, 50), 1);
    EXPECT_EQ(storedGold(), 1049); // the store is the base of every change
    EXPECT_EQ(Java_com_tanvoli_game_UserGameHelper_nativeGetTotalUserGold(nullptr, nullptr), 150);

    // A new process starts the cache from the store again.
    resetEconomyForTests();
    EXPECT_EQ(wallet()->getTotalUserGold(), 1049);
}

TEST_F(UserHelperTest, StartingGoldOnlyOnTheFirstLaunch) {
    EXPECT_TRUE(grantStartingGoldOnFirstLaunch());
    EXPECT_FALSE(gamekeys::read(gamekeys::kUserLastPlayDate).empty());
    // The second call grants nothing, so the total stays 300 and does not become 600.
    EXPECT_FALSE(grantStartingGoldOnFirstLaunch());
    EXPECT_EQ(wallet()->getTotalUserGold(), 300);
    EXPECT_EQ(storedGold(), 300);
    EXPECT_EQ(record()->GetGainedCoin(), 300);
}

TEST_F(UserHelperTest, GoldGetOpensTheOfferWallOnlyWhereTheHostHasOne) {
    UserHelper::showGoldGet();
    EXPECT_EQ(host->count("showAdsWallStatic"), 0u);
    host->setSupportsAdsWall(true);
    UserHelper::showGoldGet();
    EXPECT_EQ(host->count("showAdsWallStatic"), 1u);
}
