// What keeps one client, or a stalled store, from holding up everyone else: store calls off
// the network threads with a deadline, per-address caps and budgets, the first-byte deadline,
// refusal lines limited per kind and address, and a PROXY header believed only from a trusted
// proxy.
#include "RankdHarness.h"
#include "RawWire.h"

#include "ProxyHeader.h"
#include "RankErrors.h"
#include "RefusalLog.h"
#include "Wait.h"
#include "WsClient.h"

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

using namespace DBT_CLIENT_LIB;
using namespace rankdtest;

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kTable = "7_0_0_rank";

// The real store behind a gate: while it is shut, every call waits (a store that stopped
// answering, without its client's own time-out); shutRankings() lets all but rankings through.
class GatedStore : public rankd::RankStore {
public:
    explicit GatedStore(rankd::RankStore& inner) : m_inner(inner) {}
    void shut() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = false;
    }
    void open() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
            m_rankingsOpen = true;
        }
        m_changed.notify_all();
    }
    void shutRankings() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
            m_rankingsOpen = false;
        }
        m_changed.notify_all();
    }
    [[nodiscard]] int submitted() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_submitted;
    }
    [[nodiscard]] int waiting() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waiting;
    }

    std::string describe() const override { return m_inner.describe(); }
    int32_t registerDevice(int32_t g, const std::string& d) override {
        pass();
        return m_inner.registerDevice(g, d);
    }
    rankd::StoreStatus checkOwner(int32_t g, int32_t u, const std::string& d) override {
        pass();
        return m_inner.checkOwner(g, u, d);
    }
    rankd::StoreStatus rename(int32_t g, int32_t u, const std::string& n) override {
        pass();
        return m_inner.rename(g, u, n);
    }
    rankd::StoreStatus submit(const std::string& k, bool h, int32_t u, int32_t v,
                              rankd::TableGate* gate = nullptr) override {
        pass();
        rankd::StoreStatus status = m_inner.submit(k, h, u, v, gate);
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_submitted;
        return status;
    }
    bool around(int32_t g, const std::string& k, int32_t u, std::vector<rankd::RankRow>& rows) override {
        pass(true);
        return m_inner.around(g, k, u, rows);
    }
    bool bulkLoad(int32_t g, const std::string& k, bool h, const std::vector<rankd::BulkPlayer>& p,
                  std::vector<int32_t>& ids) override {
        return m_inner.bulkLoad(g, k, h, p, ids);
    }

private:
    void pass(bool ranking = false) {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_waiting;
        m_changed.wait(lock, [this, ranking] { return m_open && (m_rankingsOpen || !ranking); });
        --m_waiting;
    }
    rankd::RankStore& m_inner;
    std::mutex m_mutex; // guards m_open, m_waiting
    std::condition_variable m_changed;
    bool m_open = true;
    bool m_rankingsOpen = true;
    int m_waiting = 0;
    int m_submitted = 0;
};

class RankLimits : public Rankd {};

