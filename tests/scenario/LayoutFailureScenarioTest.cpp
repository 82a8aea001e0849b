// A screen whose layout file cannot be loaded ends the program with the file and the reason on
// standard error and a non-zero status, instead of a blank screen and a clean exit.
#include "LayoutFailure.h"
#include "Scenario.h"

#include <gtest/gtest.h>

TEST(LayoutFailureScenario, ADamagedOrMissingLayoutEndsTheRunNamingTheFileAndWhy) {
    const struct {
        const char* file;
        const char* text; // nullptr: the file is missing
        const char* script;
        const char* why;
    } cases[] = {
        {"StartLayer.json", "{\"root\": {\"type\": \"Layout\",", "dump\n", "StartLayer.json: not a layout file"},
        {"StartLayer.json", nullptr, "dump\n", "StartLayer.json: layout file not found"},
        {"MainLayer.json", "[]", "tap btn_classic\nwait 2\ndump\n", "MainLayer.json: not a layout file: no \"root\""},
        {"RankLayer.json", "{\"root\": {\"type\": \"Spaceship\"}}", "tap btn_classic\nwait 4\ntap btn_pause\n"
                                                                    "wait 1\ntap btn_ranklist\nwait 1.5\ndump\n",
         "RankLayer.json: not a layout file: the root widget cannot be built"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.text ? "" : " missing"));
        LayoutOverride assets(c.file, c.text);
        ASSERT_TRUE(assets.ok()) << assets.error();
        Scenario app;
        app.writeFile("settings.json", kPlayedBefore);
        ScenarioRun run = app.run(c.script, {"--lang", "en"}, {"TAPFOLD_ASSET_DIR=" + assets.root()});
        EXPECT_EQ(run.exitCode, 4) << run.err;
        EXPECT_NE(run.err.find(std::string("tapfold: ") + c.why), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("cannot act"), std::string::npos) << run.err;
        EXPECT_TRUE(run.dumps.empty()) << "a step ran after the screen failed";
    }
}
