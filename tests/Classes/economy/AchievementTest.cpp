/*
 * Checks how the CAchievement record and its SQLite table stay in step, above all when the file
 * fails. The tests change the totals, save with SyscDataToDb(), then read the table through the
 * fixture's own queries. DestroyInstanceForTests() stands for a restart: the next GetInstance()
 * has to load from the file. Failures are made with real files and locks, and gold earned
 * meanwhile must reach the table once and only once.
 */
#include "DbDataOper.h"
#include "EconomyEnv.h"
#include "FileUtils.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>

using AchievementTest = EconomyEnv;

TEST_F(AchievementTest, FirstSaveCreatesTheFileAndTableAndTwoSavesLeaveOneRow) {
    CAchievement* record = CAchievement::GetInstance();
    EXPECT_TRUE(std::filesystem::exists(dbPath()));
    // sqlite_master keeps the text of the CREATE statement, so even a changed space or column
    // order fails here.
    EXPECT_EQ(
        dbRows("SELECT sql FROM sqlite_master WHERE name='Achievement'"),
        std::vector<std::string>{
            "CREATE TABLE `Achievement` (`KeyId` INTEGER, `GameCount` INTEGER,`EliminateStarCount` INTEGER, "
            "`UsedDisColorCount` INTEGER, `UsedHammerCount` INTEGER, `UsedReArrangCount` INTEGER, "
            "`UsedLucky` INTEGER,`UsedBack` INTEGER, `GainedCoin` INTEGER, `SpendedCoin` INTEGER,"
            "PRIMARY KEY(KeyId))"});

    record->AddGainedCoin(300);
    EXPECT_TRUE(record->SyscDataToDb());
    record->AddSpendedCoin(40);
    EXPECT_TRUE(record->SyscDataToDb());
    // Key 1, seven counters at 0, then 300 gained and 40 spent: the second save replaced the row
    // of the first.
    EXPECT_EQ(dbRows("select * from Achievement"), std::vector<std::string>{"1,0,0,0,0,0,0,0,300,40"});

    // A new process loads what the last one saved.
    CAchievement::DestroyInstanceForTests();
    EXPECT_EQ(CAchievement::GetInstance()->GetGainedCoin(), 300);
    EXPECT_EQ(CAchievement::GetInstance()->GetSpendedCoin(), 40);
}

TEST_F(AchievementTest, ARowWithAnotherKeyIsReportedAndLeftAlone) {
    // Called for its side effect: it creates the table the two inserts need.
    CAchievement::GetInstance();
    dbExec("insert into Achievement values (2,9,9,9,9,9,9,9,777,555)");
    dbExec("insert into Achievement values (1,0,0,0,0,0,0,0,120,30)");
    CAchievement::DestroyInstanceForTests();
    CAchievement* record = CAchievement::GetInstance();
    EXPECT_TRUE(logContains("iKey == m_iKey"));
    EXPECT_EQ(record->GetGainedCoin(), 120);
    EXPECT_EQ(record->GetSpendedCoin(), 30);
    // The load reports failure because of the row with key 2, although the totals of row 1 were
    // taken; saving still works.
    EXPECT_FALSE(record->LoadDataFromDb());
    EXPECT_TRUE(record->SyscDataToDb());
}

TEST_F(AchievementTest, AMisshapenTableOrAnOddTableNameIsRefusedWithoutCrash) {
    // Made before the first GetInstance(), so the record meets a table with one column where it
    // expects ten.
    dbExec("CREATE TABLE Achievement (KeyId INTEGER)");
    dbExec("insert into Achievement values (1)");
    EXPECT_FALSE(CAchievement::GetInstance()->LoadDataFromDb());

    EXPECT_FALSE(CAchievement::GetInstance()->SyscDataToTable("Achievement; DROP TABLE Achievement"));
    EXPECT_FALSE(CAchievement::GetInstance()->LoadDataFromTable("x' OR '1'='1"));
    // One entry means that the odd names neither dropped the table nor added another.
    EXPECT_EQ(dbRows("select count(*) from sqlite_master"), std::vector<std::string>{"1"});
}

