// The ranking screen against a running tapfold-rankd: other players made with tapfold-rank, the
// game's own best score uploaded as a game over does, then the table, the cut names, the medals
// and the one-time rename as the player sees them.
#include "Scenario.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Handed to posix_spawn as the child's environment, so the service and the tool inherit the
// variables of the test process.
extern char** environ;

namespace {

// The path is fixed when the test is built. An empty result is the signal on which both tests skip
// themselves before they start anything.
std::string rankdPath() {
#ifdef TAPFOLD_RANKD_PATH
    return TAPFOLD_RANKD_PATH;
#else
    return ""; // a build without the service
#endif
}

// A file that cannot be opened gives an empty string instead of an error. The wait for the
// service's port relies on this, since it treats a log without the marker as "not ready yet".
std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Starts argv with standard output and error going to outFile; the child's pid, or -1.
pid_t spawnTo(const std::vector<std::string>& argv, const std::string& outFile) {
    // These pointers refer to the strings inside argv, so argv has to stay alive and unchanged
    // until the spawn call returns. The const_cast is there because posix_spawn takes pointers to
    // non-const char.
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    // posix_spawn finds the end of the argument list by this null pointer.
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_TRUNC makes the file hold the output of the latest run only, so several commands can share
    // one output file as long as each is read before the next starts.
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The actions run in the order they were added. Descriptor 1 must already be the file here, or
    // errors would go to the test's own standard output.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // The program is taken as a path, without a search through PATH. Failure comes back as the
    // return value, and pid is only used when that is 0.
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Runs a program to its end; its output, "" when it failed.
std::string runTool(const std::vector<std::string>& argv, const std::string& outFile) {
    pid_t pid = spawnTo(argv, outFile);
    int status = 0;
    // The pid is checked first because waitpid with -1 would wait for any child, such as a running
    // service. A program ended by a signal counts as failed, just like a non-zero exit status. One
    // that succeeds silently also gives "", so callers that test for empty need a command that
    // prints something.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "";
    }
    return readAll(outFile);
}

// A tapfold-rankd on a free port of 127.0.0.1 with its own SQLite file, stopped at the end.
class RankService {
public:
    // File names are appended to dir directly, so it must end with a slash. The constructor blocks
    // until the port is known or the time runs out, and failure shows only as port() being 0,
    // which callers have to check.
    explicit RankService(const std::string& dir) : m_log(dir + "rankd.log") {
        m_pid =
            spawnTo({rankdPath(), "--listen", "127.0.0.1:0", "--store", "sqlite:" + dir + "rank.db"}, m_log);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        const std::string marker = "listening on 127.0.0.1:";
        while (m_pid > 0 && m_port == 0 && std::chrono::steady_clock::now() < until) {
            std::string log = readAll(m_log);
            size_t at = log.find(marker);
            if (at != std::string::npos) {
                m_port = std::atoi(log.c_str() + at + marker.size());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~RankService() {
        if (m_pid > 0) {
            // Waiting after the signal reaps the child and ensures the process has ended before
            // the destructor returns, so a later service never overlaps with this one.
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    // A copy would hold the same pid, and the second destructor would signal and wait for a
    // process that has already been reaped.
    RankService(const RankService&) = delete;
    RankService& operator=(const RankService&) = delete;

    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] std::vector<std::string> env() const {
        return {"TAPFOLD_RANK_HOST=127.0.0.1", "TAPFOLD_RANK_PORT=" + std::to_string(m_port)};
    }
    // tapfold-rank against this service.
    [[nodiscard]] std::string tool(std::vector<std::string> args, const std::string& outFile) const {
        // args is a by-value copy, so the program and port can go in front: {"create", "other-1"}
        // becomes the tool's path, --port, the number, create, other-1.
        args.insert(args.begin(), {TAPFOLD_RANK_TOOL, "--port", std::to_string(m_port)});
        return runTool(args, outFile);
    }
    // Another player: registered, named, with a best score in the standard mode.
    bool addPlayer(const std::string& device, const std::string& name, int score,
                   const std::string& work) const {
        std::string created = tool({"create", device}, work + "tool.out");
        size_t at = created.find("\"user_id\":");
        if (at == std::string::npos) {
            return false;
        }
        // The 10 skips the length of the "user_id": key with its quotes and colon. atoi stops at
        // the first character after the digits, so the id comes out clean for the next commands.
        const std::string id = std::to_string(std::atoi(created.c_str() + at + 10));
        // The score is set only if the rename succeeded, and either empty output makes the whole
        // call false.
        return !tool({"rename", device, id, name}, work + "tool.out").empty() &&
               !tool({"set", device, id, "7_0_0_rank", std::to_string(score), "1"}, work + "tool.out")
                    .empty();
    }

private:
    std::string m_log;
    pid_t m_pid = -1;
    int m_port = 0;
};

} // namespace

TEST(RankServiceScenario, TheTableAroundTheNewPlayerAndTheirOneRename) {
    if (rankdPath().empty()) {
        GTEST_SKIP() << "no tapfold-rankd in this build";
    }
    Scenario app;
    // Declared after app, so it is destroyed first and the service stops while app still exists.
    RankService service(app.dir());
    ASSERT_NE(service.port(), 0) << readAll(app.dir() + "rankd.log");
    const std::string work = app.dir();
    struct Other {
        const char* device;
        const char* name;
        int score;
    };
    const Other others[] = {
        {"other-1", "abcdefghijkl", 9000}, // 12 bytes
        {"other-2", "张三李四王五", 8000},
        {"other-3", "a张三李四", 7000}, // 13 bytes: "a张三" is what fits in 9
        {"other-4", "Kai", 600},
        {"other-5", "Zoe", 400},
    };
    for (const Other& o : others) {
        ASSERT_TRUE(service.addPlayer(o.device, o.name, o.score, work)) << o.name;
    }

    // The first launch registers the device; the player's best score goes up as a game over's.
    app.writeFile("settings.json", kPlayedBefore);
    ScenarioRun first = app.run("sleep 1\nquit\n", {}, service.env());
    ASSERT_EQ(first.exitCode, 0) << first.err;
    std::string device = app.readFile("device-id");
    // The id is passed on as a command argument and must match exactly, so line endings from the
    // file are removed.
    while (!device.empty() && (device.back() == '\n' || device.back() == '\r')) {
        device.pop_back();
    }
    ASSERT_FALSE(device.empty());
    std::string best =
        service.tool({"--dir", app.dir(), "--device", device, "best", "0", "500"}, work + "tool.out");
    ASSERT_NE(best.find("\"code\":0"), std::string::npos) << best;

    ScenarioRun run = app.run(kOpenRanking + "sleep 1\ndump\ntap btn_modifyName\nwait 0.3\ntype 小明同学\n"
                                             "tap btn_sure\nsleep 0.5\ndump\n",
                              {"--lang", "zh"}, service.env());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(run.dumps.size(), 2u);
    const rapidjson::Value& table = run.dumps[0];
    EXPECT_EQ(textOf(table, "lab_myName"), "----");
    EXPECT_TRUE(shown(table, "btn_modifyName"));
    struct Row {
        int position;
        const char* name;
        int score;
        const char* medal;
        bool own;
    };
    // The player's 500 falls between 600 and 400, hence position 5. Names are cut by UTF-8 bytes:
    // three Chinese characters fill 9 exactly, while "a张三" takes 7 and a further character would
    // need 10.
    const Row expected[] = {
        {1, "abcdefghi...", 9000, "ranklist/no1.png", false},
        {2, "张三李...", 8000, "ranklist/no2.png", false},
        {3, "a张三...", 7000, "ranklist/no3.png", false},
        {4, "Kai", 600, nullptr, false},
        {5, "----", 500, nullptr, true},
        {6, "Zoe", 400, nullptr, false},
    };
    ASSERT_TRUE(table["rows"].IsArray());
    // The sizes must agree before the loop, which indexes both lists with the same i.
    ASSERT_EQ(table["rows"].Size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const rapidjson::Value& r = table["rows"][static_cast<rapidjson::SizeType>(i)];
        EXPECT_EQ(r["position"].GetInt(), expected[i].position);
        EXPECT_EQ(std::string(r["name"].GetString()), expected[i].name);
        EXPECT_EQ(r["score"].GetInt(), expected[i].score);
        EXPECT_EQ(r["medal"].IsNull(), expected[i].medal == nullptr);
        if (expected[i].medal != nullptr) {
            EXPECT_EQ(std::string(r["medal"].GetString()), expected[i].medal);
        }
        EXPECT_EQ(r["own"].GetBool(), expected[i].own);
    }
    EXPECT_EQ(textOf(table, "lab_myRank"), "5");
    EXPECT_EQ(textOf(table, "lab_myScore"), "500");

    // The service took the name: the button has gone; the 12-byte name shows shortened.
    const rapidjson::Value& renamed = run.dumps[1];
    EXPECT_EQ(widgetOf(renamed, "btn_modifyName"), nullptr);
    EXPECT_EQ(textOf(renamed, "lab_myName"), "小明同...");
    // The label shows a cut name, so the full one is checked in the service's own answer.
    std::string around =
        service.tool({"--dir", app.dir(), "--device", device, "ranking", "0"}, work + "tool.out");
    EXPECT_NE(around.find("小明同学"), std::string::npos) << around;
}

TEST(RankServiceScenario, AServiceThatLostThePlayerGetsThemBackUnderANewIdWithTheirBestAndName) {
    if (rankdPath().empty()) {
        GTEST_SKIP() << "no tapfold-rankd in this build";
    }
    Scenario app;
    const std::string work = app.dir();
    std::string device;
    int lostId = 0;
    {
        // The inner block ends this service's life before the second one starts; device and lostId
        // are declared outside because they are needed afterwards.
        RankService before(app.dir());
        ASSERT_NE(before.port(), 0) << readAll(app.dir() + "rankd.log");
        app.writeFile("settings.json", kPlayedBefore);
        ASSERT_EQ(app.run("sleep 1\nquit\n", {}, before.env()).exitCode, 0);
        device = app.readFile("device-id");
        while (!device.empty() && (device.back() == '\n' || device.back() == '\r')) {
            device.pop_back();
        }
        std::string best =
            before.tool({"--dir", app.dir(), "--device", device, "best", "0", "500"}, work + "tool.out");
        ASSERT_NE(best.find("\"code\":0"), std::string::npos) << best;
        lostId = std::atoi(best.c_str() + best.find("\"user_id\":") + 10);
        // The player names themselves on the ranking screen.
        ScenarioRun named = app.run(kOpenRanking + "sleep 1\ntap btn_modifyName\nwait 0.3\ntype Mia\n"
                                                   "tap btn_sure\nsleep 0.5\nquit\n",
                                    {"--lang", "en"}, before.env());
        ASSERT_EQ(named.exitCode, 0) << named.err;
        // The name must be stored on the player's side, because the second service starts without
        // it and the last part of the test expects it back.
        ASSERT_NE(app.readFile("settings.json").find("\"GameUserName\":{\"s\":\"Mia\"}"), std::string::npos);
    }
    // The service comes back on an empty store, where another player is already the first id.
    std::filesystem::create_directories(app.dir() + "after");
    // The separate directory gives this service its own rank.db. It is created beforehand, since
    // the log file is opened inside it.
    RankService after(app.dir() + "after/");
    ASSERT_NE(after.port(), 0);
    ASSERT_TRUE(after.addPlayer("other-1", "Kai", 900, work));

    // A score of 600 instead of 500 lets the final table show that this upload arrived.
    std::string best = after.tool({"--dir", app.dir(), "--device", device, "best", "0", "600"}, work + "tool.out");
    EXPECT_NE(best.find("\"code\":0,\"codes\":[0]"), std::string::npos) << best;
    const int newId = std::atoi(best.c_str() + best.find("\"user_id\":") + 10);
    EXPECT_NE(newId, lostId) << best;
    // atoi gives 0 when no number follows, which would otherwise pass as an id different from the
    // lost one.
    EXPECT_NE(newId, 0) << best;

    ScenarioRun run = app.run(kOpenRanking + "sleep 1\ndump\n", {"--lang", "en"}, after.env());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(run.dumps.size(), 1u);
    const rapidjson::Value& rows = run.dumps[0]["rows"];
    ASSERT_TRUE(rows.IsArray());
    // Without this flag a table lacking the player's row would pass, as the checks inside the loop
    // would not run.
    bool ownRow = false;
    for (const auto& r : rows.GetArray()) {
        if (r["own"].GetBool()) {
            ownRow = true;
            EXPECT_EQ(r["score"].GetInt(), 600);
            EXPECT_EQ(std::string(r["name"].GetString()), "Mia");
        }
    }
    EXPECT_TRUE(ownRow) << "no row of the player's";
}
