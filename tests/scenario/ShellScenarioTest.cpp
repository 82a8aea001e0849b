// The application shell through the headless driver: the first-launch gift and the play-time
// statistics around a background.
#include "Scenario.h"

#include <gtest/gtest.h>

TEST(ShellScenario, FirstLaunchPaysThreeHundredGoldOnceAndASecondLaunchNothing) {
    Scenario app;
    ScenarioRun first = app.run("dump\n");
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ASSERT_EQ(first.dumps.size(), 1u);
    EXPECT_EQ(first.dumps[0]["gold"].GetInt(), 300);
    EXPECT_NE(app.readFile("settings.json").find("user_lastPlayDate"), std::string::npos);

    ScenarioRun second = app.run("dump\n");
    ASSERT_EQ(second.exitCode, 0) << second.err;
    ASSERT_EQ(second.dumps.size(), 1u);
    EXPECT_EQ(second.dumps[0]["gold"].GetInt(), 300);

    // --gold sets the wallet after the launch; the next launch keeps that balance.
    ScenarioRun third = app.run("dump\n", {"--gold", "1234"});
    ASSERT_EQ(third.exitCode, 0) << third.err;
    EXPECT_EQ(third.dumps[0]["gold"].GetInt(), 1234);
    EXPECT_EQ(app.run("dump\n").dumps.at(0)["gold"].GetInt(), 1234);
}

namespace {
size_t playTimeCalls(const ScenarioRun& run, const char* method) {
    size_t n = 0;
    for (const auto& dump : run.dumps) {
        for (const rapidjson::Value* call : hostCallsOf(dump, method)) {
            n += argOf(*call, 0) == "playtime" ? 1 : 0;
        }
    }
    return n;
}
} // namespace

TEST(ShellScenario, LeavingTheStartScreenSendsNoPlayTime) {
    Scenario app;
    ScenarioRun run = app.run("wait 1\nbackground\nwait 5\nforeground\nwait 1\ndump\n");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(sceneOf(run.dumps.at(0)), "start");
    EXPECT_EQ(playTimeCalls(run, "onEventDuration"), 0u);
    EXPECT_EQ(app.readFile("events.jsonl").find("playtime"), std::string::npos);
}

TEST(ShellScenario, LeavingThePlayScreenSendsOneStopAndOneStartOfPlayTime) {
    Scenario app;
    ScenarioRun probe = app.run("dump\n");
    ASSERT_EQ(probe.exitCode, 0) << probe.err;
    const rapidjson::Value* classic = widgetOf(probe.dumps.at(0), "btn_classic");
    if (classic == nullptr || !(*classic)["visible"].GetBool()) {
        GTEST_SKIP() << "the start screen has no standard-mode button yet";
    }
    // Play time is measured on the real tick: sleep, not wait.
    ScenarioRun run = app.run("tap btn_classic\nsleep 1.5\ndump\nbackground\nsleep 2\nforeground\nsleep 1\n"
                              "background\ndump\n");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(run.dumps.size(), 2u);
    ASSERT_EQ(sceneOf(run.dumps[0]), "play");
    if (run.dumps[0]["play"].IsNull()) {
        GTEST_SKIP() << "the play screen has no game yet";
    }
    // Each background closes the play time with one "playtime" duration of the time in front
    // only: at most the 1.5 s since the mode button, then the 1 s since the foreground; the 2 s
    // away count nowhere.
    std::vector<int> durations;
    for (const rapidjson::Value* call : hostCallsOf(run.dumps[1], "onEventDuration")) {
        if (argOf(*call, 0) == "playtime") {
            durations.push_back((*call)["args"][2].GetInt());
        }
    }
    ASSERT_EQ(durations.size(), 2u);
    EXPECT_LE(durations[0], 1700);
    EXPECT_GE(durations[1], 950);
    EXPECT_LT(durations[1], 1900);
}
