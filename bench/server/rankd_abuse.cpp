// A well-behaved client's latency while tapfold-rankd (the program, default limits, SQLite) is
// attacked, with the service's resident memory and CPU: no attack; 300 idle connections from
// 300 addresses, reopened as they are closed; 500 slow connections from one address (a byte
// every 200 ms, reopened); a flood of registrations from one address. Not part of make test.
//   build/bench/rankd_abuse [seconds per phase]
#include "DBTDeploySettings.h"
#include "DBTFrame.h"
#include "Loopback.h"
#include "PubCore.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace DBT_CLIENT_LIB;
using Clock = std::chrono::steady_clock;

namespace {

// Zero means the port is not known yet. Main sets it from the service's log before it starts any
// thread, so the threads read it without a lock.
uint16_t g_port = 0;
const uint32_t kMask = DBTDeploySettings::kDefaultMask;

// Callers test for a negative result, which means the connection was not made.
int openFrom(const char* source, bool blocking) {
    rankdtest::LoopbackOptions o;
    o.source = source;
    o.timeoutSeconds = 5;
    o.blocking = blocking;
    return rankdtest::connectLoopback(g_port, o);
}

// Both bodies begin with a 4-byte value and the device name at offset 4; the ranking request adds
// the user id at 52 and the table name at 56. For a registration `user` is ignored, so callers
// pass 0.
std::vector<char> requestWire(uint32_t cmd, const std::string& device, int32_t user) {
    std::vector<char> body(cmd == CMD_CREATE_USER ? CREATE_USER_BODY_SIZE : SEARCH_MY_POSITION_BODY_SIZE, 0);
    pubcore::putLe32(body.data(), 7);
    CopyField(body.data() + 4, DEVICE_ID_SIZE, device.c_str());
    if (cmd != CMD_CREATE_USER) {
        pubcore::putLe32(body.data() + 52, static_cast<uint32_t>(user));
        CopyField(body.data() + 56, SEARCH_KEY_SIZE, "7_0_0_rank");
    }
    return DBTFrameToWire(DBTFrameBuild(PROTO_KIND_REQUEST, cmd, body.data(), static_cast<int>(body.size())), kMask);
}

// One exchange; the decoded reply body, or false.
bool exchange(const char* source, const std::vector<char>& wire, std::vector<char>* body) {
    int fd = openFrom(source, true);
    if (fd < 0) {
        return false;
    }
    // MSG_NOSIGNAL turns a connection the service has already closed into a failed send; without
    // it SIGPIPE would end the whole benchmark. A partial send also counts as a failure.
    bool ok = ::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(wire.size());
    std::vector<char> got;
    char buf[1024];
    // Reads until the service closes its side. A timeout ends the loop too, and the size check
    // below then judges what arrived.
    for (ssize_t k; ok && (k = ::recv(fd, buf, sizeof(buf), 0)) > 0;) {
        got.insert(got.end(), buf, buf + k);
    }
    ::close(fd);
    // Guarantees that a whole header follows the prefix, which the slicing below relies on. The
    // reply's content is not examined, so a refusal carrying a full header still counts as
    // answered.
    if (!ok || got.size() < FRAME_PREFIX_SIZE + PROTO_HEADER_SIZE) {
        return false;
    }
    std::vector<char> frame(got.begin() + FRAME_PREFIX_SIZE, got.end());
    DBTFrameDecode(frame.data(), static_cast<int>(frame.size()), kMask);
    if (body) {
        body->assign(frame.begin() + PROTO_HEADER_SIZE, frame.end());
    }
    return true;
}

// Keeps `count` connections open from the addresses `source(i)`, reopening those the service
// closes; `tick` runs every 200 ms on each (the slow ones send a byte there).
void holdConnections(std::atomic<bool>& stop, int count, const std::function<std::string(int)>& source, bool slow) {
    // -1 marks an empty slot. Each round tries to fill such slots, so a failed open is simply
    // tried again on the next one.
    std::vector<int> fds(static_cast<size_t>(count), -1);
    auto next = Clock::now();
    while (!stop.load()) {
        std::vector<pollfd> p;
        for (int i = 0; i < count; ++i) {
            if (fds[static_cast<size_t>(i)] < 0) {
                fds[static_cast<size_t>(i)] = openFrom(source(i).c_str(), false);
            }
            // Rebuilt each round so that p[i] always describes fds[i]. A slot that could not be
            // opened stays negative, and poll skips it with revents at 0.
            p.push_back({fds[static_cast<size_t>(i)], POLLIN, 0});
        }
        ::poll(p.data(), p.size(), 50);
        for (int i = 0; i < count; ++i) {
            int& fd = fds[static_cast<size_t>(i)];
            char c;
            // Readable can mean data or a close, and the recv tells them apart: 0 or an error
            // frees the slot, while a byte of data is dropped and the connection kept.
            if (fd >= 0 && (p[static_cast<size_t>(i)].revents & (POLLIN | POLLHUP | POLLERR)) &&
                ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0) {
                ::close(fd);
                fd = -1;
            }
        }
        if (slow && Clock::now() >= next) {
            // Counted from now and not from the previous deadline, so a late round is not made up
            // for by a burst of bytes.
            next = Clock::now() + std::chrono::milliseconds(200);
            for (int& fd : fds) {
                // EAGAIN just means the send buffer is full, so the connection stays; another
                // error empties the slot for reopening.
                if (fd >= 0 && ::send(fd, "\x40", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) {
                    ::close(fd);
                    fd = -1;
                }
            }
        }
    }
    for (int fd : fds) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

// Thread number and counter make each device name new, such as flood-2-17, so no request repeats
// an earlier registration of this run. Each thread waits for its exchange to end before sending
// the next.
void registrationFlood(std::atomic<bool>& stop, int thread) {
    for (int n = 0; !stop.load(); ++n) {
        (void)exchange("127.0.3.1", requestWire(CMD_CREATE_USER, "flood-" + std::to_string(thread) + "-" + std::to_string(n), 0),
                       nullptr);
    }
}

// Memory is a snapshot, but CPU time adds up from the start of the process, so a phase's usage is
// the difference between two readings.
struct ProcFigures {
    long rssKb = 0;
    double cpuSeconds = 0;
};

ProcFigures procFigures(pid_t pid) {
    ProcFigures f;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            f.rssKb = std::atol(line.c_str() + 6);
        }
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold spaces or parentheses, so
    // splitting starts after the last one. That makes the state, field 3 of the line, fields[0].
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::vector<std::string> fields;
    for (std::string w; rest >> w;) {
        fields.push_back(w);
    }
    if (fields.size() > 12) {
        // With the first two fields cut off, user time (field 14) is at index 11 and system time
        // (field 15) at 12. Both are in clock ticks: 250 + 50 ticks at 100 per second give 3.0
        // seconds.
        f.cpuSeconds = static_cast<double>(std::atol(fields[11].c_str()) + std::atol(fields[12].c_str())) /
                       static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    return f;
}

} // namespace

// Starts the service as a child process, learns its port from its log, registers one client, then
// times that client's ranking requests under each load in turn.
int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const int only = argc > 2 ? std::atoi(argv[2]) : -1; // one phase (its index), for a closer look
    char tmpl[] = "/tmp/rankd-abuse-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    int err[2];
    if (::pipe(err) != 0) {
        return 1;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(err[1], 2);
        const std::string store = "sqlite:" + dir + "/rank.db";
        ::execl(TAPFOLD_RANKD_PATH, TAPFOLD_RANKD_PATH, "--listen", "127.0.0.1:0", "--store", store.c_str(),
                "--status-interval-s", "3600", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(err[1]);
    FILE* log = ::fdopen(err[0], "r");
    char line[512];
    // Ends at the port line, or at end of file if the child exits first, since the parent has
    // closed its own write end of the pipe.
    while (g_port == 0 && std::fgets(line, sizeof(line), log)) {
        const char* at = std::strstr(line, "listening on 127.0.0.1:");
        if (at) {
            // 23 is the length of the text searched for above, so the two must change together.
            g_port = static_cast<uint16_t>(std::atoi(at + 23));
        }
    }
    // Its log is read all along (a full pipe would stop the service's writes), the status kept.
    std::string lastStatus;
    std::mutex statusMutex;
    // Started after the loop above is done, so the two never read the log at once. It runs until
    // the service exits and the pipe reaches end of file.
    std::thread reader([&] {
        char l[1024];
        while (std::fgets(l, sizeof(l), log)) {
            if (std::strstr(l, "status:")) {
                std::lock_guard<std::mutex> lock(statusMutex);
                lastStatus = l;
            }
        }
    });
    std::vector<char> body;
    // A successful registration answers with exactly the 4-byte user id, which the ranking request
    // needs.
    if (!exchange("127.0.0.1", requestWire(CMD_CREATE_USER, "good-client", 0), &body) || body.size() != 4) {
        std::fprintf(stderr, "no service\n");
        return 1;
    }
    const int32_t user = static_cast<int32_t>(pubcore::getLe32(body.data()));
    const std::vector<char> ranking = requestWire(CMD_SEARCH_MY_POSITION, "good-client", user);

    struct Phase {
        const char* name;
        // Must return soon after `stop` is set, because main joins it before the next phase. Null
        // means no load, the baseline.
        std::function<void(std::atomic<bool>&)> attack;
    } phases[] = {
        {"no attack", nullptr},
        {"300 idle connections", [](std::atomic<bool>& stop) {
             holdConnections(stop, 300, [](int i) { return i < 250 ? "127.0.1." + std::to_string(i + 1) : "127.0.5." + std::to_string(i - 249); },
                             false);
         }},
        {"500 slow from one address", [](std::atomic<bool>& stop) {
             holdConnections(stop, 500, [](int) { return std::string("127.0.2.1"); }, true);
         }},
        {"registration flood", [](std::atomic<bool>& stop) {
             std::vector<std::thread> t;
             for (int i = 0; i < 4; ++i) {
                 t.emplace_back([&stop, i] { registrationFlood(stop, i); });
             }
             // The threads hold a reference to the phase's `stop`, so they must end before this
             // returns.
             for (auto& x : t) {
                 x.join();
             }
         }},
    };
    std::printf("%-28s %8s %8s %9s %7s %7s %6s\n", "phase", "p50_us", "p99_us", "answered", "failed", "rss_MB",
                "cpu_%");
    for (const Phase& ph : phases) {
        if (only >= 0 && &ph - phases != only) {
            continue;
        }
        std::atomic<bool> stop{false};
        std::thread attacker;
        if (ph.attack) {
            attacker = std::thread([&] { ph.attack(stop); });
            // Lets the load build up before the first reading, so the figures do not include its
            // start.
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        std::vector<double> lat;
        int failed = 0;
        const ProcFigures f0 = procFigures(pid);
        const auto t0 = Clock::now();
        // The well-behaved client asks at a player's pace, a few hundred a second (faster, it
        // would run out of its own ports among the connections waiting out their close).
        auto due = t0;
        while (Clock::now() - t0 < std::chrono::duration<double>(seconds)) {
            std::this_thread::sleep_until(due);
            // Advances by a fixed step, at most 500 requests a second on average. After a slow
            // exchange the sleeps return at once until the schedule is caught up.
            due += std::chrono::milliseconds(2);
            const auto a = Clock::now();
            const bool ok = exchange("127.0.0.1", ranking, nullptr);
            const double us = std::chrono::duration<double, std::micro>(Clock::now() - a).count();
            ok ? lat.push_back(us) : static_cast<void>(++failed);
        }
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const ProcFigures f1 = procFigures(pid);
        // Set after the second reading, so the CPU figure covers the load still running and not
        // its winding down.
        stop.store(true);
        if (attacker.joinable()) {
            attacker.join();
        }
        std::sort(lat.begin(), lat.end());
        // Takes the sample at the rounded-down rank: of 1000 sorted latencies, q(0.99) is index
        // 989. Failed exchanges are not among them, so read the percentiles beside the failed
        // column.
        auto q = [&lat](double x) { return lat.empty() ? 0.0 : lat[static_cast<size_t>(x * static_cast<double>(lat.size() - 1))]; };
        // CPU is a percentage of one core, so several busy threads can take it past 100: 3 CPU
        // seconds in 5 seconds of wall time print as 60.
        std::printf("%-28s %8.0f %8.0f %9zu %7d %7ld %6.1f\n", ph.name, q(0.5), q(0.99), lat.size(), failed,
                    f1.rssKb / 1024, 100.0 * (f1.cpuSeconds - f0.cpuSeconds) / wall);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    // Joined after the service has exited, which ends the reader's loop. From here `lastStatus`
    // has no other user and needs no lock.
    reader.join();
    std::fputs(lastStatus.c_str(), stdout);
    std::string rm = "rm -rf '" + dir + "'";
    return std::system(rm.c_str()) == 0 ? 0 : 1;
}
