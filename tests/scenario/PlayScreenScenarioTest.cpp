// The play screen in the whole app, through the scripted driver: the drawn board against the
// game's own board through whole games in every mode, the Back key, the ranking over the pause
// panel, the gold button without an offer wall, the mode layout and the item overlay's rim.
#include "Scenario.h"

#include <gtest/gtest.h>

#include <string>

namespace {
// The start screen's way into each mode.
struct ModeEntry {
    const char* key;
    const char* script;
    bool standard;
};
const ModeEntry kModes[] = {{"standard", "tap btn_classic\n", true},
                            {"clear4c", "tap btn_clear\ntap btn_4cmode\n", false},
                            {"clear3c", "tap btn_clear\ntap btn_3cmode\n", false},
                            {"clearInc", "tap btn_clear\ntap btn_incmode\n", false}};

// Into the mode, past the fade; Back closes the first-entry guide (it does nothing while the
// level banner is up), then the level starts.
std::string enter(const ModeEntry& mode) {
    return std::string(mode.script) + "wait 1.2\nkey back\nwait 3\n";
}

// Fails the case when the start screen shows no mode button to open the play screen with.
#define REQUIRE_PLAY_SCREEN(app)                                                                             \
    do {                                                                                                     \
        ScenarioRun probe = (app).run("dump\n");                                                             \
        ASSERT_EQ(probe.exitCode, 0) << probe.err;                                                           \
        if (!shown(probe.dumps.at(0), "btn_classic")) {                                                      \
            FAIL() << "the start screen has no mode buttons";                                                \
        }                                                                                                    \
    } while (0)
} // namespace

