// The play screen's overlays in the whole app, through the scripted driver: the guide on the first
// entry, the item dialog and the revive offer. They skip while the app has no start or play screen.
#include "Scenario.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Centre of a widget, for tap-at ("" when the dump has no such widget).
[[nodiscard]] std::string centreOf(const rapidjson::Value& dump, const char* name) {
    const rapidjson::Value* w = widgetOf(dump, name);
    if (w == nullptr) {
        return "";
    }
    const double x = (*w)["x"].GetDouble() + (*w)["w"].GetDouble() / 2;
    const double y = (*w)["y"].GetDouble() + (*w)["h"].GetDouble() / 2;
    return std::to_string(static_cast<int>(x)) + " " + std::to_string(static_cast<int>(y));
}

constexpr const char* kSeed = "7";
constexpr const char* kStarButtons[] = {"btn_star_b", "btn_star_g", "btn_star_p", "btn_star_r", "btn_star_y"};

// The standard mode from the start screen of a fresh install, a look at what its first entry shows.
struct FirstEntry {
    int pages = 0; // pages of the guide shown on entry
    std::string firstPage;
    int firstTileColour = -1;    // of the tile in cell (0, 0)
    std::string otherColourStar; // centre of a colour button of another colour
};

// Skips (false) while the app has no start-screen mode button or no play screen yet.
bool probe(const char* lang, FirstEntry& out) {
    Scenario app;
    ScenarioRun run = app.run("dump\n", {"--lang", lang});
    if (run.exitCode != 0 || run.dumps.empty() || !shown(run.dumps[0], "btn_classic")) {
        return false;
    }
    // The level starts once the guide is closed (Back closes it at once).
    run = app.run("tap btn_classic\nwait 5\ndump\nkey back\nwait 3\ndump\n", {"--lang", lang, "--seed", kSeed});
    if (run.exitCode != 0 || run.dumps.size() < 2 || run.dumps[1]["play"].IsNull()) {
        return false;
    }
    const rapidjson::Value& dump = run.dumps[0];
    for (int i = 1; shown(dump, ("guide_page_" + std::to_string(i)).c_str()); ++i) {
        out.pages = i;
    }
    if (const rapidjson::Value* page = widgetOf(dump, "guide_page_1")) {
        out.firstPage = (*page)["picture"].IsString() ? (*page)["picture"].GetString() : "";
    }
    const std::string board = run.dumps[1]["play"]["board"].GetString();
    out.firstTileColour = std::stoi(board.substr(0, board.find(',')));
    if (out.firstTileColour >= 0 && out.firstTileColour < 5) {
        out.otherColourStar = centreOf(run.dumps[1], kStarButtons[(out.firstTileColour + 1) % 5]);
    }
    return true;
}

[[nodiscard]] std::string tapThroughGuide(int pages) {
    std::string script;
    for (int i = 0; i < pages; ++i) {
        script += "tap-at 360 640\nwait 0.5\n";
    }
    return script;
}

TEST(OverlaysScenario, TheGuideOfTheSystemLanguagePagesByTapsAndClosesOnce) {
    for (const char* lang : {"en", "zh"}) {
        SCOPED_TRACE(lang);
        FirstEntry entry;
        if (!probe(lang, entry)) {
            FAIL() << "the app did not reach the play screen from the start screen";
        }
        if (entry.pages == 0) {
            GTEST_SKIP() << "the build has no guide pictures yet";
        }
        EXPECT_EQ(entry.firstPage, std::string("res-animal/") + lang + "/guide_standard/1.jpg");

        // Without a best score the guide opens on every entry; the last page's tap closes it.
        std::string script = "tap btn_classic\nwait 2\ndump\n" + tapThroughGuide(entry.pages - 1) + "dump\n" +
                             tapThroughGuide(1) + "dump\ntap-at 360 1250\nwait 0.5\ndump\n";
        Scenario app;
        ScenarioRun run = app.run(script, {"--lang", lang});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        ASSERT_EQ(run.dumps.size(), 4u);
        EXPECT_TRUE(shown(run.dumps[1], "guide_page_1")) << "still up on the last page";
        EXPECT_FALSE(shown(run.dumps[2], "guide_page_1"));
        // The close callback brings the banner back once, and the game is played, not paused.
        EXPECT_EQ(hostCallsOf(run.dumps[1], "showBannerStatic").size(), 0u);
        EXPECT_EQ(hostCallsOf(run.dumps[2], "showBannerStatic").size(), 1u);
        EXPECT_EQ(run.dumps[2]["play"]["state"].GetInt(), 1); // the level's banner starts only now
        EXPECT_EQ(hostCallsOf(run.dumps[3], "showBannerStatic").size(), 0u) << "a later tap closes nothing";
    }
}

