// The service's other doors: the WebSocket listener (the same requests as over TCP, one per
// binary message, several per connection; the origin and the caps) and the metrics endpoint.
#include "RankdHarness.h"
#include "RawWire.h"
#include "WsClient.h"

#include "RankErrors.h"
#include "Wait.h"

#include <map>
#include <regex>

using namespace DBT_CLIENT_LIB;
using namespace rankdtest;

namespace {

// Runs the service with its optional listeners on and talks to it as a client would. The WebSocket
// tests send the same framed requests as the TCP ones, one to a message, and look at the decoded
// reply, at whether the connection survives and at who may connect at all. The metrics test makes
// a few TCP requests with known outcomes, then fetches the counters over HTTP and checks both
// their format and their values. Options are read when the service starts, so a test that needs
// others stops it and starts it again.
constexpr const char* kTable = "7_0_0_rank";

Decoded decodeMessage(const std::vector<uint8_t>& m) {
    return decodeReply(peer::Bytes(m.begin(), m.end()));
}

// The base fixture has already started a service when its SetUp returns, so that one is stopped
// and replaced by one with a WebSocket listener.
class RankWebSocket : public Rankd {
protected:
    void SetUp() override {
        Rankd::SetUp();
        stopService();
        startService([](rankd::RankServerOptions& o) {
            o.wsHost = "127.0.0.1";
            // Port 0 lets the system pick a free port. The real one is known only from the running
            // server, and a restart may change it, so tests ask wsPort() each time they connect.
            o.wsPort = 0;
            o.firstByteMs = 2000;
        });
    }
    uint16_t wsPort() { return server().wsPort(); }
};

TEST_P(RankWebSocket, TheProbeRequestsOnOneConnectionAnswerAsOverTcp) {
    WsClient ws;
    ASSERT_TRUE(ws.open(wsPort()));
    std::vector<uint8_t> answer;
    ASSERT_TRUE(ws.exchange(request(1, registerBody(7, "ws-device")), &answer));
    Decoded reg = decodeMessage(answer);
    ASSERT_TRUE(reg.ok);
    // A registration that succeeds returns a four-byte id, while a refusal is a single code byte,
    // so the size tells the two apart.
    ASSERT_EQ(reg.body.size(), 4u);
    const int32_t id = intOf(reg.body);
    EXPECT_GT(id, 0);
    // Registering a known device returns its existing id, which shows that both listeners work on
    // the same players.
    EXPECT_EQ(create("ws-device"), id); // the same player over TCP

    // The steps share one connection and run in order. The rename and the upload that succeed set
    // up the row read at the end, and the refused steps between them must leave both the player
    // and the connection as they were.
    struct Step {
        const char* what;
        peer::Bytes wire;
        uint32_t cmd;
        peer::Bytes body; // empty: check below
    } steps[] = {
        {"rename", request(2, renameBody("ws-device", id, "Wendy")), 2, {0}},
        {"rename by another device", request(2, renameBody("intruder", id, "Mallory")), 2,
         {rankd::RANK_ERR_NOT_OWNER}},
        {"bad name", request(2, renameBody("ws-device", id, "tab\there")), 2, {rankd::RANK_ERR_BAD_NAME}},
        {"upload", request(3, uploadBody("ws-device", id, 4321, kTable)), 3, {0}},
        {"upload to a bad key", request(3, uploadBody("ws-device", id, 1, "7_01_0_rank")), 3,
         {rankd::RANK_ERR_BAD_KEY}},
        {"another game", request(1, registerBody(8, "ws-device")), 1, {rankd::RANK_ERR_WRONG_GAME}},
        {"unknown command", request(99, registerBody(7, "ws-device")), 99, {rankd::RANK_ERR_UNKNOWN_COMMAND}},
        {"header announces more body", wireOf(1, 1, 60, registerBody(7, "x")), 1, {rankd::RANK_ERR_BAD_FRAME}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_TRUE(ws.exchange(s.wire, &answer));
        Decoded d = decodeMessage(answer);
        ASSERT_TRUE(d.ok);
        // The reply names the command it answers, even one the service does not know, such as 99.
        EXPECT_EQ(d.cmdId, s.cmd);
        EXPECT_EQ(d.body, s.body);
    }
    ASSERT_TRUE(ws.exchange(request(12, rankingBody("ws-device", id, kTable)), &answer));
    Decoded rows = decodeMessage(answer);
    ASSERT_TRUE(rows.ok);
    // One row is 44 bytes: id at 0, score at 4, a 32-byte name field at 8 and position at 40. An
    // empty or longer table would change the size.
    ASSERT_EQ(rows.body.size(), 44u);
    EXPECT_EQ(intOf(rows.body, 0), id);
    EXPECT_EQ(intOf(rows.body, 4), 4321);
    // The string is read up to the first zero byte, so the name has to be terminated inside its
    // field.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rows.body.data()) + 8), "Wendy");
    EXPECT_EQ(intOf(rows.body, 40), 1);
}

// A request refused for its content gets an error code and the connection goes on. Here the
// message cannot be taken as one whole frame, or is not binary, and the service hangs up without
// an answer.
TEST_P(RankWebSocket, MessagesThatAreNoRequestCloseTheConnection) {
    struct Case {
        const char* what;
        std::vector<uint8_t> message;
        bool binary;
    } cases[] = {
        {"over the frame cap", request(1, peer::Bytes(5000, 1)), true},
        {"announced length above the cap", {0, 0, 0x10, 0, 1, 2, 3}, true},
        {"prefix and message disagree", [] {
             peer::Bytes w = request(1, registerBody(7, "x"));
             // One byte too many after a valid request: the prefix now announces one less than the
             // message holds.
             w.push_back(0);
             return w;
         }(), true},
        {"shorter than a prefix", {1, 2}, true},
        {"a text message", request(1, registerBody(7, "x")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs its own connection, since the one before it has been closed.
        WsClient ws;
        ASSERT_TRUE(ws.open(wsPort()));
        std::vector<uint8_t> answer;
        EXPECT_FALSE(ws.exchange(c.message, &answer, c.binary));
    }
    // And the listener still serves.
    WsClient ws;
    ASSERT_TRUE(ws.open(wsPort()));
    std::vector<uint8_t> answer;
    EXPECT_TRUE(ws.exchange(request(1, registerBody(7, "after")), &answer));
}

TEST_P(RankWebSocket, OnlyAllowedPageOriginsAndTheServicePathUpgrade) {
    int status = 0;
    {
        WsClient ws; // no Origin: not a browser
        EXPECT_TRUE(ws.open(wsPort(), "/rank", "", &status, "", "127.0.0.21"));
    }
    {
        WsClient ws; // a page of the same host
        // Without a list of origins the host alone decides; the page's port, 8080, need not be the
        // service's.
        EXPECT_TRUE(ws.open(wsPort(), "/rank", "http://127.0.0.1:8080", &status, "", "127.0.0.22"));
    }
    {
        WsClient ws;
        EXPECT_FALSE(ws.open(wsPort(), "/rank", "https://evil.example", &status, "", "127.0.0.23"));
    }
    {
        WsClient ws;
        // The path is checked as well, even for a client that sends no Origin.
        EXPECT_FALSE(ws.open(wsPort(), "/other", "", &status, "", "127.0.0.24"));
    }
    // Refused with 403 and 404 before any upgrade.
    // (logged once the refusal is written, which the client may see first)
    EXPECT_TRUE(waitUntil([&] { return serviceLogContains("page origin https://evil.example not allowed"); }));
    EXPECT_TRUE(waitUntil([&] { return serviceLogContains("not a WebSocket upgrade to /rank"); }));

    stopService();
    startService([](rankd::RankServerOptions& o) {
        o.wsHost = "127.0.0.1";
        o.wsOrigins = {"https://play.example"};
    });
    WsClient listed;
    EXPECT_TRUE(listed.open(wsPort(), "/rank", "https://play.example", &status));
    WsClient sameHost;
    EXPECT_FALSE(sameHost.open(wsPort(), "/rank", "http://127.0.0.1:8080", &status));
}

TEST_P(RankWebSocket, AnIdleConnectionIsClosedAndBothListenersAreCounted) {
    stopService();
    startService([](rankd::RankServerOptions& o) {
        o.wsHost = "127.0.0.1";
        // The deadline is short so that the wait for the close stays short. The exchange comes
        // first, so the connection is closed for being idle after use and not for never having
        // sent anything.
        o.deadlineMs = 300;
    });
    WsClient ws;
    ASSERT_TRUE(ws.open(wsPort()));
    std::vector<uint8_t> answer;
    ASSERT_TRUE(ws.exchange(request(1, registerBody(7, "idle")), &answer));
    EXPECT_TRUE(ws.closedByService()); // nothing more within the deadline
    EXPECT_GT(create("tcp-too"), 0);
    const std::string status = server().statusLine();
    // The counters belong to the service started in this test, so the one connection on each side
    // is all they show.
    EXPECT_NE(status.find("total_tcp=1"), std::string::npos) << status;
    EXPECT_NE(status.find("total_ws=1"), std::string::npos) << status;
}

// A TEST_P runs only for the values given here, so these tests run once, on the SQLite store.
INSTANTIATE_TEST_SUITE_P(Stores, RankWebSocket, ::testing::Values(StoreKind::Sqlite), storeName);

// GET `path` from the metrics endpoint: the status line and headers, and the body.
std::pair<std::string, std::string> scrape(uint16_t port, const std::string& path) {
    int fd = connectTo(port);
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    peer::writeAll(fd, peer::Bytes(req.begin(), req.end()));
    bool closed = false;
    // The request does not ask for the connection to be closed; the read ends because the service
    // closes it after its answer.
    peer::Bytes got = readUntilClosed(fd, &closed);
    ::close(fd);
    std::string text(got.begin(), got.end());
    size_t split = text.find("\r\n\r\n");
    // Without the blank line that ends the headers, everything received is returned as the head,
    // so that a failed check can print it.
    if (split == std::string::npos) {
        return {text, ""};
    }
    return {text.substr(0, split), text.substr(split + 4)};
}

class RankMetricsEndpoint : public Rankd {};

TEST_P(RankMetricsEndpoint, AScrapeReadsTheCountersInPrometheusTextFormat) {
    // The restart turns the endpoint on and also begins the counts at zero, so the exact numbers
    // below come from this test's three requests.
    stopService();
    startService([](rankd::RankServerOptions& o) {
        o.metricsHost = "127.0.0.1";
        o.wsHost = "127.0.0.1";
    });
    const int a = create("metrics-a");
    ASSERT_GT(a, 0);
    // ERR_SUCCESS says only that the exchange worked. The entry with the key "bad" is refused,
    // which is why the upload is counted as refused below.
    ASSERT_EQ(upload("metrics-a", a, {{kTable, 5, '1'}, {"bad", 5, '1'}}, nullptr), ERR_SUCCESS);
    Decoded wrong = exchangeFrom(port(), "127.0.0.1", request(1, registerBody(8, "x")));
    ASSERT_TRUE(wrong.ok);

    auto [head, body] = scrape(server().metricsPort(), "/metrics");
    EXPECT_NE(head.find("200 OK"), std::string::npos) << head;
    EXPECT_NE(head.find("text/plain; version=0.0.4"), std::string::npos) << head;

    // Every sample line parses, every family has its TYPE, and the values are the run's.
    std::map<std::string, double> samples;
    std::map<std::string, std::string> types;
    // Group 1 is the name, group 2 the labels with their braces, if there are any, and group 3 the
    // number. Names and labels joined make the key in samples.
    const std::regex sampleLine(R"(^([a-z_]+)(\{[^}]*\})? ([-+]?[0-9.]+([eE][-+]?[0-9]+)?)$)");
    std::istringstream lines(body);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("# TYPE ", 0) == 0) {
            std::istringstream t(line.substr(7));
            std::string name, type;
            t >> name >> type;
            types[name] = type;
            continue;
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, sampleLine)) << line;
        samples[m[1].str() + m[2].str()] = std::stod(m[3].str());
        std::string family = m[1].str();
        // A histogram declares its TYPE under the bare name, while its samples carry a suffix:
        // rankd_request_seconds_count belongs to rankd_request_seconds. The suffix is cut only if
        // the shorter name has a TYPE, so a plain metric that happens to end this way keeps its
        // name.
        for (const char* suffix : {"_bucket", "_sum", "_count"}) {
            const std::string s = suffix;
            if (family.size() > s.size() && family.compare(family.size() - s.size(), s.size(), s) == 0 &&
                types.count(family.substr(0, family.size() - s.size()))) {
                family = family.substr(0, family.size() - s.size());
            }
        }
        // types is filled as the lines go by, so this also demands that the TYPE line comes before
        // the first sample.
        EXPECT_TRUE(types.count(family)) << "no TYPE before " << line;
    }
    EXPECT_EQ(samples["rankd_requests_total{command=\"register\",outcome=\"served\"}"], 1);
    EXPECT_EQ(samples["rankd_requests_total{command=\"register\",outcome=\"refused\"}"], 1);
    EXPECT_EQ(samples["rankd_requests_total{command=\"upload\",outcome=\"refused\"}"], 1);
    // The upload with the bad key and the registration for game 8.
    EXPECT_EQ(samples["rankd_refusals_total{reason=\"request\"}"], 2);
    // The registration, the upload and the refused registration each opened a connection of their
    // own.
    EXPECT_EQ(samples["rankd_connections_total{listener=\"tcp\"}"], 3);
    EXPECT_EQ(samples["rankd_connections_total{listener=\"websocket\"}"], 0);
    EXPECT_EQ(samples["rankd_request_seconds_count{command=\"register\"}"], 2);
    EXPECT_EQ(samples["rankd_request_seconds_bucket{command=\"register\",le=\"+Inf\"}"], 2);
    EXPECT_EQ(samples["rankd_store_seconds_count"], 2); // the register and the upload went to the store
    EXPECT_EQ(types["rankd_store_queue_depth"], "gauge");
    // count is used because operator[] would create the missing entry; a depth of 0 is fine, a
    // missing line is not.
    EXPECT_TRUE(samples.count("rankd_store_queue_depth"));
    // Buckets are cumulative.
    double last = 0;
    // The map is sorted by text and not by bucket limit, so the largest value is looked for
    // instead of the last one. In cumulative buckets that is the total, the 2 store calls counted
    // above.
    for (const auto& [key, v] : samples) {
        if (key.rfind("rankd_store_seconds_bucket", 0) == 0) {
            EXPECT_GE(v, 0);
            last = std::max(last, v);
        }
    }
    EXPECT_EQ(last, 2);

    auto [missHead, missBody] = scrape(server().metricsPort(), "/other");
    EXPECT_NE(missHead.find("404"), std::string::npos) << missHead;
}

INSTANTIATE_TEST_SUITE_P(Stores, RankMetricsEndpoint, ::testing::Values(StoreKind::Sqlite), storeName);

} // namespace
