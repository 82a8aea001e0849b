// A soak of tapfold-rankd: clients play whole sessions (register, rename, uploads, rankings) for
// minutes against a real service process while failures are injected: on the Redis Cluster
// store a master is killed and brought back twice; on the SQLite store the service itself is
// killed (SIGKILL) and restarted twice. Prints requests answered, answered uploads lost (read
// back through the service at the end), the service's resident memory at 1, 5 and 10 minutes
// (or the same fractions of a shorter run) and the longest a client waited during each failure.
//
// With --trace-s S it also prints the service's resident and anonymous memory every S seconds.
//
//   rankd_soak --store sqlite|cluster [--minutes M] [--clients N] [--think-ms T] [--trace-s S]
#include "CCmdManager.h"
#include "DBTDeploySettings.h"
#include "Loopback.h"
#include "RedisClusterProcess.h"
#include "RedisRankStore.h"
#include "RedisRouter.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace DBT_CLIENT_LIB;
using Clock = std::chrono::steady_clock;

namespace {

struct Table {
    const char* key;
    char flag;
};
constexpr Table kTables[] = {{"7_0_0_rank", '1'}, {"7_1_0_time", '0'}, {"7_2_0_rank", '1'}, {"7_3_1_rank", '1'}};
constexpr int kDevicesPerClient = 200; // players come back: the set of players stays bounded
constexpr int kRoundsPerSession = 5;

uint16_t freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof(a);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

bool accepts(uint16_t port) {
    const int fd = rankdtest::connectLoopback(port);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

// A field of /proc/PID/status in kB ("VmRSS", "RssAnon"), 0 when the process is gone.
long statusKb(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    const std::string prefix = std::string(field) + ":";
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
        }
    }
    return 0;
}

long residentKb(pid_t pid) {
    return statusKb(pid, "VmRSS");
}