TEST(PlayScreenScenario, TheDrawnBoardIsTheGamesBoardThroughAWholeGameInEveryMode) {
    for (const ModeEntry& mode : kModes) {
        SCOPED_TRACE(mode.key);
        Scenario app;
        REQUIRE_PLAY_SCREEN(app);
        // A blind player: taps over the lower left of the board, where the tiles gather.
        std::string script = enter(mode) + "dump\n";
        for (int i = 0; i < 60; ++i) {
            script += "tap-cell " + std::to_string((i * 7) % 10 / 2) + " " + std::to_string((i * 3) % 5) +
                      "\nwait 3\ndump\n";
        }
        ScenarioRun run = app.run(script, {"--seed", "11", "--lang", "en"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        ASSERT_EQ(run.dumps.size(), 61u);
        int compared = 0;
        int bestScore = 0;
        for (size_t i = 0; i < run.dumps.size(); ++i) {
            const rapidjson::Value& play = run.dumps[i]["play"];
            ASSERT_TRUE(play.IsObject()) << "dump " << i;
            EXPECT_EQ(std::string(play["mode"].GetString()), mode.key);
            if (play["state"].GetInt() == 1) {
                continue; // a new board may be dropping in
            }
            ++compared;
            EXPECT_EQ(std::string(play["board"].GetString()), std::string(play["position"].GetString()))
                << "dump " << i << " state " << play["state"].GetInt();
            bestScore = std::max(bestScore, play["score"].GetInt());
        }
        EXPECT_GT(compared, 30);
        EXPECT_GT(bestScore, 0);
    }
}

TEST(PlayScreenScenario, BackTwiceWhilePlayingPausesThenGoesHome) {
    Scenario app;
    REQUIRE_PLAY_SCREEN(app);
    ScenarioRun run =
        app.run(enter(kModes[0]) + "key back\ndump\nkey back\nwait 1.1\ndump\n", {"--lang", "en"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(run.dumps.size(), 2u);
    ASSERT_EQ(sceneOf(run.dumps[0]), "play");
    EXPECT_EQ(run.dumps[0]["play"]["state"].GetInt(), 3);
    EXPECT_TRUE(shown(run.dumps[0], "pl_pause"));
    EXPECT_EQ(sceneOf(run.dumps[1]), "start");
}

TEST(PlayScreenScenario, TheRankingOverThePausePanelReturnsToItPaused) {
    Scenario app;
    REQUIRE_PLAY_SCREEN(app);
    ScenarioRun run = app.run(enter(kModes[0]) + "tap-cell 0 0\nwait 3\nkey back\ndump\ntap btn_ranklist\n"
                                                 "wait 1.1\ndump\nkey back\nwait 1.1\ndump\n",
                              {"--lang", "en", "--seed", "5"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(run.dumps.size(), 3u);
    const rapidjson::Value& before = run.dumps[0]["play"];
    ASSERT_EQ(before["state"].GetInt(), 3);
    EXPECT_EQ(sceneOf(run.dumps[1]), "rank");
    if (sceneOf(run.dumps[2]) != "play") {
        FAIL() << "the ranking screen has no way back";
    }
    const rapidjson::Value& after = run.dumps[2]["play"];
    EXPECT_EQ(after["state"].GetInt(), 3);
    EXPECT_TRUE(shown(run.dumps[2], "pl_pause"));
    EXPECT_EQ(std::string(after["board"].GetString()), std::string(before["board"].GetString()));
    EXPECT_EQ(after["score"].GetInt(), before["score"].GetInt());
    EXPECT_EQ(after["level"].GetInt(), before["level"].GetInt());
}

TEST(PlayScreenScenario, WithoutAnOfferWallTheGoldButtonIsDisabledAndStillFollowsTheWallet) {
    Scenario app;
    REQUIRE_PLAY_SCREEN(app);
    // The desktop host has no offer wall.
    ScenarioRun run = app.run(enter(kModes[0]) + "dump\ntap btn_add_gold\ndump\n", {"--gold", "777"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const auto& dump : run.dumps) {
        const rapidjson::Value* gold = widgetOf(dump, "btn_add_gold");
        ASSERT_NE(gold, nullptr);
        EXPECT_FALSE((*gold)["enabled"].GetBool());
        EXPECT_EQ(std::string((*gold)["picture"].GetString()), "item_ico_gold_noadd.png");
        EXPECT_EQ(std::string((*gold)["text"].GetString()), " 777");
    }
    EXPECT_TRUE(hostCallsOf(run.dumps[1], "showAdsWallStatic").empty());
}

TEST(PlayScreenScenario, TheHammerIsOnlyInTheStandardModeAndTheHpIconOnlyInTheClearModes) {
    for (const ModeEntry& mode : kModes) {
        SCOPED_TRACE(mode.key);
        Scenario app;
        REQUIRE_PLAY_SCREEN(app);
        ScenarioRun run = app.run(enter(mode) + "dump\n");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const rapidjson::Value& dump = run.dumps.at(0);
        EXPECT_EQ(shown(dump, "btn_break"), mode.standard);
        EXPECT_EQ(shown(dump, "pl_target"), mode.standard);
        EXPECT_EQ(shown(dump, "img_destroy"), !mode.standard);
        EXPECT_EQ(shown(dump, "txt_destroy_num"), !mode.standard);
        EXPECT_EQ(shown(dump, "btn_undo"), true);
        // One item row in every mode: the undo and gold buttons share their centre line.
        auto middle = [&dump](const char* name) {
            const rapidjson::Value& w = *widgetOf(dump, name);
            return w["y"].GetDouble() + w["h"].GetDouble() / 2;
        };
        EXPECT_DOUBLE_EQ(middle("btn_undo"), middle("btn_add_gold"));
    }
}

TEST(PlayScreenScenario, ATouchInTheRimOfTheHammersOverlayDoesNothing) {
    Scenario app;
    REQUIRE_PLAY_SCREEN(app);
    // Bought through the item dialog; the board's bottom edge is at y 140 with the desktop's
    // banner offset of 0, the rim 5 units around it.
    ScenarioRun run = app.run(enter(kModes[0]) + "dump\ntap btn_break\nwait 0.2\ndump\n", {"--seed", "3"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    if (!shown(run.dumps.at(1), "btn_ok")) {
        FAIL() << "the item dialog has no confirm button";
    }
    Scenario fresh;
    ScenarioRun hammer = fresh.run(
        enter(kModes[0]) + "dump\ntap btn_break\nwait 0.2\ntap btn_ok\nwait 0.2\n"
                           "tap-at 36 137\ntap-at 360 863\nwait 1\ndump\ntap-cell 0 0\nwait 2\ndump\n",
        {"--seed", "3", "--gold", "100"});
    ASSERT_EQ(hammer.exitCode, 0) << hammer.err;
    ASSERT_EQ(hammer.dumps.size(), 3u);
    const rapidjson::Value& start = hammer.dumps[0]["play"];
    const rapidjson::Value& rim = hammer.dumps[1]["play"];
    const rapidjson::Value& hit = hammer.dumps[2]["play"];
    EXPECT_EQ(std::string(rim["position"].GetString()), std::string(start["position"].GetString()));
    EXPECT_EQ(rim["gold"].GetInt(), 90);
    EXPECT_NE(std::string(hit["position"].GetString()), std::string(start["position"].GetString()));
    EXPECT_EQ(hit["score"].GetInt(), start["score"].GetInt() + 10);
    EXPECT_EQ(hit["gold"].GetInt(), 90);
}

TEST(PlayScreenScenario, BackWithTheGuideOpenClosesOnlyTheGuide) {
    Scenario app;
    REQUIRE_PLAY_SCREEN(app);
    // A first game: no best score anywhere, so the guide opens on entry.
    ScenarioRun run = app.run("tap btn_classic\nwait 1.2\ndump\nkey back\ndump\nwait 3\nkey back\ndump\n");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(run.dumps.size(), 3u);
    if (!shown(run.dumps[0], "pv_guide")) {
        FAIL() << "the guide did not open on the first entry";
    }
    EXPECT_FALSE(hostCallsOf(run.dumps[0], "hideBannerStatic").empty());
    EXPECT_FALSE(shown(run.dumps[1], "pv_guide"));
    EXPECT_EQ(hostCallsOf(run.dumps[1], "showBannerStatic").size(), 1u);
    EXPECT_NE(run.dumps[1]["play"]["state"].GetInt(), 3);
    EXPECT_FALSE(shown(run.dumps[1], "pl_pause"));
    EXPECT_EQ(run.dumps[2]["play"]["state"].GetInt(), 3); // the next Back pauses
}

TEST(PlayScreenScenario, HomeAfterGameOverAndTheSameModeStartsAtLevelOne) {
    // A seeded game of the four-colour clear mode and a player sweeping the whole board, blasting
    // lone tiles, until the lost level's revive offer shows.
    const ModeEntry& mode = kModes[1];
    auto sweep = [](size_t taps) {
        std::string out;
        for (size_t i = 0; i < taps; ++i) {
            out +=
                "tap-cell " + std::to_string(i % 10) + " " + std::to_string(i / 10 % 10) + "\nwait 3\ndump\n";
        }
        return out;
    };
    const std::vector<std::string> args{"--seed", "4", "--lang", "en"};
    Scenario seeded;
    REQUIRE_PLAY_SCREEN(seeded);
    ScenarioRun first = seeded.run(enter(mode) + sweep(600), args);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    size_t offered = 0;
    while (offered < first.dumps.size() && !shown(first.dumps[offered], "btn_revive_close")) {
        ++offered;
    }
    ASSERT_LT(offered, first.dumps.size()) << "no revive offer with a close button showed";
    // The same game again (same seed, same taps) up to the offer; close it, go home, come back.
    std::string script = enter(mode) + sweep(offered + 1) +
                         "tap btn_revive_close\nwait 0.5\ndump\ntap btn_gohome\nwait 1.1\ndump\n" +
                         enter(mode) + "dump\n";
    Scenario app;
    ScenarioRun run = app.run(script, args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(run.dumps.size(), offered + 4);
    const rapidjson::Value& over = run.dumps[offered + 1];
    EXPECT_EQ(over["play"]["state"].GetInt(), 5);
    EXPECT_TRUE(shown(over, "pl_over"));
    EXPECT_TRUE(shown(over, "txt_gold_reward"));
    EXPECT_FALSE(shown(over, "btn_revive_close"));
    EXPECT_EQ(sceneOf(run.dumps[offered + 2]), "start");
    const rapidjson::Value& again = run.dumps[offered + 3]["play"];
    ASSERT_TRUE(again.IsObject());
    EXPECT_EQ(again["level"].GetInt(), 1);
    EXPECT_EQ(again["score"].GetInt(), 0);
    EXPECT_EQ(again["hp"].GetInt(), 10);
    EXPECT_FALSE(shown(run.dumps[offered + 3], "pl_over"));
}

TEST(PlayScreenScenario, TapCellHitsTheCellOnTheBoardWhereverTheBannerPutsIt) {
    const struct {
        const char* what;
        const char* config; // the online configuration the desktop host reads
    } cases[] = {{"no banner offset", "{}"}, {"a banner offset of 40", R"({"AdOffset": "40"})"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scenario app;
        REQUIRE_PLAY_SCREEN(app);
        app.writeFile("settings.json", kPlayedBefore);
        app.writeFile("online-config.json", c.config);
        const std::string into = "tap btn_classic\nwait 4\ndump\n";
        ScenarioRun look = app.run(into + "quit\n", {"--seed", "5"});
        ASSERT_EQ(look.exitCode, 0) << look.err;
        ASSERT_TRUE(look.dumps.at(0)["play"].IsObject());
        int column = 0, row = 0;
        ASSERT_TRUE(findMove(look.dumps[0]["play"]["position"].GetString(), column, row));
        app.writeFile("settings.json", kPlayedBefore); // the same new game again
        ScenarioRun played = app.run(into + "tap-cell " + std::to_string(column) + " " + std::to_string(row) +
                                         "\nwait 3\ndump\n",
                                     {"--seed", "5"});
        ASSERT_EQ(played.exitCode, 0) << played.err;
        EXPECT_GT(played.dumps.at(1)["play"]["score"].GetInt(), 0) << "the tap missed the group";
    }
}

TEST(PlayScreenScenario, TheFirstLevelsBannerWaitsForTheFirstEntrysGuideToClose) {
    Scenario app;
    REQUIRE_PLAY_SCREEN(app);
    // A first game: the guide opens on entry and stays up while the player reads it.
    ScenarioRun run = app.run("tap btn_classic\nwait 4\ndump\nkey back\nwait 1\ndump\nwait 2.5\ndump\n",
                              {"--lang", "en"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(run.dumps.size(), 3u);
    if (!shown(run.dumps[0], "pv_guide")) {
        FAIL() << "the guide did not open on the first entry";
    }
    EXPECT_FALSE(shown(run.dumps[0], "pl_next"));
    EXPECT_EQ(std::string(run.dumps[0]["play"]["board"].GetString()).find_first_not_of("-1,"),
              std::string::npos)
        << "the board came in under the guide";
    // Closed: the banner slides in with level 1 and its target, then the board enters.
    EXPECT_FALSE(shown(run.dumps[1], "pv_guide"));
    const rapidjson::Value* banner = shownWidget(run.dumps[1], "pl_next");
    ASSERT_NE(banner, nullptr) << "no level banner after the guide closed";
    EXPECT_DOUBLE_EQ((*banner)["x"].GetDouble(), 0);
    EXPECT_EQ(textOf(run.dumps[1], "next_level_num"), "1");
    EXPECT_EQ(run.dumps[2]["play"]["state"].GetInt(), 2);
}
