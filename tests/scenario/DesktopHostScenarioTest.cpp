// The desktop host as the program uses it: device id, analytics file, online configuration.
#include "Scenario.h"

#include <gtest/gtest.h>

namespace {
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
    app.writeFile("device-id", "not-an-id\n");
    ASSERT_EQ(app.run("dump\n").exitCode, 0);
    EXPECT_EQ(deviceIdOf(app).size(), 32u);
    EXPECT_NE(deviceIdOf(app), "not-an-id");
}

TEST(DesktopHostScenario, EveryAnalyticsEventIsOneJsonLineOfEventsFile) {
    Scenario app;
    // The very first launch reports no day; a launch on a later day reports the two gold figures.
    ASSERT_EQ(app.run("dump\n").exitCode, 0);
    std::string settings = app.readFile("settings.json");
    const std::string key = "\"Stat_LastDay\":{\"i\":";
    size_t at = settings.find(key);
    ASSERT_NE(at, std::string::npos) << settings;
    size_t end = settings.find('}', at);
    settings.replace(at + key.size(), end - at - key.size(), "86400");
    app.writeFile("settings.json", settings);
    ScenarioRun run = app.run("dump\n");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<rapidjson::Document> lines = jsonLines(app.readFile("events.jsonl"));
    ASSERT_FALSE(lines.empty());
    size_t onEvents = hostCallsOf(run.dumps.at(0), "onEvent").size() +
                      hostCallsOf(run.dumps.at(0), "onEventDuration").size();
    EXPECT_EQ(lines.size(), onEvents);
    bool sawGetGold = false;
    for (const auto& line : lines) {
        ASSERT_TRUE(line.HasMember("time") && line["time"].IsString());
        ASSERT_TRUE(line.HasMember("event") && line["event"].IsString());
        ASSERT_TRUE(line.HasMember("label") && line["label"].IsString());
        sawGetGold = sawGetGold || std::string(line["event"].GetString()) == "getgold_day";
    }
    EXPECT_TRUE(sawGetGold);
}

TEST(DesktopHostScenario, DamagedOnlineConfigurationGivesTheDefaultsAfterOneLogLine) {
    // tap-cell reads the banner offset from the online configuration, twice here.
    Scenario app;
    app.writeFile("online-config.json", R"({"AdOffset": "40", "ShareUrl": "https://mine.exa)");
    ScenarioRun run = app.run("tap-cell 0 0\ntap-cell 1 1\n");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    size_t damaged = 0;
    for (size_t at = run.log.find("is damaged"); at != std::string::npos; at = run.log.find("is damaged", at + 1)) {
        ++damaged;
    }
    EXPECT_EQ(damaged, 1u) << run.log;
}