// The service as a child process on a fixed port, so that a restart keeps its address.
class Service {
public:
    Service(std::string program, std::string store, uint16_t port)
        : m_program(std::move(program)), m_store(std::move(store)), m_port(port) {}
    ~Service() { kill(SIGTERM); }
    bool start() {
        char mask[16];
        std::snprintf(mask, sizeof(mask), "%x", GetDeployMask());
        const std::string listen = "127.0.0.1:" + std::to_string(m_port);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            std::freopen("/dev/null", "w", stderr);
            ::execl(m_program.c_str(), m_program.c_str(), "--listen", listen.c_str(), "--store", m_store.c_str(),
                    "--mask", mask, "--threads", "8", "--max-conn", "1024",
                    // Every client comes from this one address: the limits against one abusive
                    // address would measure themselves rather than the store.
                    "--max-conn-per-ip", "0", "--register-burst", "1000000", "--register-per-min", "1000000",
                    "--store-threads", "64", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        m_pid = pid;
        for (int i = 0; i < 500; ++i) {
            if (accepts(m_port)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    void kill(int sig) {
        const pid_t pid = m_pid.exchange(-1);
        if (pid > 0) {
            ::kill(pid, sig);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }
    [[nodiscard]] pid_t pid() const { return m_pid.load(); }
    [[nodiscard]] uint16_t port() const { return m_port; }

private:
    std::string m_program;
    std::string m_store;
    uint16_t m_port;
    std::atomic<pid_t> m_pid{-1}; // read by the memory trace while a restart runs
};

struct Outcome {
    std::atomic<long> answered{0};
    std::atomic<long> failed{0};
    std::atomic<long> uploadsAnswered{0};
    std::mutex mutex; // guards best and waits
    struct Best {
        std::string device;
        int value = 0;
    };
    std::map<std::pair<int, int>, Best> best; // (user id, table) -> best answered value
    // A client's outage: from its first failed request to its next answered one.
    std::vector<std::pair<Clock::time_point, double>> waits; // (start, seconds)
};

void client(int index, uint16_t port, int thinkMs, const std::atomic<bool>& stop, Outcome& out) {
    CCmdManager mgr;
    mgr.init("127.0.0.1", port);
    std::mt19937 rng(static_cast<unsigned>(index * 7919 + 17));
    Clock::time_point failingSince{};
    bool failing = false;
    auto note = [&](bool ok, Clock::time_point started) {
        if (ok) {
            ++out.answered;
            if (failing) {
                std::lock_guard<std::mutex> lock(out.mutex);
                out.waits.push_back({failingSince, std::chrono::duration<double>(Clock::now() - failingSince).count()});
                failing = false;
            }
        } else {
            ++out.failed;
            if (!failing) {
                failing = true;
                failingSince = started;
            }
        }
    };
    auto think = [&] { std::this_thread::sleep_for(std::chrono::milliseconds(thinkMs / 2 + rng() % (thinkMs + 1))); };
    while (!stop) {
        const std::string device = "soak-" + std::to_string(index) + "-" + std::to_string(rng() % kDevicesPerClient);
        SUserCreateParam reg;
        reg.gameId = 7;
        CopyField(reg.deviceId, DEVICE_ID_SIZE, device.c_str());
        auto t0 = Clock::now();
        int id = mgr.CreateUser(reg);
        note(id > 0, t0);
        if (id <= 0) {
            think();
            continue;
        }
        think();
        SUserInfo info;
        info.gameId = 7;
        CopyField(info.deviceId, DEVICE_ID_SIZE, device.c_str());
        info.userId = id;
        std::memset(info.userName, 0, sizeof(info.userName));
        std::snprintf(info.userName, sizeof(info.userName), "p%d", id);
        t0 = Clock::now();
        note(mgr.ModifyUserName(info) == ERR_SUCCESS, t0);
        for (int round = 0; round < kRoundsPerSession && !stop; ++round) {
            think();
            const size_t t = rng() % std::size(kTables);
            SPointSetParam p;
            p.gameId = 7;
            CopyField(p.deviceId, DEVICE_ID_SIZE, device.c_str());
            p.userId = id;
            SPointPerTab e;
            e.value = static_cast<int32_t>(rng() % 100000);
            CopyField(e.key, POINT_KEY_SIZE, kTables[t].key);
            e.flag = kTables[t].flag;
            p.points.push_back(e);
            std::list<eErrCode> codes;
            t0 = Clock::now();
            bool ok = mgr.SetMissionPoints(p, codes) == ERR_SUCCESS && codes.size() == 1 && codes.front() == ERR_SUCCESS;
            note(ok, t0);
            if (ok) {
                ++out.uploadsAnswered;
                std::lock_guard<std::mutex> lock(out.mutex);
                auto [it, fresh] = out.best.emplace(std::make_pair(id, static_cast<int>(t)), Outcome::Best{device, e.value});
                if (!fresh) {
                    int& v = it->second.value;
                    v = kTables[t].flag == '1' ? std::max(v, e.value) : std::min(v, e.value);
                }
            }
            think();
            SPointSearchMyPostion q;
            q.gameId = 7;
            CopyField(q.deviceId, DEVICE_ID_SIZE, device.c_str());
            q.userId = id;
            CopyField(q.key, SEARCH_KEY_SIZE, kTables[rng() % std::size(kTables)].key);
            std::list<SPointSearchMyPostionResult> rows;
            t0 = Clock::now();
            note(mgr.SearchMyPostion(q, rows) == ERR_SUCCESS, t0);
        }
    }
    if (failing) { // still waiting when the run ended
        std::lock_guard<std::mutex> lock(out.mutex);
        out.waits.push_back({failingSince, std::chrono::duration<double>(Clock::now() - failingSince).count()});
    }
}

// Every answered upload read back through the service: the player's own row must be at least
// as good as the best value it was told was kept. Returns the number lost; *unreadable counts
// the ones the service would not answer for.
long countLost(uint16_t port, Outcome& out, long* unreadable) {
    CCmdManager mgr;
    mgr.init("127.0.0.1", port);
    long lost = 0;
    *unreadable = 0;
    for (const auto& [key, best] : out.best) {
        const auto [id, t] = key;
        SPointSearchMyPostion q;
        q.gameId = 7;
        CopyField(q.deviceId, DEVICE_ID_SIZE, best.device.c_str());
        q.userId = id;
        CopyField(q.key, SEARCH_KEY_SIZE, kTables[t].key);
        std::list<SPointSearchMyPostionResult> rows;
        bool read = false;
        for (int attempt = 0; attempt < 20 && !read; ++attempt) {
            rows.clear();
            read = mgr.SearchMyPostion(q, rows) == ERR_SUCCESS;
            if (!read) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        if (!read) {
            ++*unreadable;
            continue;
        }
        bool kept = false;
        for (const auto& r : rows) {
            if (r.userId == id) {
                kept = kTables[t].flag == '1' ? r.score >= best.value : r.score <= best.value;
            }
        }
        lost += !kept;
    }
    return lost;
}

} // namespace

int main(int argc, char** argv) {
    std::string storeKind = "sqlite";
    double minutes = 10;
    int clients = 64;
    int thinkMs = 20;
    int traceSeconds = 0;
    std::string program = TAPFOLD_RANKD_PATH;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        if (opt == "--store") {
            storeKind = argv[i + 1];
        } else if (opt == "--minutes") {
            minutes = std::atof(argv[i + 1]);
        } else if (opt == "--clients") {
            clients = std::atoi(argv[i + 1]);
        } else if (opt == "--think-ms") {
            thinkMs = std::atoi(argv[i + 1]);
        } else if (opt == "--trace-s") {
            traceSeconds = std::atoi(argv[i + 1]);
        } else if (opt == "--rankd") {
            program = argv[i + 1];
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    char tmpl[] = "/tmp/rankd-soak-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl) ? tmpl : "/tmp";
    rankdkit::RedisClusterProcess cluster;
    std::string storeUrl = "sqlite:" + dir + "/soak.db";
    if (storeKind == "cluster") {
        std::string error;
        if (!cluster.start(&error)) {
            std::fprintf(stderr, "soak: %s\n", error.c_str());
            return 1;
        }
        storeUrl = cluster.url();
    }
    Service service(program, storeUrl, freePort());
    if (!service.start()) {
        std::fprintf(stderr, "soak: the service did not start on %s\n", storeUrl.c_str());
        return 1;
    }
    std::printf("soak: store %s, %d clients, %.1f minutes, think %d ms\n", storeKind.c_str(), clients, minutes,
                thinkMs);
    std::fflush(stdout);

    Outcome out;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back(client, i, service.port(), thinkMs, std::cref(stop), std::ref(out));
    }
    const auto begin = Clock::now();
    const auto total = std::chrono::duration<double>(minutes * 60);
    auto at = [&](double fraction) {
        return begin + std::chrono::duration_cast<Clock::duration>(total * fraction);
    };
    // Failures at a third and two thirds of the run; memory at a tenth, half and the end.
    struct Event {
        double fraction;
        int kind; // 0 memory, 1 failure
    };
    const Event events[] = {{0.1, 0}, {1.0 / 3, 1}, {0.5, 0}, {2.0 / 3, 1}, {1.0, 0}};
    std::vector<std::pair<Clock::time_point, Clock::time_point>> failures; // (start, recovered)
    std::mutex traceMutex;
    std::condition_variable traceWake;
    bool traceStop = false;
    std::thread trace([&] {
        if (traceSeconds <= 0) {
            return;
        }
        std::unique_lock<std::mutex> lock(traceMutex);
        for (int n = 1; !traceWake.wait_until(lock, begin + std::chrono::seconds(traceSeconds * n),
                                              [&] { return traceStop; });
             ++n) {
            const pid_t pid = service.pid();
            std::printf("soak: trace %d s: resident %ld kB, anonymous %ld kB, answered %ld\n", traceSeconds * n,
                        statusKb(pid, "VmRSS"), statusKb(pid, "RssAnon"), out.answered.load());
            std::fflush(stdout);
        }
    });
    for (const Event& e : events) {
        std::this_thread::sleep_until(at(e.fraction));
        const double now = std::chrono::duration<double>(Clock::now() - begin).count();
        if (e.kind == 0) {
            std::printf("soak: at %.0f s: answered %ld, failed %ld, service resident %ld kB\n", now,
                        out.answered.load(), out.failed.load(), residentKb(service.pid()));
            std::fflush(stdout);
            continue;
        }
        const auto start = Clock::now();
        if (storeKind == "cluster") {
            const int slot = rankd::RedisRouter::slotOf(rankd::RedisRankStore::tableSetKey(kTables[0].key));
            const uint16_t master = cluster.masterOfSlot(slot);
            const uint16_t replica = cluster.replicaOf(master);
            cluster.kill(master);
            rankdkit::RedisClusterProcess::waitFor([&] { return cluster.masterOfSlot(slot) == replica; },
                                                   std::chrono::seconds(30));
            const double promoted = std::chrono::duration<double>(Clock::now() - start).count();
            // Down for a while as a master, then back as the new master's replica.
            std::this_thread::sleep_for(std::chrono::seconds(10));
            std::string error;
            cluster.restart(master, &error);
            cluster.waitHealthy(std::chrono::seconds(30));
            std::printf("soak: at %.0f s: master %u killed, replica %u promoted after %.1f s, old master back "
                        "after %.1f s\n",
                        now, master, replica, promoted, std::chrono::duration<double>(Clock::now() - start).count());
        } else {
            service.kill(SIGKILL);
            service.start();
            std::printf("soak: at %.0f s: service killed and restarted in %.2f s\n", now,
                        std::chrono::duration<double>(Clock::now() - start).count());
        }
        std::fflush(stdout);
        failures.push_back({start, Clock::now()});
    }
    {
        std::lock_guard<std::mutex> lock(traceMutex);
        traceStop = true;
    }
    traceWake.notify_all();
    trace.join();
    stop = true;
    for (std::thread& t : threads) {
        t.join();
    }
    long unreadable = 0;
    const long lost = countLost(service.port(), out, &unreadable);
    std::printf("soak: requests answered %ld, failed %ld; uploads answered %ld over %zu (player, table) "
                "pairs; answered uploads lost %ld, unreadable %ld\n",
                out.answered.load(), out.failed.load(), out.uploadsAnswered.load(), out.best.size(), lost, unreadable);
    for (size_t i = 0; i < failures.size(); ++i) {
        double longest = 0;
        long clientsHit = 0;
        for (const auto& [since, seconds] : out.waits) {
            // A wait belongs to the failure it began in (or in the half minute after it).
            if (since >= failures[i].first - std::chrono::seconds(1) &&
                since <= failures[i].second + std::chrono::seconds(30)) {
                longest = std::max(longest, seconds);
                ++clientsHit;
            }
        }
        std::printf("soak: failure %zu: %ld client outages, longest wait %.2f s\n", i + 1, clientsHit, longest);
    }
    double other = 0;
    for (const auto& [since, seconds] : out.waits) {
        bool inFailure = false;
        for (const auto& f : failures) {
            inFailure = inFailure || (since >= f.first - std::chrono::seconds(1) && since <= f.second + std::chrono::seconds(30));
        }
        other = inFailure ? other : std::max(other, seconds);
    }
    std::printf("soak: longest wait outside the failures %.2f s\n", other);
    service.kill(SIGTERM);
    cluster.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return lost == 0 ? 0 : 3;
}