TEST_P(RankLimits, AStalledStoreHoldsNoNetworkThreadAndLateCallsAreAnsweredStorageFailed) {
    GatedStore gate(store());
    stopService();
    serveFrom(&gate);
    startService([](rankd::RankServerOptions& o) {
        o.threads = 2;
        o.storeThreads = 2;
    });
    const int a = create("device-a");
    ASSERT_GT(a, 0);

    gate.shut();
    // More uploads than there are network and store threads, all waiting on the store.
    constexpr int kUploads = 6;
    std::vector<std::vector<int>> codes(kUploads);
    std::vector<eErrCode> results(kUploads, ERR_EXCHANGE_FAILED);
    std::vector<std::thread> clients;
    for (int i = 0; i < kUploads; ++i) {
        clients.emplace_back([&, i] {
            CCmdManager mgr;
            mgr.init("127.0.0.1", port());
            SPointSetParam p;
            p.gameId = 7;
            CopyField(p.deviceId, DEVICE_ID_SIZE, "device-a");
            p.userId = a;
            for (int k = 0; k < 2; ++k) {
                SPointPerTab t;
                t.value = 100 + i;
                CopyField(t.key, POINT_KEY_SIZE, kTable);
                t.flag = '1';
                p.points.push_back(t);
            }
            std::list<eErrCode> out;
            results[static_cast<size_t>(i)] = mgr.SetMissionPoints(p, out);
            codes[static_cast<size_t>(i)].assign(out.begin(), out.end());
        });
    }
    // Once the store threads are all stuck, a request that needs no store is answered at once.
    ASSERT_TRUE(waitUntil([&] { return gate.waiting() >= 2; }));
    const auto t0 = Clock::now();
    Decoded d = exchangeFrom(port(), "127.0.0.1", request(1, registerBody(8, "other-game")));
    const auto noStoreMicros = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.body, peer::Bytes{rankd::RANK_ERR_WRONG_GAME});
    for (auto& t : clients) {
        t.join();
    }
    // Every upload was answered "storage failed" at its deadline, one code per entry, while the
    // store still did not answer.
    EXPECT_GT(gate.waiting(), 0);
    for (int i = 0; i < kUploads; ++i) {
        EXPECT_EQ(results[static_cast<size_t>(i)], ERR_SUCCESS) << i;
        EXPECT_EQ(codes[static_cast<size_t>(i)], (std::vector<int>{rankd::RANK_ERR_STORE_FAILED, rankd::RANK_ERR_STORE_FAILED}))
            << i;
    }
    EXPECT_TRUE(waitUntil([&] { return serviceLogContains("the store did not answer within"); }));
    RecordProperty("no_store_request_us_while_stalled", std::to_string(noStoreMicros));
    std::printf("a request needing no store, store stalled: %lld us\n", static_cast<long long>(noStoreMicros));

    gate.open();
    std::vector<int> after;
    EXPECT_EQ(upload("device-a", a, {{kTable, 999, '1'}}, &after), ERR_SUCCESS);
    EXPECT_EQ(after, std::vector<int>{0});
    stopService();
    serveFrom(nullptr);
}

TEST_P(RankLimits, OnAWebSocketALateStoreCallOfARequestAnsweredAtItsDeadlineLeavesTheNextRequestAlone) {
    GatedStore gate(store());
    stopService();
    serveFrom(&gate);
    startService([](rankd::RankServerOptions& o) {
        o.wsHost = "127.0.0.1";
        o.wsPort = 0;
        o.deadlineMs = 1000;
        o.storeThreads = 2;
    });
    const int a = create("device-a");
    ASSERT_GT(a, 0);
    WsClient ws;
    ASSERT_TRUE(ws.open(server().wsPort()));

    // The upload's store call stalls past the deadline: the session is told 13 and goes on.
    gate.shut();
    std::vector<uint8_t> answer;
    const peer::Bytes upload = request(3, uploadBody("device-a", a, 555, kTable));
    ASSERT_TRUE(ws.exchange(upload, &answer));
    Decoded late = decodeReply(answer);
    ASSERT_TRUE(late.ok);
    EXPECT_EQ(late.body, peer::Bytes{rankd::RANK_ERR_STORE_FAILED});

    // The next request, a ranking, waits at the store while the upload's call gets through and
    // finishes: its answer is the ranking's, never the late upload's.
    std::vector<uint8_t> second;
    bool exchanged = false;
    std::thread next([&] {
        const peer::Bytes ranking = request(12, rankingBody("device-a", a, kTable));
        exchanged = ws.exchange(ranking, &second);
    });
    EXPECT_TRUE(waitUntil([&] { return gate.waiting() >= 2; }));
    gate.shutRankings();
    // Its answer is on its way to the loop once its store thread is free again.
    EXPECT_TRUE(waitUntil([&] { return gate.submitted() == 1 && server().storeBusy() == 1; }));
    gate.open();
    next.join();
    ASSERT_TRUE(exchanged);
    Decoded d = decodeReply(second);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.cmdId, 12u);
    ASSERT_EQ(d.body.size(), 44u) << "a ranking's one row";
    EXPECT_EQ(intOf(d.body, 0), a);
    EXPECT_EQ(intOf(d.body, 4), 555); // the late upload was kept, as a retry would keep it
    stopService();
    serveFrom(nullptr);
}

