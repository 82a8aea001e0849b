// The ranking screen through the headless driver, opened from the play screen's pause panel,
// against a ranking service on 127.0.0.1: the new player's name and rename, the rows as shown
// (medals, long and Chinese names), and rows that came after the player had left.
#include "LoopbackPeer.h"
#include "Scenario.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr uint32_t kMask = 0x5A3C96E1u;
constexpr int32_t kPlayer = 1000;

// A small ranking service: one id for the device, renames kept, the table's rows with the
// player's row carrying the current name, and an optional delay before each table answer.
class Service {
public:
    peer::Reply operator()(const peer::Request& r) {
        std::unique_lock<std::mutex> lock(m_mutex);
        switch (r.cmdId) {
        case 1: {
            peer::Bytes b;
            peer::putInt(b, kPlayer);
            return peer::Reply::frame(1, b);
        }
        case 2:
            m_name = r.textAt(56, 32);
            ++renames;
            return peer::Reply::frame(2, peer::Bytes{0});
        case 3: {
            size_t n = r.body.size() > 56 ? (r.body.size() - 56) / 24 : 0;
            return peer::Reply::frame(3, peer::Bytes(n, 0));
        }
        case 12: {
            const int answer = ++tables;
            const int delay = delayMs;
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            lock.lock();
            peer::Bytes b;
            auto add = [&b](const peer::Bytes& row) { b.insert(b.end(), row.begin(), row.end()); };
            add(peer::rankRow(11, 90000, "abcdefghijkl", 1)); // 12 bytes
            add(peer::rankRow(12, 80000, "张三李四王五", 2));
            add(peer::rankRow(13, 70000, "a张三李四", 3)); // 13 bytes: "a张三" fits in 9
            add(peer::rankRow(14, 0, "nobody", 0));        // not ranked
            add(peer::rankRow(15, 600, "Kai", 17));
            add(peer::rankRow(kPlayer, 100 * answer, m_name, 18));
            return peer::Reply::frame(12, b);
        }
        default:
            return peer::Reply::close();
        }
    }
    std::string name() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_name;
    }

    // Set by the test before the app runs, read by the peer's thread (the app's connections give
    // no ordering the race detector can see, hence atomics).
    std::atomic<int> delayMs{0};
    std::atomic<int> renames{0};
    std::atomic<int> tables{0};

private:
    std::mutex m_mutex;
    std::string m_name;
};

struct Online {
    std::shared_ptr<Service> service = std::make_shared<Service>();
    peer::LoopbackPeer peer{kMask, [s = service](const peer::Request& r) { return (*s)(r); }};
    [[nodiscard]] std::vector<std::string> env() const {
        return {"TAPFOLD_RANK_HOST=127.0.0.1", "TAPFOLD_RANK_PORT=" + std::to_string(peer.port()),
                "TAPFOLD_RANK_MASK=" + std::to_string(kMask)};
    }
};

// The play screen's pause panel leads to the ranking; without it there is no way there.
bool rankingReachable(const Online& online) {
    Scenario probe;
    probe.writeFile("settings.json", kPlayedBefore);
    ScenarioRun run = probe.run("tap btn_classic\nwait 2\ndump\n", {}, online.env());
    if (run.exitCode != 0 || run.dumps.empty()) {
        return false;
    }
    const rapidjson::Value* pause = shownWidget(run.dumps[0], "btn_pause");
    return pause != nullptr && (*pause)["w"].GetDouble() > 0;
}

struct ShownRow {
    int position;
    std::string name;
    int score;
    std::string medal;
    bool own;
};

std::vector<ShownRow> rowsOf(const rapidjson::Value& dump) {
    std::vector<ShownRow> out;
    if (!dump["rows"].IsArray()) {
        return out;
    }
    for (const auto& r : dump["rows"].GetArray()) {
        out.push_back({r["position"].GetInt(), r["name"].GetString(), r["score"].GetInt(),
                       r["medal"].IsString() ? r["medal"].GetString() : "", r["own"].GetBool()});
    }
    return out;
}

} // namespace

