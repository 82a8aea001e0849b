// One press of Back is one Back: the screen or overlay that takes the press is the only one that
// hears of it, however the press changes what is on screen before the key comes up.
#include "Scenario.h"

#include <gtest/gtest.h>

#include <string>

namespace {
size_t quitQuestions(const rapidjson::Value& dump) {
    return hostCallsOf(dump, "showExitGameStatic").size();
}
} // namespace

TEST(BackKeyScenario, BackOnTheQuitQuestionClosesItForGood) {
    Scenario app;
    ScenarioRun run = app.run("key back\nwait 0.1\ndump\nkey back\nwait 0.1\ndump\n", {"--lang", "en"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(run.dumps.size(), 2u);
    EXPECT_EQ(quitQuestions(run.dumps[0]), 1u);
    EXPECT_TRUE(shown(run.dumps[0], "host_exit_yes"));
    EXPECT_EQ(quitQuestions(run.dumps[1]), 0u);
    EXPECT_FALSE(shown(run.dumps[1], "host_exit_yes"));
}

TEST(BackKeyScenario, BackOnTheSharePanelClosesOnlyThePanel) {
    Scenario app;
    ScenarioRun run = app.run("tap btn_share\nwait 0.1\ndump\nkey back\nwait 0.1\ndump\n", {"--lang", "en"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(run.dumps.size(), 2u);
    if (!shown(run.dumps[0], "host_share_copy")) {
        FAIL() << "the share button opened no share panel";
    }
    EXPECT_FALSE(shown(run.dumps[1], "host_share_copy"));
    EXPECT_EQ(quitQuestions(run.dumps[1]), 0u);
    EXPECT_FALSE(shown(run.dumps[1], "host_exit_yes"));
    EXPECT_EQ(sceneOf(run.dumps[1]), "start");
}

TEST(BackKeyScenario, BackHeldThroughTheFadeHomeDoesNotReachTheStartScreen) {
    Scenario app;
    app.writeFile("settings.json", kPlayedBefore); // no first-game guide
    // Back pauses; the second Back, pressed on the pause panel, goes home and is held until
    // the new start screen is up.
    ScenarioRun run = app.run("tap btn_classic\nwait 4\nkey back\nwait 0.2\ndump\n"
                              "key back down\nwait 1.5\ndump\nkey back up\nwait 0.2\ndump\n",
                              {"--lang", "en"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(run.dumps.size(), 3u);
    ASSERT_EQ(sceneOf(run.dumps[0]), "play");
    ASSERT_EQ(run.dumps[0]["play"]["state"].GetInt(), 3);
    EXPECT_EQ(sceneOf(run.dumps[1]), "start");
    EXPECT_EQ(sceneOf(run.dumps[2]), "start");
    EXPECT_EQ(quitQuestions(run.dumps[1]) + quitQuestions(run.dumps[2]), 0u);
    EXPECT_FALSE(shown(run.dumps[2], "host_exit_yes"));
}
