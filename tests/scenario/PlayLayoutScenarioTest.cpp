// The play screen's top area as the player sees it, with the shipped pictures and fonts: in
// every mode and both languages each number and button is whole, on the screen and uncovered.
#include "Scenario.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
struct Box {
    std::string name;
    double x, y, w, h;
    [[nodiscard]] bool overlaps(const Box& o) const {
        return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h;
    }
    [[nodiscard]] bool contains(const Box& o) const {
        return x <= o.x && o.x + o.w <= x + w && y <= o.y && o.y + o.h <= y + h;
    }
};

constexpr double kBoardTop = 140 + 10 * 72; // the board's origin plus ten cells
constexpr double kScreenWidth = 720;
constexpr double kScreenHeight = 1280;

// Every shown widget with an area above the board, but the screen's root.
std::vector<Box> topArea(const rapidjson::Value& dump) {
    std::vector<Box> out;
    for (const auto& w : dump["widgets"].GetArray()) {
        Box b{w["name"].GetString(), w["x"].GetDouble(), w["y"].GetDouble(), w["w"].GetDouble(),
              w["h"].GetDouble()};
        if (!w["visible"].GetBool() || b.w <= 0 || b.h <= 0 || b.y < kBoardTop || b.name == "root" ||
            b.name.rfind("host_", 0) == 0) {
            continue;
        }
        out.push_back(b);
    }
    return out;
}
} // namespace

TEST(PlayLayoutScenario, NoTwoWidgetsOfTheTopAreaOverlapInAnyModeOrLanguage) {
    const struct {
        const char* mode;
        const char* script;
    } modes[] = {{"standard", "tap btn_classic\n"},
                 {"clear4c", "tap btn_clear\ntap btn_4cmode\n"},
                 {"clear3c", "tap btn_clear\ntap btn_3cmode\n"},
                 {"clearInc", "tap btn_clear\ntap btn_incmode\n"}};
    for (const auto& m : modes) {
        for (const char* lang : {"zh", "en"}) {
            SCOPED_TRACE(std::string(m.mode) + " " + lang);
            Scenario app;
            app.writeFile("settings.json", kPlayedBefore); // no guide over the screen
            // A five-digit wallet: the widest gold text a player commonly has.
            ScenarioRun run = app.run(std::string(m.script) + "wait 5\ndump\n", {"--lang", lang, "--gold", "99999"});
            ASSERT_EQ(run.exitCode, 0) << run.err;
            ASSERT_EQ(run.dumps.size(), 1u);
            ASSERT_EQ(sceneOf(run.dumps[0]), "play");
            const std::vector<Box> boxes = topArea(run.dumps[0]);
            ASSERT_GT(boxes.size(), 10u);
            for (size_t i = 0; i < boxes.size(); ++i) {
                const Box& a = boxes[i];
                EXPECT_TRUE(a.x >= 0 && a.y >= 0 && a.x + a.w <= kScreenWidth && a.y + a.h <= kScreenHeight)
                    << a.name << " leaves the screen";
                for (size_t k = i + 1; k < boxes.size(); ++k) {
                    const Box& b = boxes[k];
                    // A label on its panel, a button in its row: a panel holds what it contains.
                    const bool onItsPanel = (a.name.rfind("pl_", 0) == 0 && a.contains(b)) ||
                                            (b.name.rfind("pl_", 0) == 0 && b.contains(a));
                    EXPECT_FALSE(a.overlaps(b) && !onItsPanel) << a.name << " and " << b.name << " overlap";
                }
            }
        }
    }
}
