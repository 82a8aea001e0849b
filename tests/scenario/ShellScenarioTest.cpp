// The application shell through the headless driver: the first-launch gift and the play-time
// statistics around a background.
#include "DirLock.h"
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
    if (!shown(probe.dumps.at(0), "btn_classic")) {
        FAIL() << "the start screen has no standard-mode button";
    }
    // Play time is measured on the real tick: sleep, not wait.
    ScenarioRun run = app.run("tap btn_classic\nsleep 1.5\ndump\nbackground\nsleep 3\nforeground\nsleep 1\n"
                              "background\ndump\n");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(run.dumps.size(), 2u);
    ASSERT_EQ(sceneOf(run.dumps[0]), "play");
    if (run.dumps[0]["play"].IsNull()) {
        FAIL() << "the play screen has no game";
    }
    // Each background closes the play time with one "playtime" duration of the time in front
    // only: the second is the 1 s since the foreground, without the 3 s away (the bounds leave
    // room for a loaded machine).
    std::vector<int> durations;
    for (const rapidjson::Value* call : hostCallsOf(run.dumps[1], "onEventDuration")) {
        if (argOf(*call, 0) == "playtime") {
            durations.push_back((*call)["args"][2].GetInt());
        }
    }
    ASSERT_EQ(durations.size(), 2u);
    EXPECT_GT(durations[0], 0);
    EXPECT_LT(durations[0], 3000);
    EXPECT_GE(durations[1], 950);
    EXPECT_LT(durations[1], 2900);
}


TEST(ShellScenario, AMoveBeforeQuittingIsThereAtTheNextLaunch) {
    Scenario app;
    ScenarioRun probe = app.run("dump\n");
    ASSERT_EQ(probe.exitCode, 0) << probe.err;
    if (!shown(probe.dumps.at(0), "btn_classic")) {
        FAIL() << "the start screen has no standard-mode button";
    }
    // Best scores already set: no first-game guide covers the board.
    app.writeFile("settings.json", R"({"starBestScore":{"i":100}})");
    const std::string enter = "tap btn_classic\nwait 4\ndump\n";
    ScenarioRun look = app.run(enter + "quit\n", {"--seed", "5"});
    ASSERT_EQ(look.exitCode, 0) << look.err;
    if (look.dumps.at(0)["play"].IsNull()) {
        FAIL() << "the play screen has no game";
    }
    int column = 0, row = 0;
    ASSERT_TRUE(findMove(look.dumps[0]["play"]["board"].GetString(), column, row));

    // The move, then quit at once: the save of the move is written on the way out.
    ScenarioRun played = app.run(enter + "tap-cell " + std::to_string(column) + " " + std::to_string(row) +
                                     "\nwait 3\ndump\nquit\n",
                                 {"--seed", "5"});
    ASSERT_EQ(played.exitCode, 0) << played.err;
    const rapidjson::Value& after = played.dumps.at(1)["play"];
    ASSERT_GT(after["score"].GetInt(), 0);

    ScenarioRun resumed = app.run(enter);
    ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
    const rapidjson::Value& again = resumed.dumps.at(0)["play"];
    EXPECT_EQ(again["score"].GetInt(), after["score"].GetInt());
    EXPECT_STREQ(again["board"].GetString(), after["board"].GetString());
}

TEST(ShellScenario, ASecondGameOnTheSameDirectorySaysSoAndEndsWithoutTouchingIt) {
    Scenario app;
    ASSERT_EQ(app.run("quit\n").exitCode, 0); // a first launch: 300 gold in the settings
    const std::string settings = app.readFile("settings.json");

    std::string why;
    ASSERT_EQ(DirLock::acquire(app.dir(), 0, &why), DirLock::Result::Taken) << why;
    ScenarioRun second = app.run("dump\n", {"--gold", "5"});
    DirLock::release();
    EXPECT_NE(second.exitCode, 0);
    EXPECT_NE(second.err.find("tapfold"), std::string::npos) << second.err;
    EXPECT_TRUE(second.dumps.empty());
    EXPECT_EQ(app.readFile("settings.json"), settings);

    EXPECT_EQ(app.run("dump\n").exitCode, 0); // free again
}
