// Requests that do not follow the protocol, slow clients and too many connections: each gets a
// clear answer or a closed connection and a log line, and the service keeps serving others.
#include "RankdHarness.h"
#include "RawWire.h"

#include "DBTDeploySettings.h"
#include "LoopbackPeer.h"
#include "RankErrors.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace DBT_CLIENT_LIB;
using namespace rankdtest;

namespace {

class RankAbuse : public Rankd {};

TEST_P(RankAbuse, MalformedRequestsGetAnErrorByteOrAClosedConnection) {
    const peer::Bytes good = registerBody(7, "device-raw");
    peer::Bytes unterminated(52, 'x');
    unterminated[0] = 7;
    unterminated[1] = unterminated[2] = unterminated[3] = 0;
    struct Case {
        const char* what;
        peer::Bytes wire;
        int errorByte; // -1: closed without an answer
        uint32_t replyCmd;
        const char* logged;
    } cases[] = {
        {"kind is not a request", wireOf(0x1001, 1, 52, good), rankd::RANK_ERR_BAD_FRAME, 1,
         "is not a request"},
        {"header announces more body", wireOf(1, 1, 60, good), rankd::RANK_ERR_BAD_FRAME, 1,
         "header announces"},
        {"body too short for the command", wireOf(1, 1, 40, peer::Bytes(good.begin(), good.begin() + 40)),
         rankd::RANK_ERR_BAD_LENGTH, 1, "body of 40 bytes"},
        {"upload without entries", wireOf(1, 3, 56, peer::Bytes(56, 0)), rankd::RANK_ERR_BAD_LENGTH, 3,
         "upload: body of 56"},
        {"unknown command", wireOf(1, 99, 52, good), rankd::RANK_ERR_UNKNOWN_COMMAND, 99,
         "unknown command 99"},
        {"device id without terminator", wireOf(1, 1, 52, unterminated), rankd::RANK_ERR_BAD_DEVICE, 1,
         "unterminated device id"},
        {"announced length above the cap", peer::Bytes{0, 0, 0x10, 0}, -1, 0,
         "announced frame length 1048576"},
        {"negative announced length", peer::Bytes{0xff, 0xff, 0xff, 0xff}, -1, 0,
         "announced frame length -1"},
        {"frame shorter than a header", peer::Bytes{4, 0, 0, 0, 1, 2, 3, 4}, -1, 0,
         "announced frame length 4"},
    };
    int source = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One address per case: the log holds back a second refusal of a kind from one address.
        const std::string from = "127.0.0." + std::to_string(source++);
        int fd = connectTo(port(), from.c_str());
        ASSERT_GE(fd, 0);
        peer::writeAll(fd, c.wire);
        bool closed = false;
        peer::Bytes reply = readUntilClosed(fd, &closed);
        ::close(fd);
        EXPECT_TRUE(closed);
        if (c.errorByte < 0) {
            EXPECT_TRUE(reply.empty());
        } else {
            Decoded d = decodeReply(reply);
            ASSERT_TRUE(d.ok);
            EXPECT_EQ(d.kind, 0x1001);
            EXPECT_EQ(d.cmdId, c.replyCmd);
            EXPECT_EQ(d.body, peer::Bytes{static_cast<uint8_t>(c.errorByte)});
        }
        EXPECT_TRUE(serviceLogContains(c.logged));
    }
    // Still serving, and the good frame through the same path works.
    int fd = connectTo(port());
    peer::writeAll(fd, wireOf(1, 1, 52, good));
    bool closed = false;
    Decoded d = decodeReply(readUntilClosed(fd, &closed));
    ::close(fd);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.body.size(), 4u);
    EXPECT_EQ(create("device-raw"), d.body[0] | d.body[1] << 8 | d.body[2] << 16 | d.body[3] << 24);
}

