/*
 * Checks the settings store against real files: a value that is set can be read at once from
 * memory, a background writer carries it to the file, and flush has it there on return or reports
 * failure. The store is one shared object, so the tests steer it through reload, which reads the
 * file again, and through the writable path, which picks the file. Damage found at load and
 * failing writes are told through the storage notices, which are used up when taken.
 */
#include "FileUtils.h"
#include "SettingsStore.h"
#include "SmallTmpfs.h"
#include "StorageAlarm.h"
#include "TestEnv.h"
#include "Wait.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

using SettingsStoreTest = TestEnv;

TEST_F(SettingsStoreTest, DefaultsThenValuesSurviveARestart) {
    auto* s = SettingsStore::getInstance();
    EXPECT_EQ(s->getInt("User_Gold", 0), 0);
    EXPECT_TRUE(s->getBool("OpenSound", true));
    EXPECT_EQ(s->getString("user_lastPlayDate", ""), "");

    s->setInt("User_Gold", 300);
    s->setBool("OpenSound", false);
    s->setString("user_lastPlayDate", "2026-12-23 10:00:00");
    // A multi-byte UTF-8 character and quotation marks, which have to survive being written as
    // JSON and read back.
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

TEST_F(SettingsStoreTest, ALeftoverTemporaryLosesNothing) {
    auto* s = SettingsStore::getInstance();
    s->setInt("a", 1);
    s->flush();
    // A crash between writing the temporary file and the rename leaves a stray temporary.
    std::ofstream(dir() + std::string(SettingsStore::kFileName) + ".tmp") << "{\"a\":{\"i\":";
    s->reload();
    // The half-written text in the temporary must not be taken for the settings; the value flushed
    // before it counts.
    EXPECT_EQ(s->getInt("a", 0), 1);
}

TEST_F(SettingsStoreTest, ADamagedFileIsMovedAsideAndItsGoodCopyLoaded) {
    auto* s = SettingsStore::getInstance();
    const std::string file = dir() + SettingsStore::kFileName;
    struct Case {
        const char* damage;
        // Whether the store's second copy is left in place for the load; without it the defaults
        // are expected.
        bool goodCopy;
    };
    // One of the texts is cut off in mid-object, and [1] is well-formed JSON but an array, where
    // the store keeps an object of keys.
    const Case cases[] = {{"not json", true}, {"{\"User_Gold\":{\"i\":7", true}, {"", true}, {"[1]", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        // Each case starts from an empty directory, since exactly one damaged file is expected
        // below; the reload then drops the previous case's values from memory.
        removeTempDir(dir());
        ASSERT_EQ(::mkdir(dir().c_str(), 0755), 0);
        s->reload();
        storage::resetForTests();
        s->setInt("User_Gold", 777);
        s->setString("user_lastPlayDate", "2026-12-20 09:00:00");
        ASSERT_TRUE(s->flush());
        if (!c.goodCopy) {
            ASSERT_EQ(::unlink((dir() + SettingsStore::kGoodCopyName).c_str()), 0);
        }
        // The damage goes in after the flush, so that a write still under way cannot replace it.
        std::ofstream(file, std::ios::trunc) << c.damage;
        s->reload();

        EXPECT_EQ(s->getInt("User_Gold", 0), c.goodCopy ? 777 : 0);
        EXPECT_EQ(s->getString("user_lastPlayDate", ""), c.goodCopy ? "2026-12-20 09:00:00" : "");
        EXPECT_TRUE(s->damagedAtLoad());
        EXPECT_EQ(storage::takeDamagedSettingsNotice(), c.goodCopy ? storage::DamagedSettings::GoodCopyLoaded
                                                                   : storage::DamagedSettings::DefaultsLoaded);
        EXPECT_EQ(storage::takeDamagedSettingsNotice(), storage::DamagedSettings::None) << "told twice";
        // The damaged bytes stay, under a time-stamped name beside the file.
        std::vector<std::string> aside;
        for (const auto& e : std::filesystem::directory_iterator(dir())) {
            const std::string name = e.path().filename().string();
            if (name.rfind(std::string(SettingsStore::kFileName) + ".damaged-", 0) == 0) {
                aside.push_back(name);
            }
        }
        ASSERT_EQ(aside.size(), 1u);
        std::string kept;
        ASSERT_TRUE(FileUtils::readFile(dir() + aside[0], kept));
        EXPECT_EQ(kept, c.damage);
        // A good copy is back under the file's own name at once; a later launch finds it sound.
        s->reload();
        EXPECT_FALSE(s->damagedAtLoad());
        EXPECT_EQ(s->getInt("User_Gold", 0), c.goodCopy ? 777 : 0);
    }
}

TEST_F(SettingsStoreTest, AFullDiskKeepsTheValuesInMemoryAndTheFileUntilTheWriterGetsThrough) {
    SmallTmpfs disk;
    ASSERT_TRUE(disk.mounted()) << disk.error();
    FileUtils::getInstance()->setWritablePath(disk.dir());
    auto* s = SettingsStore::getInstance();
    const std::string file = disk.dir() + SettingsStore::kFileName;
    // Reads the file anew at each call, past the values the store holds in memory.
    auto onDisk = [&] {
        std::string text;
        FileUtils::readFile(file, text);
        return text;
    };
    s->setInt("User_Gold", 777);
    ASSERT_TRUE(s->flush());
    // The content of the last good write, with 777; the failed writes of 778 and 779 must leave it
    // as it is.
    const std::string before = onDisk();
    ASSERT_TRUE(disk.fill());

    s->setInt("User_Gold", 778);
    EXPECT_FALSE(s->flush()) << "a failed write reported as done";
    EXPECT_TRUE(s->lastWriteFailed());
    EXPECT_TRUE(storage::writesFailing());
    EXPECT_TRUE(storage::takeWriteFailureNotice());
    // A second failure in the same run, after the notice was taken, must not raise another.
    s->setInt("User_Gold", 779);
    EXPECT_FALSE(s->flush());
    EXPECT_FALSE(storage::takeWriteFailureNotice()) << "one notice for a run of failures";
    EXPECT_EQ(s->getInt("User_Gold", 0), 779); // the game goes on from memory
    EXPECT_EQ(onDisk(), before);                // the file there stays whole
    for (const auto& e : std::filesystem::directory_iterator(disk.dir())) {
        EXPECT_NE(e.path().extension(), ".tmp") << "a temporary file stayed behind: " << e.path();
    }

    // Room again: the writer's own retry puts the values down, no flush needed.
    disk.unfill();
    EXPECT_TRUE(waitUntil([&] { return onDisk().find("\"User_Gold\":{\"i\":779}") != std::string::npos; }))
        << onDisk();
    EXPECT_TRUE(s->flush());
    EXPECT_FALSE(s->lastWriteFailed());
    EXPECT_FALSE(storage::writesFailing());
    // Leads the store back to the test's own directory before the small disk goes out of scope.
    FileUtils::getInstance()->setWritablePath(dir());
}

TEST_F(SettingsStoreTest, EachWritableDirectoryHasItsOwnValues) {
    auto* s = SettingsStore::getInstance();
    s->setInt("k", 1);
    std::string other = makeTempDir();
    // Changing the path is enough to change the values: no reload is called, and k must come back
    // as 1 after the detour.
    FileUtils::getInstance()->setWritablePath(other);
    EXPECT_EQ(s->getInt("k", 0), 0);
    FileUtils::getInstance()->setWritablePath(dir());
    EXPECT_EQ(s->getInt("k", 0), 1);
    removeTempDir(other);
}

TEST_F(SettingsStoreTest, WritesFromTwoThreadsAllReachTheFile) {
    auto* s = SettingsStore::getInstance();
    // Each thread sets a key of its own, so the last value of each is known: name199 and 199.
    std::thread worker([s] {
        for (int i = 0; i < 200; ++i) {
            s->setString("GameUserName", "name" + std::to_string(i));
        }
    });
    for (int i = 0; i < 200; ++i) {
        s->setInt("starBestScore", i);
    }
    // Joined before the flush, or names set after it could be absent from the text read below.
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
        // The block bounds the hold's life: the file is compared while it stands, and the closing
        // brace lets the writer go on.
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
    // This hold is still alive at the flush, unlike the one above.
    SettingsStore::WriteHold hold;
    s->setInt("gold", 3);
    s->flush(); // an explicit flush writes what the hold keeps back
    EXPECT_NE(onDisk().find("\"gold\":{\"i\":3}"), std::string::npos) << onDisk();
}
