// Two services on one Redis behind a real nginx, with the shipped configuration: requests
// spread over both, one stopped without a client seeing an error, and the client's own address
// (from the PROXY header and X-Forwarded-For) under the per-address limits.
#include "RankdHarness.h"
#include "RawWire.h"
#include "WsClient.h"

#include "RankErrors.h"
#include "RedisRankStore.h"
#include "Wait.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace DBT_CLIENT_LIB;
using namespace rankdtest;

namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr const char* kModules = "/usr/lib/nginx/modules";

// Returns what the command printed on standard output. A failed popen gives an empty string and
// the exit status is dropped, so a caller has to judge success by the text itself.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[512];
    while (p && std::fgets(buf, sizeof(buf), p)) {
        out += buf;
    }
    if (p) {
        ::pclose(p);
    }
    return out;
}

// One service of the pair: its own connection to the shared Redis, both listeners.
struct Instance {
    // Declared before server, which is built on a reference to it: members are destroyed in
    // reverse order, so the server goes first.
    std::unique_ptr<rankd::RankStore> store;
    std::unique_ptr<rankd::RankServer> server;
    std::mutex mutex; // guards log
    std::vector<std::string> log;
    // Takes the same lock as the log callback set in startInstance, so a test can poll it while
    // the service is still writing lines.
    bool logged(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::string& l : log) {
            if (l.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

// Brings the chain up from the back, because each part needs the address of the one before it:
// Redis gives its URL to both services, and their ports go into nginx's configuration. TearDown
// takes it down from the front.
class RankBehindNginx : public TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        ASSERT_EQ(::access(kNginx, X_OK), 0) << "nginx is not installed (scripts/setup.sh installs it)";
        ASSERT_EQ(::access((std::string(kModules) + "/ngx_stream_module.so").c_str(), R_OK), 0)
            << "nginx's stream module is not installed (libnginx-mod-stream)";
        std::string error;
        ASSERT_TRUE(m_redis.start(&error)) << error;
        for (auto& i : m_instances) {
            i = std::make_unique<Instance>();
            startInstance(*i);
        }
        startNginx();
    }
    void TearDown() override {
        // Negative means there is no child: either it was not forked or startNginx has already
        // reaped it. The test matters because kill with -1 would signal every process this user
        // may signal.
        if (m_nginx > 0) {
            ::kill(m_nginx, SIGTERM);
            int status = 0;
            // Polling with WNOHANG also reaps the child, so no zombie stays behind. After five
            // seconds SIGKILL follows, and then a blocking wait is certain to end.
            if (!waitUntil([&] { return ::waitpid(m_nginx, &status, WNOHANG) == m_nginx; }, std::chrono::seconds(5))) {
                ::kill(m_nginx, SIGKILL);
                ::waitpid(m_nginx, &status, 0);
            }
        }
        // googletest runs TearDown even when SetUp failed half way, so an entry or its server may
        // still be null. The spreading test has already stopped instance 0, which gets a second
        // stop() here.
        for (auto& i : m_instances) {
            if (i && i->server) {
                i->server->stop();
            }
        }
        m_redis.stop();
        TestEnv::TearDown();
    }

    void startInstance(Instance& i) {
        rankd::StoreUrl url;
        std::string error;
        ASSERT_TRUE(rankd::StoreUrl::parse(m_redis.url(), &url, &error)) << error;
        i.store = rankd::openStore(url, &error);
        ASSERT_TRUE(i.store) << error;
        rankd::RankServerOptions o;
        // Port 0 lets the system pick a free port; startNginx reads the real one back after
        // start().
        o.port = 0;
        o.wsHost = "127.0.0.1";
        o.mask = GetDeployMask();
        o.threads = 2;
        // nginx connects to the services from this address, so this is the peer whose word about
        // the client's address is to be taken.
        o.trustedProxies = {"127.0.0.1"};
        // Two registrations per address, then one more every 1000 seconds. Nothing noticeable
        // comes back during a test, so the budgets can be checked as plain counts.
        o.registerBurst = 2;
        o.registerPerSecond = 0.001;
        // Holds a reference to the Instance, which lives on the heap behind its unique_ptr and so
        // keeps its address for as long as the server runs.
        o.log = [&i](const std::string& line) {
            std::lock_guard<std::mutex> lock(i.mutex);
            i.log.push_back(line);
        };
        i.server = std::make_unique<rankd::RankServer>(*i.store, o);
        ASSERT_TRUE(i.server->start(&error)) << error;
    }

    void startNginx() {
        // nginx reads its ports from the configuration, so they have to be known before it starts,
        // unlike the services' ports, which are read back.
        m_tcpPort = peer::freeLoopbackPort();
        m_wsPort = peer::freeLoopbackPort();
        std::string tcp;
        std::string ws;
        for (auto& i : m_instances) {
            tcp += "127.0.0.1:" + std::to_string(i->server->port()) + " ";
            ws += "127.0.0.1:" + std::to_string(i->server->wsPort()) + " ";
        }
        std::string conf = run(std::string(DEPLOY_DIR) + "/nginx/render.sh 127.0.0.1:" + std::to_string(m_tcpPort) +
                               " 127.0.0.1:" + std::to_string(m_wsPort) + " '" + tcp + "' '" + ws + "'");
        // run() reports no failure, so a script that failed shows up here as text without this
        // directive. The directive is also what makes nginx send the PROXY header with the
        // client's address.
        ASSERT_NE(conf.find("proxy_protocol on"), std::string::npos) << conf;
        // Everything nginx writes stays in the case's directory.
        const std::string n = dir() + "nginx/";
        ::mkdir(n.c_str(), 0777);
        ::mkdir((n + "tmp").c_str(), 0777);
        ::chmod((n + "tmp").c_str(), 0777);
        // nginx looks up relative load_module paths under its prefix, which is this directory, so
        // the link leads them to the installed modules.
        ASSERT_EQ(::symlink(kModules, (n + "modules").c_str()), 0);
        const std::string temps = "http {\n    client_body_temp_path " + n + "tmp/body;\n    proxy_temp_path " + n +
                                  "tmp/proxy;\n    fastcgi_temp_path " + n + "tmp/fcgi;\n    uwsgi_temp_path " + n +
                                  "tmp/uwsgi;\n    scgi_temp_path " + n + "tmp/scgi;\n";
        // 7 is the length of "http {\n", and temps begins with the same text, so the paths land at
        // the top of the block. Had the text been absent, find would give npos and replace would
        // throw.
        conf.replace(conf.find("http {\n"), 7, temps);
        std::ofstream(n + "nginx.conf") << conf;
        m_errorLog = n + "error.log";
        m_nginx = ::fork();
        if (m_nginx == 0) {
            // With "daemon off" the forked child stays the nginx master, so m_nginx is the process
            // that TearDown signals and waits for. As a daemon it would detach, and the child
            // would exit at once.
            const std::string globals = "daemon off; pid " + n + "nginx.pid; error_log " + m_errorLog + " info;";
            // If execl fails, the child leaves through _exit, which skips the test program's exit
            // handlers and its copied output buffers. The parent then sees a child that has ended.
            int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 1);
            ::execl(kNginx, kNginx, "-p", n.c_str(), "-c", (n + "nginx.conf").c_str(), "-g", globals.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(m_nginx, 0);
        // Up once it answers on both ports.
        ASSERT_TRUE(waitUntil([&] {
            int status = 0;
            // A child that has ended cannot come up any more, so the wait stops early with true.
            // The -1 left in m_nginx makes the later check fail and print nginx's error log,
            // instead of ten seconds passing for nothing.
            if (::waitpid(m_nginx, &status, WNOHANG) == m_nginx) {
                m_nginx = -1;
                return true;
            }
            int a = connectTo(m_tcpPort);
            int b = connectTo(m_wsPort);
            ::close(a);
            ::close(b);
            return a >= 0 && b >= 0;
        }, std::chrono::seconds(10)));
        std::ifstream err(m_errorLog);
        std::stringstream s;
        s << err.rdbuf();
        ASSERT_GT(m_nginx, 0) << "nginx did not start: " << s.str();
        ASSERT_TRUE(m_mgr.init("127.0.0.1", m_tcpPort));
    }

    // Goes through nginx, as m_mgr was pointed at its TCP port. A positive result is the user id.
    int create(const std::string& device) {
        SUserCreateParam p;
        p.gameId = 7;
        CopyField(p.deviceId, DEVICE_ID_SIZE, device.c_str());
        return m_mgr.CreateUser(p);
    }

    rankdkit::RedisProcess m_redis;
    std::unique_ptr<Instance> m_instances[2];
    pid_t m_nginx = -1;
    uint16_t m_tcpPort = 0;
    uint16_t m_wsPort = 0;
    std::string m_errorLog;
    CCmdManager m_mgr;
};

TEST_F(RankBehindNginx, RequestsSpreadOverBothAndOneStoppedCostsNoClientAnError) {
    // Through nginx from one address: no budget left after two registrations, so every one of
    // these is an existing player's ranking request, from "many" devices of one table.
    // Served requests only: nginx's own connections (its start-up probe here) may be refused.
    auto served = [this](int i) {
        rankd::RankStats& s = m_instances[i]->server->stats();
        return s.totalRequests() - s.totalRefused();
    };
    // Taken before any registration, so that the sums below cover this test's own requests.
    const uint64_t a0 = served(0);
    const uint64_t b0 = served(1);
    std::vector<int> ids;
    for (int i = 0; i < 2; ++i) {
        ids.push_back(create("nginx-device-" + std::to_string(i)));
        ASSERT_GT(ids.back(), 0);
    }
    auto rankingOk = [&](int k) {
        // No score is uploaded in this test, so the right answer to a ranking request is an empty
        // body.
        Decoded d = exchangeFrom(m_tcpPort, "127.0.0.1", request(12, rankingBody("nginx-device-0", ids[0], "7_0_0_rank")));
        return d.ok && d.cmdId == 12 && d.body.empty() && k >= 0;
    };
    for (int k = 0; k < 20; ++k) {
        EXPECT_TRUE(rankingOk(k)) << k;
    }
    const uint64_t a = served(0) - a0;
    const uint64_t b = served(1) - b0;
    EXPECT_GT(a, 0u);
    EXPECT_GT(b, 0u);
    // Two registrations and twenty rankings: each request was served once, by one service or the
    // other.
    EXPECT_EQ(a + b, 22u);

    // One instance goes; nginx passes every later request to the other.
    const uint16_t gone = m_instances[0]->server->port();
    m_instances[0]->server->stop();
    EXPECT_LT(connectTo(gone), 0); // nothing listens there any more
    const uint64_t before = served(1);
    for (int k = 0; k < 20; ++k) {
        EXPECT_TRUE(rankingOk(k)) << k;
    }
    // All twenty went to the second service, and none was served twice on the way.
    EXPECT_EQ(served(1), before + 20);
    // Both saw the same players: the store is shared.
    EXPECT_EQ(create("nginx-device-1"), ids[1]);
}

TEST_F(RankBehindNginx, TheLimitsApplyToTheClientNginxNamesNotToNginx) {
    // TCP: registrations from 127.0.0.44 spend that address's budget, not 127.0.0.45's.
    for (int i = 0; i < 2; ++i) {
        Decoded d = exchangeFrom(m_tcpPort, "127.0.0.44", request(1, registerBody(7, "tcp-" + std::to_string(i))));
        ASSERT_TRUE(d.ok);
        // A user id takes four bytes; a refusal is a single byte with the error code.
        EXPECT_EQ(d.body.size(), 4u);
    }
    // Each instance keeps its own budget: two more may pass before both are spent.
    int busy = 0;
    for (int i = 2; i < 8; ++i) {
        Decoded d = exchangeFrom(m_tcpPort, "127.0.0.44", request(1, registerBody(7, "tcp-" + std::to_string(i))));
        ASSERT_TRUE(d.ok);
        busy += d.body == peer::Bytes{rankd::RANK_ERR_BUSY};
    }
    // Two services with two registrations each let four through in all. Two were used above, so at
    // most two of these six pass and at least four are refused, however nginx shares them out.
    EXPECT_GE(busy, 4);
    Decoded other = exchangeFrom(m_tcpPort, "127.0.0.45", request(1, registerBody(7, "tcp-other")));
    ASSERT_TRUE(other.ok);
    EXPECT_EQ(other.body.size(), 4u);
    const std::string spent = "registration budget of 127.0.0.44 is spent";
    // nginx chooses the service, so the line may be in either log, and it may be written a little
    // after the reply.
    EXPECT_TRUE(waitUntil([&] { return m_instances[0]->logged(spent) || m_instances[1]->logged(spent); }));

    // WebSocket: the address nginx adds to X-Forwarded-For, not one the client wrote there.
    for (int i = 0; i < 2; ++i) {
        WsClient ws;
        ASSERT_TRUE(ws.open(m_wsPort, "/rank", "", nullptr, "203.0.113.9", "127.0.0.46"));
        std::vector<uint8_t> answer;
        ASSERT_TRUE(ws.exchange(request(1, registerBody(8, "ws-other-game")), &answer));
        Decoded d = decodeReply(peer::Bytes(answer.begin(), answer.end()));
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.body, peer::Bytes{rankd::RANK_ERR_WRONG_GAME});
    }
    const std::string seen = "refused 127.0.0.46:0: register: game id 8";
    EXPECT_TRUE(waitUntil([&] { return m_instances[0]->logged(seen) || m_instances[1]->logged(seen); }));
    // Checked after the wait above, when the refusal is known to be logged; any earlier, the
    // claimed address could be missing merely because nothing had been written yet.
    EXPECT_FALSE(m_instances[0]->logged("203.0.113.9") || m_instances[1]->logged("203.0.113.9"));
}

} // namespace