TEST_P(RankAbuse, SlowClientsAreCutAtTheDeadlineWhileOthersAreServed) {
    const peer::Bytes wire = wireOf(1, 1, 52, registerBody(7, "slow"));
    std::vector<int> slow;
    // Some never send, some stop after the prefix, some mid-frame.
    for (size_t cut : {size_t{0}, size_t{4}, size_t{30}, size_t{0}, size_t{4}, size_t{30}}) {
        int fd = connectTo(port());
        ASSERT_GE(fd, 0);
        peer::writeAll(fd, peer::Bytes(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(cut)));
        slow.push_back(fd);
    }
    // Meanwhile the others are served.
    for (int i = 0; i < 5; ++i) {
        EXPECT_GT(create("quick-" + std::to_string(i)), 0);
    }
    for (int fd : slow) {
        bool closed = false;
        auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(readUntilClosed(fd, &closed).empty());
        EXPECT_TRUE(closed);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kReadLimitMs));
        ::close(fd);
    }
    EXPECT_TRUE(serviceLogContains("no complete request within"));
    EXPECT_GT(create("after"), 0);
}

TEST_P(RankAbuse, AtTheCapTheOldestIdleConnectionMakesRoom) {
    stopService();
    startService([](rankd::RankServerOptions& o) {
        o.maxConnections = 2;
        o.threads = 1;
        o.deadlineMs = 3000;
        o.firstByteMs = 3000;
    });
    int older = connectTo(port());
    ASSERT_GE(older, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    int newer = connectTo(port());
    ASSERT_GE(newer, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // The cap is held by two idle connections: a client that has something to say is served,
    // and the older idle one goes; the newer one is still open.
    EXPECT_GT(create("over-the-cap"), 0);
    bool closed = false;
    EXPECT_TRUE(readUntilClosed(older, &closed).empty());
    EXPECT_TRUE(closed);
    EXPECT_TRUE(serviceLogContains("oldest idle connection"));
    pollfd p{newer, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    ::close(older);
    ::close(newer);
}

TEST_P(RankAbuse, StopFinishesTheRequestsInFlightAndRefusesNewConnections) {
    // A request whose last bytes arrive after the stop began is still answered; a connection
    // that comes meanwhile is refused (not taken and left without an answer).
    const peer::Bytes wire = wireOf(1, 1, 52, registerBody(7, "late"));
    const uint16_t servicePort = port();
    int fd = connectTo(servicePort);
    ASSERT_GE(fd, 0);
    peer::writeAll(fd, peer::Bytes(wire.begin(), wire.begin() + 20));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::thread stopper([this] { stopService(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    errno = 0;
    const int late = connectTo(servicePort);
    const int why = errno;
    EXPECT_EQ(late, -1);
    EXPECT_EQ(why, ECONNREFUSED);
    if (late >= 0) {
        ::close(late);
    }
    peer::writeAll(fd, peer::Bytes(wire.begin() + 20, wire.end()));
    bool closed = false;
    Decoded d = decodeReply(readUntilClosed(fd, &closed));
    ::close(fd);
    stopper.join();
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.body.size(), 4u);
    // And what it did is kept.
    startService();
    EXPECT_EQ(create("late"), d.body[0] | d.body[1] << 8 | d.body[2] << 16 | d.body[3] << 24);
}

// Only a Redis store can go away under the service.
class RedisOutage : public Rankd {};

TEST_P(RedisOutage, AStoreThatStopsAnsweringGivesAnErrorAndTheServiceStaysUp) {
    int a = create("device-a");
    ASSERT_GT(a, 0);
    stopRedis();
    EXPECT_EQ(create("device-b"), 0);
    std::vector<SPointSearchMyPostionResult> rows;
    EXPECT_EQ(ranking("device-a", a, "7_0_0_rank", &rows), rankd::RANK_ERR_STORE_FAILED);
    std::vector<int> codes;
    EXPECT_EQ(upload("device-a", a, {{"7_0_0_rank", 1, '1'}, {"7_0_0_rank", 2, '1'}}, &codes), ERR_SUCCESS);
    EXPECT_EQ(codes, (std::vector<int>{rankd::RANK_ERR_STORE_FAILED, rankd::RANK_ERR_STORE_FAILED}));
    EXPECT_TRUE(serviceLogContains("storage failed"));
}

INSTANTIATE_TEST_SUITE_P(Stores, RankAbuse, ::testing::Values(StoreKind::Sqlite, StoreKind::Redis),
                         storeName);
INSTANTIATE_TEST_SUITE_P(Stores, RedisOutage, ::testing::Values(StoreKind::Redis), storeName);

} // namespace