TEST(OverlaysScenario, TheItemDialogShowsTheNextPriceCancelChangesNothingAndBackClosesIt) {
    FirstEntry entry;
    if (!probe("en", entry) || entry.otherColourStar.empty()) {
        FAIL() << "the app did not reach the play screen from the start screen";
    }
    // The same seed gives the probe's board: the first tile takes the next colour.
    const std::string script = "tap btn_classic\nwait 2\n" + tapThroughGuide(entry.pages) +
                               "wait 3\n"
                               "tap btn_magiccolor\nwait 0.2\ndump\n"
                               "tap btn_cancel\nwait 0.2\ndump\n"
                               "tap btn_magiccolor\nwait 0.2\ndump\n"
                               "tap btn_ok\nwait 0.2\ntap-cell 0 0\nwait 0.3\n"
                               "tap-at " +
                               entry.otherColourStar +
                               "\nwait 0.5\ndump\n"
                               "tap btn_magiccolor\nwait 0.2\ndump\n"
                               "key back\nwait 0.2\ndump\n";
    Scenario app;
    ScenarioRun run = app.run(script, {"--lang", "en", "--gold", "500", "--seed", kSeed});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(run.dumps.size(), 6u);
    const auto& opened = run.dumps[0];
    EXPECT_TRUE(shown(opened, "pl_item_root"));
    EXPECT_EQ(textOf(opened, "txt_item_title"), "Change Color");
    EXPECT_EQ(textOf(opened, "txt_item_price"), "Price 20 Gold");
    EXPECT_EQ(textOf(opened, "txt_user_gold"), "500");
    EXPECT_FALSE(shown(opened, "txt_item_memo")) << "the desktop host has no offer wall";

    const auto& cancelled = run.dumps[1];
    EXPECT_FALSE(shown(cancelled, "pl_item_root"));
    EXPECT_EQ(cancelled["gold"].GetInt(), 500);
    EXPECT_STREQ(cancelled["play"]["board"].GetString(), opened["play"]["board"].GetString());
    EXPECT_EQ(textOf(run.dumps[2], "txt_item_price"), "Price 20 Gold");

    const auto& bought = run.dumps[3];
    EXPECT_EQ(bought["gold"].GetInt(), 480);
    const std::string board = bought["play"]["board"].GetString();
    EXPECT_EQ(std::stoi(board.substr(0, board.find(','))), (entry.firstTileColour + 1) % 5);
    EXPECT_EQ(textOf(run.dumps[4], "txt_item_price"), "Price 40 Gold");
    EXPECT_EQ(textOf(run.dumps[4], "txt_user_gold"), "480");

    const auto& backed = run.dumps[5];
    EXPECT_FALSE(shown(backed, "pl_item_root"));
    EXPECT_EQ(backed["play"]["state"].GetInt(), 2) << "Back closed the dialog and did not pause";
    EXPECT_EQ(backed["gold"].GetInt(), 480);
}

} // namespace