// Each way the file can fail: every operation logs with this module's file and line and returns
// false, the record keeps its gold, and once the file is usable again the next save writes it.
TEST_F(AchievementTest, AnUnusableFileFailsEveryOperationAndTheRecordGoesOn) {
    struct Case {
        const char* name;
        std::function<void()> breakIt;
        std::function<void()> mendIt;
        const char* logged;
    };
    // Captured by reference: the "locked" case opens this connection in breakIt and closes it in
    // mendIt.
    sqlite3* locker = nullptr;
    const std::string d = dir();
    const std::string p = dbPath();
    const Case cases[] = {
        {"unreadable",
         [&] {
             // No file can be opened beneath a path whose parent is a regular file, so the open
             // itself fails.
             std::ofstream(d + "blocker") << "a file where a folder should be";
             FileUtils::getInstance()->setWritablePath(d + "blocker/");
         },
         [&] { FileUtils::getInstance()->setWritablePath(d); }, "sqlite3_open err "},
        {"locked",
         [&] {
             // The lock does not hinder opening, only the query after it, hence the other log
             // text.
             sqlite3_open(p.c_str(), &locker);
             sqlite3_exec(locker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
         },
         [&] {
             sqlite3_exec(locker, "ROLLBACK", nullptr, nullptr, nullptr);
             sqlite3_close(locker);
         },
         "sqlite3_get_table err, "},
        {"corrupt", [&] { std::ofstream(p, std::ios::binary) << std::string(4096, '\x5a'); },
         [&] { std::filesystem::remove(p); }, "sqlite3_get_table err, "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new file and record with 100 saved, so nothing carries over from
        // the case before.
        CAchievement::DestroyInstanceForTests();
        std::filesystem::remove(dbPath());
        CAchievement* record = CAchievement::GetInstance();
        record->AddGainedCoin(100);
        ASSERT_TRUE(record->SyscDataToDb());

        c.breakIt();
        clearLog();
        record->AddGainedCoin(25);
        EXPECT_FALSE(record->SyscDataToDb());
        EXPECT_FALSE(record->LoadDataFromDb());
        EXPECT_TRUE(logContains(c.logged));
        EXPECT_TRUE(logContains("DbDataOper.cpp"));
        EXPECT_EQ(record->GetGainedCoin(), 125);

        c.mendIt();
        // The 25 added during the failure arrive with the 100 from before. After "corrupt" the
        // file was removed, so this save also has to make the table again.
        EXPECT_TRUE(record->SyscDataToDb());
        EXPECT_EQ(dbRows("select GainedCoin from Achievement"), std::vector<std::string>{"125"});
    }
}

TEST_F(AchievementTest, GoldAFailedSaveMissedSurvivesTheBackgroundLoadAndSave) {
    CAchievement* record = CAchievement::GetInstance();
    record->AddGainedCoin(500);
    ASSERT_TRUE(record->SyscDataToDb());
    std::ofstream(dir() + "blocker") << "a file where a folder should be";
    FileUtils::getInstance()->setWritablePath(dir() + "blocker/");
    record->AddGainedCoin(20);
    record->AddSpendedCoin(7);
    EXPECT_FALSE(record->SyscDataToDb());
    FileUtils::getInstance()->setWritablePath(dir());

    // Going to the background loads the table, then writes the record back.
    EXPECT_TRUE(record->LoadDataFromDb());
    EXPECT_TRUE(record->SyscDataToDb());
    EXPECT_EQ(dbRows("select GainedCoin, SpendedCoin from Achievement"), std::vector<std::string>{"520,7"});
    EXPECT_TRUE(record->LoadDataFromDb());
    EXPECT_EQ(record->GetGainedCoin(), 520);
}

TEST_F(AchievementTest, ARecordThatCouldNotLoadNeverOverwritesTheStoredTotals) {
    CAchievement::GetInstance()->AddGainedCoin(5000);
    ASSERT_TRUE(CAchievement::GetInstance()->SyscDataToDb());
    CAchievement::DestroyInstanceForTests(); // a new run, while the file is locked
    sqlite3* locker = nullptr;
    sqlite3_open(dbPath().c_str(), &locker);
    sqlite3_exec(locker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    // The stored 5000 cannot be read through the lock, so this record knows only of the 20 added
    // next.
    CAchievement* record = CAchievement::GetInstance();
    record->AddGainedCoin(20);
    EXPECT_FALSE(record->SyscDataToDb());
    sqlite3_exec(locker, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(locker);

    // The first save after the lock is gone must add the stored total, 5000 + 20; writing the
    // record as it stood would leave 20.
    EXPECT_TRUE(record->SyscDataToDb());
    EXPECT_EQ(record->GetGainedCoin(), 5020);
    EXPECT_EQ(dbRows("select GainedCoin from Achievement"), std::vector<std::string>{"5020"});
}
