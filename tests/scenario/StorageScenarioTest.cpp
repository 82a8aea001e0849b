// The game's files under trouble, through the headless driver: a writable directory on a full
// file system, and a damaged settings file with and without its good copy.
#include "Scenario.h"
#include "SmallTmpfs.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// One language's code for --lang and the three messages expected in it. The tests compare whole
// toasts, so these texts must equal the program's character for character.
struct Language {
    const char* code;
    const char* cannotSave;
    const char* restored;
    const char* reset;
};
const Language kLanguages[] = {
    {"zh", "存储空间不足，游戏进度暂时无法保存", "设置文件已损坏，已恢复上次的备份", "设置文件已损坏，设置已恢复默认"},
    {"en", "Storage is full: progress not saved yet",
     "Damaged settings restored from a backup",
     "Damaged settings were reset to defaults"},
};

// Joins the toasts of all dumps without dropping repeats; a message shown twice therefore fails a
// comparison with a one-element list.
std::vector<std::string> allToasts(const ScenarioRun& run) {
    std::vector<std::string> out;
    for (const auto& dump : run.dumps) {
        for (const auto& t : toastsOf(dump)) {
            out.push_back(t);
        }
    }
    return out;
}

// Bare file names of one directory, not of those below it, in no particular order.
std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        out.push_back(e.path().filename().string());
    }
    return out;
}

} // namespace

// A first run with free space creates the settings and the saved game. The disk is then filled and
// a second run plays on it; afterwards both files must be byte for byte what they were.
TEST(StorageScenario, AFullDiskIsToldOnceAndThePlayGoesOnWithTheFilesThereIntact) {
    for (const Language& lang : kLanguages) {
        SCOPED_TRACE(lang.code);
        Scenario app;
        // Declared after app, so it is destroyed before app removes the directory.
        SmallTmpfs disk(app.dir(), 512 * 1024);
        ASSERT_TRUE(disk.mounted()) << disk.error();
        app.writeFile("settings.json", kPlayedBefore);
        const std::vector<std::string> args{"--lang", lang.code, "--seed", "5"};
        ScenarioRun first = app.run("tap btn_classic\nwait 4\nquit\n", args);
        ASSERT_EQ(first.exitCode, 0) << first.err;
        // Both files are read before the disk is filled, as the reference for the checks after the
        // second run.
        const std::string settings = app.readFile("settings.json");
        const std::string save = app.readFile("standard.data");
        // readFile() gives "" for a missing file, so without this check two missing saves would
        // compare as equal.
        ASSERT_FALSE(save.empty());
        ASSERT_TRUE(disk.fill());

        // Every save of this run fails: one toast, the game plays on from memory.
        ScenarioRun full = app.run("dump\ntap btn_classic\nwait 4\ndump\nwait 2\ndump\nquit\n",
                                   {"--lang", lang.code, "--seed", "5", "--gold", "777"});
        ASSERT_EQ(full.exitCode, 0) << full.err;
        ASSERT_EQ(full.dumps.size(), 3u);
        EXPECT_EQ(allToasts(full), std::vector<std::string>{lang.cannotSave});
        EXPECT_EQ(sceneOf(full.dumps[1]), "play");
        // The new balance lives in memory only: the dump shows 777 while settings.json below is
        // still the old text.
        EXPECT_EQ(full.dumps[2]["gold"].GetInt(), 777);
        EXPECT_EQ(app.readFile("settings.json"), settings);
        EXPECT_EQ(app.readFile("standard.data"), save);
        // A save that failed halfway must not leave its temporary file in the directory.
        for (const std::string& name : namesIn(app.dir())) {
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << "left behind: " << name;
        }
    }
}

// Plays a game, cuts settings.json short and launches again. With the good copy the wallet and the
// game come back; without it the settings start over with an empty wallet and a new board.
TEST(StorageScenario, ADamagedSettingsFileLosesNeitherWalletNorSavedGame) {
    for (const Language& lang : kLanguages) {
        for (bool goodCopy : {true, false}) {
            SCOPED_TRACE(std::string(lang.code) + (goodCopy ? " with its good copy" : " without a good copy"));
            Scenario app;
            app.writeFile("settings.json", kPlayedBefore);
            // A few taps, so that a move is saved: (4, 1) is in a group on the first board of seed 5.
            ScenarioRun first = app.run("tap btn_classic\nwait 4\ntap-cell 4 1\nwait 3\ntap-cell 3 0\nwait 3\n"
                                        "tap-cell 6 1\nwait 3\ndump\nquit\n",
                                        {"--lang", lang.code, "--seed", "5", "--gold", "777"});
            ASSERT_EQ(first.exitCode, 0) << first.err;
            ASSERT_EQ(first.dumps.size(), 1u);
            const std::string board = first.dumps[0]["play"]["position"].GetString();
            ASSERT_GT(first.dumps[0]["play"]["score"].GetInt(), 0) << "no move was made";
            // Keeping only the first 40 characters cuts the JSON off in the middle. The text is
            // kept to compare with the file set aside later.
            const std::string damaged = app.readFile("settings.json").substr(0, 40);
            app.writeFile("settings.json", damaged);
            if (!goodCopy) {
                std::filesystem::remove(app.dir() + "settings.json.good");
            }

            // Another seed: only a resumed game shows the first run's board.
            ScenarioRun next = app.run("dump\ntap btn_classic\nwait 4\ndump\nquit\n", {"--lang", lang.code, "--seed", "6"});
            ASSERT_EQ(next.exitCode, 0) << next.err;
            ASSERT_EQ(next.dumps.size(), 2u);
            // This works in both directions: with the good copy the boards must be equal, without
            // it they must differ. Comparing against a std::string compares the text.
            EXPECT_EQ(next.dumps[1]["play"]["position"].GetString() == board, goodCopy);
            // Without a good copy the settings start over, but no second first-launch gift.
            EXPECT_EQ(next.dumps[0]["gold"].GetInt(), goodCopy ? 777 : 0);
            EXPECT_EQ(allToasts(next), std::vector<std::string>{goodCopy ? lang.restored : lang.reset});
            size_t aside = 0;
            for (const std::string& name : namesIn(app.dir())) {
                // rfind with start 0 can match only at the beginning, so this is a prefix test;
                // the rest of the name is left open.
                if (name.rfind("settings.json.damaged-", 0) == 0) {
                    ++aside;
                    EXPECT_EQ(app.readFile(name), damaged);
                }
            }
            // Exactly one damaged file is set aside, and the check above shows that it still holds
            // the damaged text unchanged.
            EXPECT_EQ(aside, 1u);
            EXPECT_NE(next.log.find("settings.json is damaged"), std::string::npos);
        }
    }
}