TEST(RankScreenScenario, ANewPlayerSeesTheRowsAndRenamesOnce) {
    Online online;
    if (!rankingReachable(online)) {
        FAIL() << "the play screen gives no way to the ranking";
    }
    Scenario app;
    app.writeFile("settings.json", kPlayedBefore);
    ScenarioRun first = app.run(kOpenRanking + "sleep 1\ndump\ntap btn_modifyName\nwait 0.3\ntype Ann Lee\n"
                                               "tap btn_sure\nsleep 1\ndump\nquit\n",
                                {"--lang", "en"}, online.env());
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ASSERT_EQ(first.dumps.size(), 2u);
    const rapidjson::Value& table = first.dumps[0];
    EXPECT_EQ(scenesOf(table), (std::vector<std::string>{"rank", "play"}));
    EXPECT_EQ(textOf(table, "lab_myName"), "----");
    EXPECT_NE(shownWidget(table, "btn_modifyName"), nullptr);

    const std::vector<ShownRow> expected = {
        {1, "abcdefghi...", 90000, "ranklist/no1.png", false},
        {2, "张三李...", 80000, "ranklist/no2.png", false},
        {3, "a张三...", 70000, "ranklist/no3.png", false},
        {17, "Kai", 600, "", false},
        {18, "----", 100, "", true},
    };
    std::vector<ShownRow> rows = rowsOf(table);
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].position, expected[i].position);
        EXPECT_EQ(rows[i].name, expected[i].name);
        EXPECT_EQ(rows[i].score, expected[i].score);
        EXPECT_EQ(rows[i].medal, expected[i].medal);
        EXPECT_EQ(rows[i].own, expected[i].own);
    }
    EXPECT_EQ(textOf(table, "lab_myRank"), "18");
    EXPECT_EQ(textOf(table, "lab_myScore"), "100");

    // The service took the name: the button is gone, the labels show it.
    const rapidjson::Value& renamed = first.dumps[1];
    EXPECT_EQ(online.service->name(), "Ann Lee");
    EXPECT_EQ(widgetOf(renamed, "btn_modifyName"), nullptr);
    EXPECT_EQ(textOf(renamed, "lab_myName"), "Ann Lee");
    EXPECT_EQ(rowsOf(renamed).at(4).name, "Ann Lee");

    // The next launch knows the name: no rename any more.
    ScenarioRun second = app.run(kOpenRanking + "sleep 1\ndump\n", {"--lang", "en"}, online.env());
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(widgetOf(second.dumps.at(0), "btn_modifyName"), nullptr);
    EXPECT_EQ(textOf(second.dumps.at(0), "lab_myName"), "Ann Lee");
}

TEST(RankScreenScenario, RowsThatCameAfterLeavingAreShownAtOnceOnTheNextVisit) {
    Online online;
    if (!rankingReachable(online)) {
        FAIL() << "the play screen gives no way to the ranking";
    }
    online.service->delayMs = 1500; // every table answer takes 1.5 s of real time
    Scenario app;
    app.writeFile("settings.json", kPlayedBefore);
    ScenarioRun run = app.run(kOpenRanking + "dump\nkey back\nwait 1\ndump\nsleep 2.5\n"
                                             "tap btn_ranklist\nwait 1.5\ndump\n",
                              {"--lang", "zh"}, online.env());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(run.dumps.size(), 3u);
    EXPECT_TRUE(rowsOf(run.dumps[0]).empty()); // still loading
    EXPECT_EQ(sceneOf(run.dumps[1]), "play");
    // The second visit draws the first visit's answer (its own is still 1.5 s away).
    EXPECT_EQ(sceneOf(run.dumps[2]), "rank");
    std::vector<ShownRow> rows = rowsOf(run.dumps[2]);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_TRUE(rows[4].own);
    EXPECT_EQ(rows[4].score, 100);
}
