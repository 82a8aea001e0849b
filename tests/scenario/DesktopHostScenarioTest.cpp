// The desktop host as the program uses it: device id, analytics file, online configuration.
#include "Scenario.h"

#include <gtest/gtest.h>

namespace {
// Strips the trailing newlines so that length and equality checks see the id alone; an empty file
// gives an empty string.
std::string deviceIdOf(const Scenario& app) {
    std::string id = app.readFile("device-id");
    while (!id.empty() && id.back() == '\n') {
        id.pop_back();
    }
    return id;
}
} // namespace

TEST(DesktopHostScenario, DeviceIdIsMadeOnceAndStaysAcrossLaunches) {
    Scenario app;
    ASSERT_EQ(app.run("dump\n").exitCode, 0);
    const std::string id = deviceIdOf(app);
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    ASSERT_EQ(app.run("dump\n").exitCode, 0);
    EXPECT_EQ(deviceIdOf(app), id);

    Scenario other;
    ASSERT_EQ(other.run("dump\n").exitCode, 0);
    EXPECT_NE(deviceIdOf(other), id);

    // A damaged file is replaced by a new id rather than sent as it is.
    for (const std::string& damaged : {std::string("not-an-id"), id + "0", id.substr(1)}) {
        // Each value breaks the form of 32 lower-case hex digits: "not-an-id" in length and
        // letters, id + "0" with 33 characters, id.substr(1) with 31.
        SCOPED_TRACE(damaged);
        app.writeFile("device-id", damaged + "\n");
        ASSERT_EQ(app.run("dump\n").exitCode, 0);
        EXPECT_EQ(deviceIdOf(app).size(), 32u);
        EXPECT_NE(deviceIdOf(app), damaged);
    }
}

TEST(DesktopHostScenario, EveryAnalyticsEventIsOneJsonLineOfEventsFile) {
    Scenario app;
    // The very first launch reports no day; a launch on a later day reports the two gold figures.
    ASSERT_EQ(app.run("dump\n").exitCode, 0);
    std::string settings = app.readFile("settings.json");
    const std::string key = "\"Stat_LastDay\":{\"i\":";
    size_t at = settings.find(key);
    // Must stop here when the key is absent, since the replacement below computes its position
    // from this one.
    ASSERT_NE(at, std::string::npos) << settings;
    size_t end = settings.find('}', at);
    // Swaps only the number between the key and its closing brace: {"i":123} would become
    // {"i":86400}. The rest of the saved settings stays as the first launch wrote it.
    settings.replace(at + key.size(), end - at - key.size(), "86400");
    app.writeFile("settings.json", settings);
    ScenarioRun run = app.run("dump\n");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<rapidjson::Document> lines = jsonLines(app.readFile("events.jsonl"));
    ASSERT_FALSE(lines.empty());
    // The dump holds the host calls of the second launch only, so the equality also requires that
    // the file has no lines left from the first.
    size_t onEvents = hostCallsOf(run.dumps.at(0), "onEvent").size() +
                      hostCallsOf(run.dumps.at(0), "onEventDuration").size();
    EXPECT_EQ(lines.size(), onEvents);
    bool sawGetGold = false;
    for (const auto& line : lines) {
        // These stop the test before GetString below is called on a member that is absent or not a
        // string, which RapidJSON does not allow.
        ASSERT_TRUE(line.HasMember("time") && line["time"].IsString());
        ASSERT_TRUE(line.HasMember("event") && line["event"].IsString());
        ASSERT_TRUE(line.HasMember("label") && line["label"].IsString());
        // Seeing this event proves that the edited day took effect; without it the line count
        // could match while the daily report was never sent.
        sawGetGold = sawGetGold || std::string(line["event"].GetString()) == "getgold_day";
    }
    EXPECT_TRUE(sawGetGold);
}

