/*
 * Runs DBTClient's one-request, one-reply exchange against a loopback peer and checks address
 * resolution, framing, the refusal of bad replies and the time limits. The fixture installs a
 * counting host resolver before each test, then clears it and resets the deploy settings
 * afterwards, so tests do not affect one another. Tests that need a service give the peer a
 * handler, send through the fixture's helper and compare the result code and the reply, some also
 * the time taken. A result of 1 means a complete reply, 0 a failure that hands back no buffer.
 */
#include "DBTClient.h"
#include "DBTDeploySettings.h"

#include "NetTestUtil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

using namespace DBT_CLIENT_LIB;

namespace {

std::atomic<int> g_lookups{0};
// Knows a single name. For any other host it leaves *addr alone and returns false, which is what
// pushes the client to its fallback address.
bool fakeResolve(const char* host, uint32_t* addr) {
    g_lookups.fetch_add(1);
    if (std::string(host) == "rank.test") {
        *addr = htonl(0x7f000002); // 127.0.0.2
        return true;
    }
    return false;
}

class Transport : public ::testing::Test {
protected:
    void SetUp() override {
        SWL_Init();
        DBTSetHostResolver(fakeResolve);
        g_lookups = 0;
    }
    void TearDown() override {
        DBTSetHostResolver(nullptr);
        // Default settings overwrite the fallback address that AddressResolution installs, so it
        // cannot reach a later test.
        SetDeploySettings(DBTDeploySettings{});
    }

