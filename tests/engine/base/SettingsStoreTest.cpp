#include "FileUtils.h"
#include "SettingsStore.h"
#include "TestEnv.h"
#include "Wait.h"

#include <chrono>
#include <fstream>
#include <thread>

using SettingsStoreTest = TestEnv;

TEST_F(SettingsStoreTest, DefaultsThenValuesSurviveARestart) {
    auto* s = SettingsStore::getInstance();
    EXPECT_EQ(s->getInt("User_Gold", 0), 0);
    EXPECT_TRUE(s->getBool("OpenSound", true));
    EXPECT_EQ(s->getString("user_lastPlayDate", ""), "");

    s->setInt("User_Gold", 300);
    s->setBool("OpenSound", false);
    s->setString("user_lastPlayDate", "2026-12-23 10:00:00");
    s->setString("name", "\xe8\x93\x9d \"quoted\"");
    EXPECT_EQ(s->getInt("User_Gold", 0), 300);

    s->reload(); // as a new process would
    EXPECT_EQ(s->getInt("User_Gold", 0), 300);
    EXPECT_FALSE(s->getBool("OpenSound", true));
    EXPECT_EQ(s->getString("user_lastPlayDate", ""), "2026-12-23 10:00:00");
    EXPECT_EQ(s->getString("name", ""), "\xe8\x93\x9d \"quoted\"");
    // A key read with another type than it holds gives the default.
    EXPECT_EQ(s->getInt("OpenSound", 7), 7);
}

TEST_F(SettingsStoreTest, ADamagedFileOrALeftoverTemporaryLosesNothingElse) {
    auto* s = SettingsStore::getInstance();
    s->setInt("a", 1);
    s->flush();
    // A crash between writing the temporary file and the rename leaves a stray temporary.
    std::ofstream(dir() + std::string(SettingsStore::kFileName) + ".tmp") << "{\"a\":{\"i\":";
    s->reload();
    EXPECT_EQ(s->getInt("a", 0), 1);

    s->flush();
    std::ofstream(dir() + SettingsStore::kFileName, std::ios::trunc) << "not json";
    s->reload();
    EXPECT_EQ(s->getInt("a", 5), 5);
    s->setInt("b", 2);
    s->reload();
    EXPECT_EQ(s->getInt("b", 0), 2);
}

TEST_F(SettingsStoreTest, EachWritableDirectoryHasItsOwnValues) {
    auto* s = SettingsStore::getInstance();
    s->setInt("k", 1);
    std::string other = makeTempDir();
    FileUtils::getInstance()->setWritablePath(other);
    EXPECT_EQ(s->getInt("k", 0), 0);
    FileUtils::getInstance()->setWritablePath(dir());
    EXPECT_EQ(s->getInt("k", 0), 1);
    removeTempDir(other);
}

TEST_F(SettingsStoreTest, WritesFromTwoThreadsAllReachTheFile) {
    auto* s = SettingsStore::getInstance();
    std::thread worker([s] {
        for (int i = 0; i < 200; ++i) {
            s->setString("GameUserName", "name" + std::to_string(i));
        }
    });
    for (int i = 0; i < 200; ++i) {
        s->setInt("starBestScore", i);
    }
    worker.join();
    s->flush();
    std::string text;
    ASSERT_TRUE(FileUtils::readFile(dir() + SettingsStore::kFileName, text));
    EXPECT_NE(text.find("\"starBestScore\":{\"i\":199}"), std::string::npos) << text;
    EXPECT_NE(text.find("\"GameUserName\":{\"s\":\"name199\"}"), std::string::npos) << text;
}

TEST_F(SettingsStoreTest, AWriteHoldKeepsChangesOffTheFileUntilItGoesOrAFlush) {
    auto* s = SettingsStore::getInstance();
    s->setInt("gold", 1);
    s->flush();
    auto onDisk = [&] {
        std::string text;
        FileUtils::readFile(dir() + SettingsStore::kFileName, text);
        return text;
    };
    const std::string before = onDisk();
    {
        SettingsStore::WriteHold hold;
        s->setInt("gold", 2);
        EXPECT_EQ(s->getInt("gold", 0), 2);                         // visible at once
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // room for a write that must not come
        EXPECT_EQ(onDisk(), before);
    }
    // The last hold to go lets the writer take the kept change on its own.
    EXPECT_TRUE(waitUntil([&] { return onDisk().find("\"gold\":{\"i\":2}") != std::string::npos; }))
        << onDisk();
    s->flush();
    EXPECT_NE(onDisk().find("\"gold\":{\"i\":2}"), std::string::npos) << onDisk();
    SettingsStore::WriteHold hold;
    s->setInt("gold", 3);
    s->flush(); // an explicit flush writes what the hold keeps back
    EXPECT_NE(onDisk().find("\"gold\":{\"i\":3}"), std::string::npos) << onDisk();
}
