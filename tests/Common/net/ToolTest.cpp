/*
 * Runs the rank command-line tool as a child process against a service faked inside the test
 * process, and judges it by exit code and standard output alone. Each test starts with its own
 * fake service and loopback peer; the options from at() lead the tool to that peer. Runs within a
 * test follow one another, because tool() returns only when the child has ended. What one run
 * leaves for the next lives in the fake service or under the folder given with --dir.
 */
#include "DBTDeploySettings.h"

#include "LoopbackPeer.h"
#include "TestEnv.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/wait.h>

namespace {

// An exit status lies between 0 and 255, so -1 can't be confused with a code the tool returned; it
// stays when the pipe could not be opened.
struct ToolRun {
    int exitCode = -1;
    std::string out;
};

// popen hands the line to a shell, so args is split at spaces and special characters in it are
// interpreted. Standard error is dropped, which keeps diagnostics out of the exact output
// comparisons.
ToolRun tool(const std::string& args) {
    ToolRun r;
    std::string command = std::string(TAPFOLD_RANK_PATH) + " " + args + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        return r;
    }
    char buf[512];
    size_t n;
    // Drains the pipe to its end before pclose; closing earlier could cut the output short or stop
    // the child with SIGPIPE. Appending by count keeps bytes that a string function would stop at.
    while ((n = std::fread(buf, 1, sizeof(buf), pipe)) > 0) {
        r.out.append(buf, n);
    }
    int status = ::pclose(pipe);
    // pclose gives a wait status, not an exit code: on Linux exit code 2 arrives as 512, and
    // WEXITSTATUS turns it back into 2.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class RankTool : public TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        m_service = std::make_shared<peer::FakeRankService>();
        // The names are chosen for the JSON output: one holds quotes that must be escaped, the
        // other a lone 0xFF byte, which is not valid UTF-8 and must come out as U+FFFD.
        m_service->rows = {peer::rankRow(1000, 500, "me \"quoted\"", 1),
                           peer::rankRow(1001, 400, "x\xFFy", 2)};
        m_peer = std::make_unique<peer::LoopbackPeer>(kMask, peer::serviceHandler(m_service));
    }
    // Needs a live m_peer, since the port is asked for on each call. The trailing space lets
    // callers append a command directly.
    [[nodiscard]] std::string at() const {
        return "--host 127.0.0.1 --port " + std::to_string(m_peer->port()) + " --mask 0x01020304 ";
    }
    // The peer uses this number while at() spells the same value as text for the tool; the two
    // must change together.
    static constexpr uint32_t kMask = 0x01020304;
    std::shared_ptr<peer::FakeRankService> m_service;
    std::unique_ptr<peer::LoopbackPeer> m_peer;
};

// Pins down the three exit codes: 0 when the service accepted, 1 when it answered with a code
// other than 0, 2 for unusable arguments or when no peer listens.
TEST_F(RankTool, DirectCommandsAndExitCodes) {
    struct Case {
        std::string args;
        int exitCode;
        std::string output;
    };
    // The second half of the "around" output is an ordinary literal because a raw one would keep
    // \xEF\xBF\xBD as text instead of turning it into the three bytes of U+FFFD.
    const Case cases[] = {
        {"create dev-1", 0, R"({"command":"create","code":0,"user_id":1000})"},
        {"rename dev-1 1000 Neo", 0, R"({"command":"rename","code":0})"},
        {"set dev-1 1000 7_0_0_rank 500 1 7_1_0_rank 20 0", 0,
         R"({"command":"set","code":0,"entries":[0,0]})"},
        {"around dev-1 1000 7_0_0_rank", 0,
         R"({"command":"around","code":0,"rows":[{"user_id":1000,"score":500,"name":"me \"quoted\"","position":1},)"
         "{\"user_id\":1001,\"score\":400,\"name\":\"x\xEF\xBF\xBDy\",\"position\":2}]}"},
        {"around dev-1 x 7_0_0_rank", 2, ""},
        {"frobnicate", 2, ""},
    };
    for (const auto& c : cases) {
        ToolRun r = tool(at() + c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args;
        EXPECT_EQ(r.out, c.output.empty() ? "" : c.output + "\n") << c.args;
    }

    m_peer->setHandler([](const peer::Request& req) { return peer::Reply::frame(req.cmdId, {0x03}); });
    ToolRun refused = tool(at() + "rename dev-1 1000 Neo");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "{\"command\":\"rename\",\"code\":3}\n");

    // The options are taken while the peer still exists; after the reset at() would dereference a
    // null pointer.
    std::string gone = at();
    m_peer.reset();
    EXPECT_EQ(tool(gone + "create dev-1").exitCode, 2);
}

