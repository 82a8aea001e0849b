// The start screen through the headless driver: the sound switch across launches, the clear-mode
// sub-menu and the Back key, resuming a saved game, and the one "gamemode" event per start.
#include "Scenario.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Gives "" both for a missing widget and for one whose picture is not a string, so a comparison
// with a file name fails without a crash.
std::string pictureOf(const rapidjson::Value& dump, const char* name) {
    const rapidjson::Value* w = widgetOf(dump, name);
    return w != nullptr && (*w)["picture"].IsString() ? (*w)["picture"].GetString() : "";
}

// "label" of every "gamemode" event in the dumps.
std::vector<std::string> modeEvents(const ScenarioRun& run) {
    // Events are gathered over all dumps in order and repeats are kept, so comparing with a
    // one-element list also proves that there was no second event.
    std::vector<std::string> out;
    for (const auto& dump : run.dumps) {
        for (const rapidjson::Value* call : hostCallsOf(dump, "onEvent")) {
            if (argOf(*call, 0) == "gamemode") {
                out.push_back(argOf(*call, 1));
            }
        }
    }
    return out;
}

// The buttons take the size of their pictures: without the built pictures nothing can be tapped.
bool picturesBuilt() {
    // The probe has a Scenario of its own, so its launch leaves no settings in the directory of
    // the test that asks.
    Scenario probe;
    ScenarioRun run = probe.run("dump\n");
    const rapidjson::Value* w = run.dumps.empty() ? nullptr : widgetOf(run.dumps[0], "btn_classic");
    return w != nullptr && (*w)["w"].GetDouble() > 0;
}

// This is a macro because GTEST_SKIP returns from the function it stands in: inside a helper it
// would leave only the helper, and the test would go on. Each use costs one extra launch of the
// program.
#define SKIP_WITHOUT_PICTURES()                                                                              \
    if (!picturesBuilt()) {                                                                                  \
        GTEST_SKIP() << "the start screen's pictures are not built";                                         \
    }

} // namespace

TEST(StartScreenScenario, TheSoundSwitchSurvivesARestart) {
    SKIP_WITHOUT_PICTURES();
    Scenario app;
    // The two dumps stand on either side of the tap, so the run shows the switch on and then off.
    // The next launch must open with it off.
    ScenarioRun first = app.run("dump\ntap btn_music\ndump\nquit\n");
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(pictureOf(first.dumps.at(0), "btn_music"), "ico_music_on.png");
    EXPECT_EQ(pictureOf(first.dumps.at(1), "btn_music"), "ico_music_off.png");

    // The way back is tested too: this run turns the switch on again and its script ends without a
    // quit command, yet the third launch must still find it on.
    ScenarioRun second = app.run("dump\ntap btn_music\ndump\n");
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(pictureOf(second.dumps.at(0), "btn_music"), "ico_music_off.png");
    EXPECT_EQ(pictureOf(second.dumps.at(1), "btn_music"), "ico_music_on.png");
    ScenarioRun third = app.run("dump\n");
    EXPECT_EQ(pictureOf(third.dumps.at(0), "btn_music"), "ico_music_on.png");
}

// The three dumps follow the Back key step by step: the sub-menu open, closed by the first Back,
// and the quit question raised by the second. The scene stays "start" throughout.
TEST(StartScreenScenario, ClearShowsTheThreeModesAndBackHidesThemBeforeTheQuitQuestion) {
    SKIP_WITHOUT_PICTURES();
    Scenario app;
    ScenarioRun run =
        app.run("tap btn_clear\nwait 2\ndump\nkey back\nwait 0.5\ndump\nkey back\nwait 0.5\ndump\n");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(run.dumps.size(), 3u);
    for (const char* name : {"btn_3cmode", "btn_4cmode", "btn_incmode"}) {
        EXPECT_TRUE(shown(run.dumps[0], name)) << name;
        EXPECT_FALSE(shown(run.dumps[1], name)) << name;
    }
    for (const auto& dump : run.dumps) {
        EXPECT_EQ(sceneOf(dump), "start");
    }
    // The host call for the quit question must be absent while Back only closes the sub-menu, and
    // appear once after the second Back.
    EXPECT_TRUE(hostCallsOf(run.dumps[0], "showExitGameStatic").empty());
    EXPECT_TRUE(hostCallsOf(run.dumps[1], "showExitGameStatic").empty());
    EXPECT_EQ(hostCallsOf(run.dumps[2], "showExitGameStatic").size(), 1u);
    EXPECT_TRUE(shown(run.dumps[2], "host_exit_yes")); // the quit question is up
    // Opening and closing the sub-menu is not a start, so no event may be sent.
    EXPECT_TRUE(modeEvents(run).empty());
}