    // One exchange of `frame` with the peer; the reply (empty on failure) and the result.
    int exchange(peer::LoopbackPeer& p, std::string frame, std::string* reply) {
        DBTClient client("127.0.0.1", p.port());
        char* out = nullptr;
        int outLen = 0;
        int rc = client.SendAndRecv(frame.data(), static_cast<int>(frame.size()), &out, &outLen);
        // The caller owns the reply array. Taking it over before the result is looked at frees it
        // on both paths, and a null pointer does no harm here.
        std::unique_ptr<char[]> owned(out);
        if (rc == 1) {
            reply->assign(out, static_cast<size_t>(outLen));
        } else {
            EXPECT_EQ(out, nullptr);
            reply->clear();
        }
        return rc;
    }
};

TEST_F(Transport, AddressResolution) {
    DBTDeploySettings s;
    // Differs from both the dotted case and the fake resolver's answer, so the address alone shows
    // which path was taken.
    s.fallbackAddress = "127.0.0.9";
    ASSERT_TRUE(SetDeploySettings(s));
    struct Case {
        const char* host;
        const char* address;
        int lookups;
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1", 0},    // dotted text used as is, no lookup
        {"rank.test", "127.0.0.2", 1},    // resolved
        {"nowhere.test", "127.0.0.9", 1}, // not resolvable: the fallback
        {"", "127.0.0.9", 0},
    };
    for (const auto& c : cases) {
        // The expected count covers the constructor and both GetServerIp calls. A count of 1 for
        // nowhere.test therefore means that a failed lookup is not repeated either.
        g_lookups = 0;
        DBTClient client(c.host, 6600);
        EXPECT_STREQ(client.GetServerIp(), c.address) << c.host;
        EXPECT_STREQ(client.GetServerIp(), c.address) << c.host; // worked out once
        EXPECT_EQ(g_lookups.load(), c.lookups) << c.host;
    }
}

TEST_F(Transport, OneExchangeFramesAndEncodesBothWays) {
    // Sends the decoded text back reversed, so a plain echo of the wire bytes could not pass. The
    // reply is raw, hence the handler builds the wire form itself: a plain length first, then the
    // encoded frame.
    peer::LoopbackPeer p(nettest::mask(), [](const peer::Request& r) {
        peer::Bytes back(r.frame.rbegin(), r.frame.rend());
        peer::Bytes wire = nettest::le32(static_cast<uint32_t>(back.size()));
        peer::encodeFrame(back, nettest::mask());
        wire.insert(wire.end(), back.begin(), back.end());
        return peer::Reply::raw(wire);
    });
    std::string reply;
    ASSERT_EQ(exchange(p, "hello, service", &reply), 1);
    EXPECT_EQ(reply, "ecivres ,olleh");
    // No wait is needed: the peer records a request before it writes the reply that has just been
    // received.
    auto reqs = p.requests();
    ASSERT_EQ(reqs.size(), 1u);
    // The prefix counts the 14 bytes of the frame and not its own four.
    EXPECT_EQ(reqs[0].prefix, 14u);
    EXPECT_EQ(std::string(reqs[0].frame.begin(), reqs[0].frame.end()), "hello, service");
    EXPECT_NE(std::string(reqs[0].wire.begin(), reqs[0].wire.end()), "hello, service");
}

TEST_F(Transport, BadReplyPrefixesFailWithoutTheAllocation) {
    struct Case {
        const char* what;
        peer::Bytes wire;
        int rc;
        size_t replySize;
    };
    peer::Bytes cutShort = nettest::le32(100);
    cutShort.insert(cutShort.end(), 10, 0xaa);
    // A full-length body behind its prefix shows that the bound is inclusive. The case one above
    // it sends the prefix alone.
    peer::Bytes atTheBound = nettest::le32(DBTClient::kMaxReplyLength);
    atTheBound.insert(atTheBound.end(), DBTClient::kMaxReplyLength, 0x5a);
    // An announced length of 0 is a complete reply, so it gives 1 with no bytes. 0x80000000 is
    // negative when read as a signed 32-bit length.
    const Case cases[] = {
        {"empty reply", nettest::le32(0), 1, 0},
        {"hostile length", nettest::le32(0x7fffffff), 0, 0},
        {"negative length", nettest::le32(0x80000000u), 0, 0},
        {"exactly the bound", atTheBound, 1, static_cast<size_t>(DBTClient::kMaxReplyLength)},
        {"just above the bound", nettest::le32(DBTClient::kMaxReplyLength + 1), 0, 0},
        {"prefix cut short", peer::Bytes{1, 0}, 0, 0},
        {"body cut short", cutShort, 0, 0},
    };
    for (const auto& c : cases) {
        // Capturing the case by reference is fine because the peer, and its thread with it, ends
        // within the same iteration.
        peer::LoopbackPeer p(nettest::mask(), [&](const peer::Request&) { return peer::Reply::raw(c.wire); });
        std::string reply;
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(exchange(p, "ping", &reply), c.rc) << c.what;
        EXPECT_EQ(reply.size(), c.replySize) << c.what;
        // The peer closes after writing, so none of these waits for a time limit.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3)) << c.what;
    }
}

TEST_F(Transport, UnreachableServiceFails) {
    DBTClient client("127.0.0.1", nettest::closedPort());
    char frame[4] = {1, 2, 3, 4};
    char* out = nullptr;
    // Starts at -1 so that the 0 expected below must have been written by the call.
    int len = -1;
    EXPECT_EQ(client.SendAndRecv(frame, 4, &out, &len), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(len, 0);
}

TEST_F(Transport, SilentServiceFailsAfterTheReceiveLimit) {
    // The peer reads the request and keeps the connection open, so only the client's own limit for
    // the reply prefix can end the wait.
    peer::LoopbackPeer p(nettest::mask(), [](const peer::Request&) { return peer::Reply::silence(); });
    std::string reply;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(exchange(p, "ping", &reply), 0);
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(DBTClient::kPrefixRecvTimeoutMs - 50)); // ms ticks
    EXPECT_LT(waited, std::chrono::milliseconds(DBTClient::kPrefixRecvTimeoutMs + 3000));
}

TEST_F(Transport, TricklingServiceEndsAtTheExchangeDeadline) {
    // A reply one byte every half second: every gap is far inside the receive limit, the whole
    // takes about a minute. Whether the prefix announces a short reply or the longest one the
    // client accepts (whose inactivity limit alone is 104 s), the exchange ends by the deadline
    // fixed at its start. Both run at once, so the case costs one deadline.
    const int32_t announced[] = {100, DBTClient::kMaxReplyLength};
    // Must be declared before the futures. A future from std::async blocks in its destructor until
    // its task ends, and that task still uses its peer.
    std::vector<std::unique_ptr<peer::LoopbackPeer>> peers;
    std::vector<std::future<int>> done;
    for (int32_t length : announced) {
        peer::Bytes wire = nettest::le32(static_cast<uint32_t>(length));
        // Prefix and body make 104 bytes, or 52 s at 500 ms each, well past the deadline. The
        // longer announced length need not be delivered in full for that.
        wire.insert(wire.end(), 100, 0xaa);
        peers.push_back(std::make_unique<peer::LoopbackPeer>(
            nettest::mask(), [wire](const peer::Request&) { return peer::Reply::trickle(wire, 500); }));
        // Points at the heap object, so it stays valid when the vector of owners grows.
        peer::LoopbackPeer* p = peers.back().get();
        done.push_back(std::async(std::launch::async, [this, p] {
            std::string reply;
            return exchange(*p, "ping", &reply);
        }));
    }
    // One end time serves both waits, so they do not add up; 2 s of slack covers scheduling.
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(DBTClient::ExchangeLimitFor(4) + 2000);
    for (size_t i = 0; i < done.size(); ++i) {
        // Has to stop the test here, since get() on an unfinished future would block with no
        // limit.
        ASSERT_EQ(done[i].wait_until(end), std::future_status::ready) << "announced " << announced[i];
        EXPECT_EQ(done[i].get(), 0) << "announced " << announced[i];
    }
}

// The expected values fit 1 ms per 5 bytes sent and 1 ms per 10 bytes received, with a floor of
// 5000 ms: 30000 / 5 = 6000, while 24999 / 5 = 4999 is raised to 5000.
TEST(TransportLimits, LongFramesGetProportionalLimits) {
    EXPECT_EQ(DBTClient::SendTimeoutFor(100), 5000u);
    EXPECT_EQ(DBTClient::SendTimeoutFor(24999), 5000u);
    EXPECT_EQ(DBTClient::SendTimeoutFor(30000), 6000u);
    EXPECT_EQ(DBTClient::RecvTimeoutFor(49999), 5000u);
    EXPECT_EQ(DBTClient::RecvTimeoutFor(60000), 6000u);
    // Connect 5 s, prefix 3 s, frame 5 s (6 s for 30000 bytes), reply prefix 5 s, reply 5 s.
    EXPECT_EQ(DBTClient::ExchangeLimitFor(100), 23000u);
    EXPECT_EQ(DBTClient::ExchangeLimitFor(30000), 24000u);
}

} // namespace