// The three runs depend on their order: 500 is sent and stored, 400 is then held back as no
// improvement, and the table read last still shows 500.
TEST_F(RankTool, GamePathRegistersUploadsOnceAndReadsTheTable) {
    std::string game = at() + "--dir " + dir() + " --device dev-9 ";
    ToolRun first = tool(game + "best 0 500");
    EXPECT_EQ(first.exitCode, 0) << first.out;
    EXPECT_NE(first.out.find("\"sent\":true"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("\"stored\":500"), std::string::npos) << first.out;

    ToolRun again = tool(game + "best 0 400");
    EXPECT_EQ(again.exitCode, 0) << again.out;
    EXPECT_NE(again.out.find("\"sent\":false"), std::string::npos) << again.out;

    ToolRun table = tool(game + "ranking 0 --wait 10");
    EXPECT_EQ(table.exitCode, 0) << table.out;
    EXPECT_NE(table.out.find("\"score\":500"), std::string::npos) << table.out;

    size_t creates = 0;
    // The request log covers all three runs, so counting command 1 over it also shows that the
    // later runs reuse the first one's registration.
    for (const auto& r : m_peer->requests()) {
        creates += r.cmdId == 1 ? 1 : 0;
        if (r.cmdId == 3 || r.cmdId == 12) {
            EXPECT_EQ(r.textAt(4, 48), "dev-9");
            EXPECT_NE(r.intAt(52), 0);
        }
    }
    // The start-up registration, and a second one when the first upload was queued before the
    // first registration had come back (status -1).
    bool deferred = first.out.find("\"status\":-1") != std::string::npos;
    EXPECT_EQ(creates, deferred ? 2u : 1u) << first.out;
}

TEST_F(RankTool, GamePathPrintsEachEntrysCodeAndFailsWhenOneWasRefused) {
    // The service takes the registration but refuses the entry itself (code 9, a value it will
    // not store), and a device it no longer knows gets "not the owner" until it registers again.
    auto service = m_service;
    // Only command 3 with 123 at offset 56 is refused; every other request falls through to the
    // fake service, so registration still works.
    auto handler = [service](const peer::Request& r) {
        return r.cmdId == 3 && r.intAt(56) == 123 ? peer::Reply::frame(3, {0x09}) : (*service)(r);
    };
    m_peer->setHandler(handler);
    std::string game = at() + "--dir " + dir() + " --device dev-9 ";
    ToolRun refused = tool(game + "best 0 123");
    EXPECT_EQ(refused.exitCode, 1) << refused.out;
    EXPECT_NE(refused.out.find("\"code\":9,\"codes\":[9]"), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("\"stored\":null"), std::string::npos) << refused.out;

    ToolRun taken = tool(game + "best 0 500");
    ASSERT_EQ(taken.exitCode, 0) << taken.out;
    // The search text is 10 characters long, so the number starts at `at` + 10, and atoi stops at
    // the first non-digit. From here on the local `at` hides the fixture's at().
    const size_t at = taken.out.find("\"user_id\":");
    ASSERT_NE(at, std::string::npos) << taken.out;
    const int lost = std::atoi(taken.out.c_str() + at + 10);
    service->setUnknownUsers({lost});
    ToolRun again = tool(game + "best 0 600");
    EXPECT_EQ(again.exitCode, 0) << again.out;
    EXPECT_NE(again.out.find("\"code\":0,\"codes\":[0]"), std::string::npos) << again.out;
    // The comma closes the number: without it a lost id of 100 would also be found inside 1000.
    EXPECT_EQ(again.out.find("\"user_id\":" + std::to_string(lost) + ","), std::string::npos)
        << "still the lost id: " << again.out;
    EXPECT_NE(again.out.find("\"stored\":600"), std::string::npos) << again.out;
}

} // namespace