TEST(StartScreenScenario, ClassicStartsAtOnceOnceTheSubMenuIsClosed) {
    SKIP_WITHOUT_PICTURES();
    // Both ways of closing must leave the next tap on the standard button free to start the game,
    // not use it up.
    const char* closers[] = {"key back", "tap-at 60 1200"}; // the Back key, a touch beside the buttons
    for (const char* close : closers) {
        SCOPED_TRACE(close);
        Scenario app;
        ScenarioRun run = app.run(std::string("tap btn_clear\nwait 0.2\n") + close +
                                  "\nwait 0.2\ndump\ntap btn_classic\nwait 1.5\ndump\n");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // The first dump is taken before the standard button is tapped and shows the sub-menu
        // gone; the second must already be in play.
        EXPECT_FALSE(shown(run.dumps.at(0), "btn_4cmode"));
        EXPECT_EQ(sceneOf(run.dumps.at(1)), "play");
        EXPECT_EQ(modeEvents(run), std::vector<std::string>{"standard"});
    }
}

TEST(StartScreenScenario, EveryStartSendsOneGameModeEventWithTheModeKey) {
    SKIP_WITHOUT_PICTURES();
    struct Case {
        const char* taps;
        const char* key;
    };
    // The clear modes need two taps with a short wait between them, as their buttons show only
    // once the sub-menu is open.
    const Case cases[] = {
        {"tap btn_classic\n", "standard"},
        {"tap btn_clear\nwait 0.2\ntap btn_4cmode\n", "clear4c"},
        {"tap btn_clear\nwait 0.2\ntap btn_3cmode\n", "clear3c"},
        {"tap btn_clear\nwait 0.2\ntap btn_incmode\n", "clearInc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // A new directory for each case keeps an earlier case's saved game and events.jsonl out of
        // this one.
        Scenario app;
        ScenarioRun run = app.run(std::string(c.taps) + "wait 3\ndump\n");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(sceneOf(run.dumps.at(0)), "play");
        // The list must match whole, so a wrong key, a missing event and a doubled event all fail
        // here.
        EXPECT_EQ(modeEvents(run), std::vector<std::string>{c.key});
        EXPECT_NE(app.readFile("events.jsonl").find("\"gamemode\""), std::string::npos);
    }
}

// Three launches share one directory: the first plays a move in a clear mode and quits, the second
// enters the same mode and must find that game, the third enters the standard mode and must find a
// new one.
TEST(StartScreenScenario, AModeWithASavedGameResumesItAndAnyOtherStartsAtLevelOne) {
    SKIP_WITHOUT_PICTURES();
    Scenario app;
    // Written before the first launch, so that no guide lies over the board when the script taps a
    // cell.
    app.writeFile("settings.json", kPlayedBefore);
    const std::string clear4c = "tap btn_clear\nwait 0.2\ntap btn_4cmode\nwait 3\n";
    // One move in the four-colour clear mode (any tap is one there: a group or a blast), then quit.
    ScenarioRun first = app.run(clear4c + "dump\ntap-cell 0 0\nwait 3\ndump\nquit\n", {"--seed", "7"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ASSERT_EQ(first.dumps.size(), 2u);
    if (first.dumps[1]["play"].IsNull()) {
        FAIL() << "the play screen shows no game";
    }
    // Both references point into first.dumps, so first has to stay alive until the comparisons
    // with the resumed game below are done.
    const rapidjson::Value& before = first.dumps[0]["play"];
    const rapidjson::Value& played = first.dumps[1]["play"];
    EXPECT_EQ(before["level"].GetInt(), 1);
    // GetString() returns a character pointer; wrapping one side in std::string makes this compare
    // the texts and not the addresses. An unchanged board would make the resume check below prove
    // little.
    ASSERT_NE(std::string(played["board"].GetString()), before["board"].GetString())
        << "the tap made no move";

    // The next launch resumes that game, with another seed.
    ScenarioRun second = app.run(clear4c + "dump\n", {"--seed", "99"});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    const rapidjson::Value& resumed = second.dumps.at(0)["play"];
    // Mode, level, score, hp and board are compared with the dump taken after the move, not with
    // the opening one.
    EXPECT_EQ(std::string(resumed["mode"].GetString()), "clear4c");
    EXPECT_EQ(resumed["level"].GetInt(), played["level"].GetInt());
    EXPECT_EQ(resumed["score"].GetInt(), played["score"].GetInt());
    EXPECT_EQ(resumed["hp"].GetInt(), played["hp"].GetInt());
    EXPECT_EQ(std::string(resumed["board"].GetString()), played["board"].GetString());

    // The standard mode has no saved game: level 1 with nothing scored.
    ScenarioRun third = app.run("tap btn_classic\nwait 3\ndump\n");
    ASSERT_EQ(third.exitCode, 0) << third.err;
    // The clear mode's save is still in the directory at this point, so this also shows that one
    // mode's save does not leak into another.
    const rapidjson::Value& fresh = third.dumps.at(0)["play"];
    EXPECT_EQ(std::string(fresh["mode"].GetString()), "standard");
    EXPECT_EQ(fresh["level"].GetInt(), 1);
    EXPECT_EQ(fresh["score"].GetInt(), 0);
}