namespace {

// A pair of colour 0 in column 0 and ten lone tiles in column 1: the tap on the pair scores 20
// and leaves a dead board, far below the target of level 1.
std::string lostBoard() {
    std::string out;
    for (int cell = 0; cell < 100; ++cell) {
        const int column = cell / 10, row = cell % 10;
        const int colour = column == 0 ? (row < 2 ? 0 : -1) : column == 1 ? 1 + row % 2 : -1;
        out += (cell > 0 ? "," : "") + std::to_string(colour);
    }
    return out;
}

// The save file's frame: the payload's length (4 bytes, little-endian), the payload, "over".
std::string saveFrame(const std::string& payload) {
    std::string out;
    const auto n = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((n >> (8 * i)) & 0xFF);
    }
    return out + payload + "over";
}

TEST(OverlaysScenario, TheReviveOfferPaysOnRefusesWithoutGoldClosesToGameOverAndHoldsTheBoard) {
    FirstEntry entry;
    if (!probe("en", entry) || entry.otherColourStar.empty()) {
        FAIL() << "the app did not reach the play screen from the start screen";
    }
    // A new game of the standard mode is saved when its level is set up; its board is then
    // replaced by one that the next tap loses, and the next launch resumes it (still without a
    // best score, so behind the guide).
    const std::string opening = "tap btn_classic\nwait 2\n" + tapThroughGuide(entry.pages) + "wait 3\n";
    const std::string lost =
        opening + "tap-cell 0 0\nwait 20\ndump\ntap-at 5 5\ntap-at 360 1270\nwait 0.5\ndump\n";
    const std::string board = lostBoard();
    const std::string save = saveFrame("{\"SavePositionPre\":\"" + board + "\",\"SavePosition\":\"" + board +
                                       "\",\"SaveScore\":0,\"SaveScorePre\":0,\"SaveHP\":0,\"SaveHPPre\":0}");

    struct Case {
        const char* gold;
        const char* button;
        int state, level, goldAfter;
        const char* toast;
        bool gameOverPanel;
    } cases[] = {
        {"500", "btn_revive_pay", 2, 2, 400, nullptr, false},
        // Refused: the level stays at its end; only pause and home are of use.
        {"50", "btn_revive_pay", 2, 1, 50, "Not Gold Enough", false},
        {"500", "btn_revive_close", 5, 0, 500, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.button) + " with " + c.gold);
        Scenario app;
        ScenarioRun first = app.run(opening + "quit\n", {"--lang", "en", "--seed", kSeed});
        ASSERT_EQ(first.exitCode, 0) << first.err;
        ASSERT_FALSE(app.readFile("standard.data").empty());
        app.writeFile("standard.data", save);
        ScenarioRun run =
            app.run(lost + "tap " + c.button + "\nwait 4\ndump\n", {"--lang", "en", "--gold", c.gold});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        ASSERT_EQ(run.dumps.size(), 3u);
        const auto& offered = run.dumps[0];
        ASSERT_TRUE(shown(offered, "pl_revive_frame")) << "level 1 was not lost";
        EXPECT_EQ(offered["play"]["state"].GetInt(), 4);
        EXPECT_EQ(textOf(offered, "num_revive_level"), "2");
        // Touches outside the frame reach nothing.
        const auto& touched = run.dumps[1];
        EXPECT_TRUE(shown(touched, "pl_revive_frame"));
        EXPECT_STREQ(touched["play"]["board"].GetString(), offered["play"]["board"].GetString());
        EXPECT_EQ(touched["play"]["state"].GetInt(), 4);

        const auto& after = run.dumps[2];
        EXPECT_FALSE(shown(after, "pl_revive_frame"));
        EXPECT_EQ(after["play"]["state"].GetInt(), c.state);
        EXPECT_EQ(after["play"]["level"].GetInt(), c.level);
        EXPECT_EQ(after["gold"].GetInt(), c.goldAfter);
        EXPECT_EQ(shown(after, "pl_over"), c.gameOverPanel);
        const auto toasts = toastsOf(after);
        EXPECT_EQ(toasts.size(), c.toast != nullptr ? 1u : 0u);
        if (c.toast != nullptr && !toasts.empty()) {
            EXPECT_EQ(toasts[0], c.toast);
        }
    }
}

} // namespace