TEST_P(RankLimits, AWriteWaitingForTheFileHoldsUpNoRankingAndOneRefusedWriteFailsOnlyItsOwnUpload) {
    ASSERT_NE(sqlite(), nullptr);
    stopService();
    startService([](rankd::RankServerOptions& o) { o.deadlineMs = 20000; });
    const int a = create("device-a");
    const int b = create("device-b");
    const int c = create("device-c");
    const int d = create("device-d");
    ASSERT_EQ(upload("device-a", a, {{kTable, 10, '1'}}, nullptr), ERR_SUCCESS);

    // The file refuses c's score (as a full disk or a damaged page would refuse some writes),
    // and another program holds its write lock for now.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((dir() + "rankd.db").c_str(), &other), SQLITE_OK);
    const std::string trigger = "CREATE TRIGGER refuse_c BEFORE INSERT ON scores WHEN NEW.user_id = " +
                                std::to_string(c) + " BEGIN SELECT RAISE(ABORT, 'refused'); END;";
    ASSERT_EQ(sqlite3_exec(other, trigger.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::atomic<int> uploaded{0};
    std::map<int, std::vector<int>> codes;
    std::mutex codesMutex;
    std::vector<std::thread> writers;
    auto write = [&](const char* device, int user, int value) {
        writers.emplace_back([&, device, user, value] {
            CCmdManager mgr;
            mgr.init("127.0.0.1", port());
            std::vector<int> got;
            uploadThrough(mgr, device, user, {{kTable, value, '1'}}, &got);
            std::lock_guard<std::mutex> lock(codesMutex);
            codes[user] = got;
            uploaded.fetch_add(1);
        });
    };
    // b's write waits at the file; c's and d's queue up behind it, to be written together.
    // (No ASSERT until the file is let go: the writers must be joined.)
    write("device-b", b, 20);
    EXPECT_TRUE(waitUntil([&] { return server().storeBusy() == 1; }));
    write("device-c", c, 30);
    write("device-d", d, 40);
    EXPECT_TRUE(waitUntil([&] { return server().storeQueued() == 2; }));

    // Rankings, and uploads that store nothing, are answered from memory meanwhile.
    std::vector<SPointSearchMyPostionResult> rows;
    EXPECT_EQ(ranking("device-a", a, kTable, &rows), ERR_SUCCESS);
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_TRUE(!rows.empty() && rows[0].userId == a);
    std::vector<int> same;
    EXPECT_EQ(upload("device-a", a, {{kTable, 5, '1'}}, &same), ERR_SUCCESS);
    EXPECT_EQ(same, std::vector<int>{0});
    EXPECT_EQ(uploaded.load(), 0);

    // Once the file is free the writes are stored, and only then answered; c's refusal fails
    // c's upload alone.
    EXPECT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    for (auto& t : writers) {
        t.join();
    }
    EXPECT_EQ(codes[b], std::vector<int>{0});
    EXPECT_EQ(codes[c], std::vector<int>{rankd::RANK_ERR_STORE_FAILED});
    EXPECT_EQ(codes[d], std::vector<int>{0});
    ASSERT_EQ(ranking("device-a", a, kTable, &rows), ERR_SUCCESS);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].userId, d);
    EXPECT_EQ(rows[1].userId, b);
    EXPECT_EQ(rows[2].userId, a);
    EXPECT_TRUE(sqlite()->indexMatchesFile());
}

