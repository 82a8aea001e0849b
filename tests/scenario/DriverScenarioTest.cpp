// The headless driver's contract: exit codes with line numbers, and the dump's shape.
#include "Scenario.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(DriverScenario, ExitCodesTellAScriptThatDoesNotParseFromAStepThatCannotAct) {
    struct Case {
        const char* script;
        int exitCode;
        const char* message; // in standard error
        size_t dumps;
    };
    const Case cases[] = {
        {"# only a comment\n\ndump # trailing comment\nwait 0.5\nquit\n", 0, "", 1},
        {"dump\nfly away\n", 2, ":2:", 0},                         // refused before anything runs
        {"dump\nwait\n", 2, ":2:", 0},                             // a missing number
        {"wait -1\n", 2, ":1:", 0},                                // time does not go back
        {"tap-cell 10 0\n", 2, ":1:", 0},                          // off the board
        {"swipe 1 2 3\n", 2, ":1:", 0},                            // too few numbers
        {"key enter\n", 2, ":1:", 0},                              // not a key of the game
        {"dump\n\ntap no_such_widget\ndump\n", 3, "script:3:", 1}, // stops at the step
        {"tap btn_classic\ntap btn_classic\n", 3, "script:2:", 0},    // the fade to the play screen runs
        {"type hello\n", 3, "script:1:", 0},                       // no field has the keyboard
        {"foreground\n", 3, "script:1:", 0},                       // not in the background
        {"background\nbackground\n", 3, "script:2:", 0},
        {"quit\ndump\n", 3, "script:2:", 0}, // the app has ended
        {"quit\nquit\n", 0, "", 0},
    };
    for (const Case& c : cases) {
        Scenario app;
        ScenarioRun run = app.run(c.script);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.script << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.script << run.err;
        EXPECT_EQ(run.dumps.size(), c.dumps) << c.script;
        if (c.exitCode == 2) {
            // Nothing ran: not even the launch wrote its settings.
            EXPECT_FALSE(std::filesystem::exists(app.dir() + "settings.json")) << c.script;
        }
    }
}

TEST(DriverScenario, DumpCarriesEveryFieldAndHostCallsOnlySinceThePreviousDump) {
    Scenario app;
    ScenarioRun run = app.run("dump\ndump\nshot first.png\n", {"--shots", app.dir() + "shots"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(run.dumps.size(), 2u);
    for (const char* key : {"scene", "gold", "play", "widgets", "rows", "toasts", "host", "sounds"}) {
        EXPECT_TRUE(run.dumps[0].HasMember(key)) << key;
    }
    EXPECT_EQ(sceneOf(run.dumps[0]), "start");
    EXPECT_TRUE(run.dumps[0]["play"].IsNull());
    EXPECT_EQ(hostCallsOf(run.dumps[0], "initGame").size(), 1u);
    EXPECT_TRUE(hostCallsOf(run.dumps[1], "initGame").empty());
    EXPECT_TRUE(std::filesystem::exists(app.dir() + "shots/first.png"));
}