TEST(DesktopHostScenario, DamagedOnlineConfigurationGivesTheDefaultsAfterOneLogLine) {
    // tap-cell reads the banner offset from the online configuration, twice here.
    Scenario app;
    // The text breaks off inside the second string, so the document does not parse as a whole,
    // although the AdOffset pair before it is complete.
    app.writeFile("online-config.json", R"({"AdOffset": "40", "ShareUrl": "https://mine.exa)");
    ScenarioRun run = app.run("tap-cell 0 0\ntap-cell 1 1\n");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    size_t damaged = 0;
    // Counts the hits by searching again one character past the last one. Two taps must leave
    // exactly one: zero would mean the damage went unreported, two that it was reported on each
    // read.
    for (size_t at = run.log.find("is damaged"); at != std::string::npos;
         at = run.log.find("is damaged", at + 1)) {
        ++damaged;
    }
    EXPECT_EQ(damaged, 1u) << run.log;
}

TEST(DesktopHostScenario, BackOnTheStartScreenAsksToQuitAndYesEndsTheAppCleanly) {
    Scenario app;
    ScenarioRun run =
        app.run("key back\ndump\ntap host_exit_no\nwait 0.1\ndump\nkey back\ntap host_exit_yes\ndump\n",
                {"--lang", "zh"});
    if (run.dumps.empty() || hostCallsOf(run.dumps[0], "showExitGameStatic").empty()) {
        FAIL() << "Back on the start screen did not ask the host to quit";
    }
    // The script asks for three dumps, but the last one comes after Yes, so only the two before it
    // are written.
    ASSERT_EQ(run.dumps.size(), 2u);
    EXPECT_TRUE(shown(run.dumps[0], "host_exit_yes"));
    const rapidjson::Value* question = widgetOf(run.dumps[0], "host_exit_text");
    ASSERT_NE(question, nullptr);
    EXPECT_STREQ((*question)["text"].GetString(), "退出游戏？");
    EXPECT_FALSE(shown(run.dumps[1], "host_exit"));
    // Yes ended the app: the dump after it cannot act, and the launch's settings are on disk.
    EXPECT_EQ(run.exitCode, 3);
    // The final dump is the eighth line of the script, counting both waits. Status 3 is therefore
    // expected here: it comes from that step, not from a failed tap on Yes.
    EXPECT_NE(run.err.find("script:8: cannot act: the app has ended"), std::string::npos) << run.err;
    EXPECT_NE(app.readFile("settings.json").find("\"user_playTimes\":{\"i\":1}"), std::string::npos);
}

TEST(DesktopHostScenario, SharePanelCopyPaysTheDailyRewardOnceAndCancelPaysNothing) {
    Scenario app;
    ScenarioRun run =
        app.run("tap btn_share\ndump\ntap host_share_cancel\ndump\ntap btn_share\n"
                "tap host_share_copy\nwait 0.5\ndump\ntap btn_share\ntap host_share_copy\ndump\n",
                {"--lang", "en"});
    // Checked ahead of the general status check so that a missing button is named as the cause;
    // status 3 alone only says that some step could not act.
    if (run.exitCode == 3 && run.err.find("btn_share") != std::string::npos) {
        FAIL() << "the start screen has no share button";
    }
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(run.dumps.size(), 4u);
    const rapidjson::Value* link = widgetOf(run.dumps[0], "host_share_link");
    ASSERT_NE(link, nullptr);
    EXPECT_STREQ((*link)["text"].GetString(), "https://tapfold.example.org/");
    // Cancel leaves the starting 300. The first copy adds 20 for 320, and the second copy in the
    // same run leaves it at 320.
    EXPECT_EQ(run.dumps[1]["gold"].GetInt(), 300);
    EXPECT_EQ(run.dumps[2]["gold"].GetInt(), 320);
    EXPECT_EQ(toastsOf(run.dumps[2]).size(), 1u);
    EXPECT_EQ(run.dumps[3]["gold"].GetInt(), 320); // once a day
}