TEST_P(RankLimits, ASilentConnectionGoesAtTheFirstByteDeadlineLongBeforeTheRequestDeadline) {
    stopService();
    startService([](rankd::RankServerOptions& o) {
        o.deadlineMs = 20000;
        o.firstByteMs = 200;
    });
    int silent = connectTo(port());
    ASSERT_GE(silent, 0);
    bool closed = false;
    EXPECT_TRUE(readUntilClosed(silent, &closed).empty());
    ::close(silent);
    EXPECT_TRUE(closed); // within the read limit, far below the request deadline
    EXPECT_TRUE(serviceLogContains("nothing sent within 200 ms"));
    // A client that has started its request gets the whole request deadline.
    const peer::Bytes wire = request(1, registerBody(7, "slow-but-sending"));
    int slow = connectTo(port());
    peer::writeAll(slow, peer::Bytes(wire.begin(), wire.begin() + 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    peer::writeAll(slow, peer::Bytes(wire.begin() + 10, wire.end()));
    Decoded d = decodeReply(readUntilClosed(slow, &closed));
    ::close(slow);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.body.size(), 4u);
}

TEST_P(RankLimits, OneAddressGetsItsShareOfConnectionsAndOthersAreServed) {
    stopService();
    startService([](rankd::RankServerOptions& o) {
        o.maxConnPerIp = 3;
        o.firstByteMs = 3000;
        o.deadlineMs = 3000;
    });
    std::vector<int> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(connectTo(port(), "127.0.0.5"));
        ASSERT_GE(held.back(), 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A fourth from that address is closed without an answer; another address is served.
    Decoded over = exchangeFrom(port(), "127.0.0.5", request(1, registerBody(7, "fourth")));
    EXPECT_FALSE(over.ok);
    EXPECT_TRUE(serviceLogContains("too many connections from 127.0.0.5 (cap 3)"));
    Decoded other = exchangeFrom(port(), "127.0.0.6", request(1, registerBody(7, "neighbour")));
    ASSERT_TRUE(other.ok);
    EXPECT_EQ(other.body.size(), 4u);
    for (int fd : held) {
        ::close(fd);
    }
}

TEST_P(RankLimits, RegistrationsFromOneAddressSpendItsBudget) {
    stopService();
    startService([](rankd::RankServerOptions& o) {
        o.registerBurst = 3;
        o.registerPerSecond = 0.001;
    });
    for (int i = 0; i < 3; ++i) {
        Decoded d = exchangeFrom(port(), "127.0.0.7", request(1, registerBody(7, "flood-" + std::to_string(i))));
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.body.size(), 4u);
    }
    Decoded spent = exchangeFrom(port(), "127.0.0.7", request(1, registerBody(7, "flood-3")));
    ASSERT_TRUE(spent.ok);
    EXPECT_EQ(spent.body, peer::Bytes{rankd::RANK_ERR_BUSY});
    EXPECT_TRUE(waitUntil([&] { return serviceLogContains("registration budget of 127.0.0.7 is spent"); }));
    // Other requests of that address, and other addresses, go on.
    const int32_t first = intOf(exchangeFrom(port(), "127.0.0.8", request(1, registerBody(7, "flood-0"))).body);
    EXPECT_GT(first, 0);
    Decoded ranking = exchangeFrom(port(), "127.0.0.7", request(12, rankingBody("flood-0", first, kTable)));
    ASSERT_TRUE(ranking.ok);
    EXPECT_TRUE(ranking.body.empty());
}

TEST_P(RankLimits, AFloodOfRefusalsWritesAFewLinesThatCountThemAll) {
    constexpr int kFlood = 300;
    for (int i = 0; i < kFlood; ++i) {
        int fd = connectTo(port(), "127.0.0.9");
        ASSERT_GE(fd, 0);
        peer::writeAll(fd, peer::Bytes{0xff, 0xff, 0xff, 0xff});
        bool closed = false;
        (void)readUntilClosed(fd, &closed);
        ::close(fd);
    }
    stopService(); // flushes what is held back and writes the status line
    int lines = 0;
    long long counted = 0;
    std::string status;
    for (const std::string& l : serviceLog()) {
        if (l.find("refused 127.0.0.9:") != std::string::npos) {
            ++lines;
            long long more = 0;
            size_t at = l.find("(and ");
            if (at != std::string::npos) {
                more = std::atoll(l.c_str() + at + 5);
            }
            counted += 1 + more;
        }
        if (l.rfind("status:", 0) == 0) {
            status = l;
        }
    }
    EXPECT_LE(lines, 10);
    EXPECT_EQ(counted, kFlood);
    EXPECT_NE(status.find("length=" + std::to_string(kFlood)), std::string::npos) << status;
}

TEST_P(RankLimits, APROXYHeaderIsBelievedFromATrustedProxyOnly) {
    stopService();
    startService([](rankd::RankServerOptions& o) {
        o.trustedProxies = {"127.0.0.2/32"};
        o.maxConnPerIp = 1;
        o.firstByteMs = 3000;
    });
    const peer::Bytes frame = request(1, registerBody(7, "behind-proxy"));
    auto proxied = [&](const std::string& client) {
        std::string header = "PROXY TCP4 " + client + " 127.0.0.1 40000 6600\r\n";
        peer::Bytes wire(header.begin(), header.end());
        wire.insert(wire.end(), frame.begin(), frame.end());
        return wire;
    };
    // Through the trusted proxy: served, and the limits count the client, not the proxy.
    int holding = connectTo(port(), "127.0.0.2");
    std::string h = "PROXY TCP4 198.51.100.1 127.0.0.1 40000 6600\r\n";
    peer::writeAll(holding, peer::Bytes(h.begin(), h.end()));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Decoded second = exchangeFrom(port(), "127.0.0.2", proxied("198.51.100.1"));
    EXPECT_FALSE(second.ok);
    EXPECT_TRUE(serviceLogContains("too many connections from 198.51.100.1 (cap 1)"));
    Decoded other = exchangeFrom(port(), "127.0.0.2", proxied("198.51.100.2"));
    ASSERT_TRUE(other.ok);
    EXPECT_EQ(other.body.size(), 4u);
    ::close(holding);
    // From anyone else the header is only bytes: "PROX" is no frame length.
    Decoded untrusted = exchangeFrom(port(), "127.0.0.3", proxied("198.51.100.3"));
    EXPECT_FALSE(untrusted.ok);
    EXPECT_TRUE(serviceLogContains("refused 127.0.0.3:"));
    // A trusted proxy that sends no header is refused.
    Decoded bare = exchangeFrom(port(), "127.0.0.2", frame);
    EXPECT_FALSE(bare.ok);
    EXPECT_TRUE(serviceLogContains("no valid PROXY header"));
}

INSTANTIATE_TEST_SUITE_P(Stores, RankLimits, ::testing::Values(StoreKind::Sqlite), storeName);

TEST(ProxyHeaderParse, TheFormsAProxySendsAndWhatIsRefused) {
    using R = rankd::ProxyHeader::Result;
    struct Case {
        std::string text;
        R result;
        std::string address;
        uint16_t port;
    } cases[] = {
        {"PROXY TCP4 203.0.113.7 10.0.0.1 5555 6600\r\nrest", R::Ok, "203.0.113.7", 5555},
        {"PROXY TCP6 2001:db8::7 2001:db8::1 5555 6600\r\n", R::Ok, "2001:db8::7", 5555},
        {"PROXY UNKNOWN\r\n", R::Ok, "", 0},
        {"PROXY TCP4 203.0.113.7 10.0.0.1 5555", R::NeedMore, "", 0},
        {"PRO", R::NeedMore, "", 0},
        {"PROXY TCP4 203.0.113.7 10.0.0.1 5555 6600\n", R::Bad, "", 0},
        {"PROXY TCP4 2001:db8::7 10.0.0.1 5555 6600\r\n", R::Bad, "", 0},
        {"PROXY TCP4 203.0.113.7 10.0.0.1 70000 6600\r\n", R::Bad, "", 0},
        {"PROXY TCP4 203.0.113.7 10.0.0.1 5555\r\n", R::Bad, "", 0},
        {"GET / HTTP/1.1\r\n", R::Bad, "", 0},
        {"PROXY TCP4 " + std::string(120, '1'), R::Bad, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string address = "unset";
        uint16_t port = 1;
        size_t used = 0;
        EXPECT_EQ(rankd::ProxyHeader::parse(c.text.data(), c.text.size(), &address, &port, &used), c.result);
        if (c.result == R::Ok) {
            EXPECT_EQ(address, c.address);
            EXPECT_EQ(port, c.port);
            EXPECT_EQ(c.text.substr(used), c.text.find("rest") != std::string::npos ? "rest" : "");
        }
    }
}

TEST(RefusalLogLimit, OneLineASecondPerKindAndAddressThatCountsTheRest) {
    std::vector<std::string> written;
    rankd::RefusalLog log([&](const std::string& l) { written.push_back(l); });
    const auto t0 = Clock::now();
    auto at = [t0](int ms) { return t0 + std::chrono::milliseconds(ms); };
    log.note("deadline", "10.0.0.1", "a1", at(0));
    log.note("deadline", "10.0.0.1", "a2", at(100));
    log.note("deadline", "10.0.0.1", "a3", at(200));
    log.note("cap", "10.0.0.1", "b1", at(200));      // another kind
    log.note("deadline", "10.0.0.2", "c1", at(300)); // another address
    log.flush(at(900));                              // nothing held for a second yet
    EXPECT_EQ(written, (std::vector<std::string>{"a1", "b1", "c1"}));
    log.flush(at(1100)); // the held-back two: the last, and one more
    EXPECT_EQ(written.back(), "a3 (and 1 more)");
    log.note("deadline", "10.0.0.1", "a4", at(1500)); // within a second of that line
    log.note("deadline", "10.0.0.1", "a5", at(2200));
    EXPECT_EQ(written.back(), "a5 (and 1 more)");
    EXPECT_EQ(log.totals(), "refused_by_kind: cap=1 deadline=6");
    // Many addresses: the entries stay bounded, the lines too.
    written.clear();
    for (int i = 0; i < 20000; ++i) {
        log.note("length", "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), "x", at(3000));
    }
    EXPECT_LE(written.size(), rankd::RefusalLog::kMaxPairs + 1);
}

} // namespace
