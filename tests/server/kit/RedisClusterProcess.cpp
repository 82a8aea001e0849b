#include "RedisClusterProcess.h"

#include "RedisProcess.h"

#include <hiredis/hiredis.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <random>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace rankdkit {
namespace {

constexpr auto kPoll = std::chrono::milliseconds(20);
constexpr auto kNodeStart = std::chrono::seconds(5);
constexpr auto kCreate = std::chrono::seconds(30);
constexpr auto kHealthy = std::chrono::seconds(30);
constexpr int kBusOffset = 10000; // a cluster node also listens on its port + 10000

// Tries a real bind and closes the socket again, so the answer holds only for that moment: another
// process can still take the port before the node does.
bool bindable(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    ::close(fd);
    return ok;
}

// A port whose cluster-bus twin is free too, below the ephemeral range so neither is taken by
// an outgoing connection meanwhile.
uint16_t freeClusterPort(std::mt19937& rng, const std::vector<uint16_t>& taken) {
    for (int i = 0; i < 1000; ++i) {
        auto p = static_cast<uint16_t>(20000 + rng() % 12000);
        bool used = false;
        for (uint16_t t : taken) {
            // The ports are all picked before the first node starts, so a bind would not notice a
            // clash between them. With 21000 taken, whose bus is 31000, the candidate 31000 is
            // rejected; with 31000 taken, 21000 is.
            used = used || t == p || t + kBusOffset == p || p + kBusOffset == t;
        }
        if (!used && bindable(p) && bindable(static_cast<uint16_t>(p + kBusOffset))) {
            return p;
        }
    }
    return 0;
}

// The directories of PATH come first, then the usual places, so a program is found even with PATH
// unset. Empty when there is none.
std::string findProgram(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = std::string(path ? path : "") + ":/usr/bin:/usr/sbin:/usr/local/bin";
    std::stringstream in(dirs);
    std::string dir;
    while (std::getline(in, dir, ':')) {
        std::string candidate = dir + "/" + name;
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

void flatten(const redisReply* r, std::string& out) {
    switch (r->type) {
    case REDIS_REPLY_STRING:
    case REDIS_REPLY_STATUS:
        out.append(r->str, r->len);
        break;
    case REDIS_REPLY_ERROR:
        out += "-";
        out.append(r->str, r->len);
        break;
    case REDIS_REPLY_INTEGER:
        out += std::to_string(r->integer);
        break;
    case REDIS_REPLY_ARRAY:
        for (size_t i = 0; i < r->elements; ++i) {
            if (i) {
                out += "\n";
            }
            flatten(r->element[i], out);
        }
        break;
    default:
        break;
    }
}

// One connection, closed with the object. A connection that fails leaves c null, and run() then
// returns null, so callers check only the reply.
struct Context {
    redisContext* c = nullptr;
    explicit Context(uint16_t port) {
        timeval tv{0, 500000};
        c = redisConnectWithTimeout("127.0.0.1", port, tv);
        if (c && c->err) {
            redisFree(c);
            c = nullptr;
        }
        if (c) {
            timeval cmd{5, 0};
            redisSetTimeout(c, cmd);
        }
    }
    ~Context() {
        if (c) {
            redisFree(c);
        }
    }
    // The caller frees the reply. Lengths go along with the pointers, so an argument may hold
    // spaces or zero bytes.
    redisReply* run(const std::vector<std::string>& args) const {
        if (!c) {
            return nullptr;
        }
        std::vector<const char*> argv;
        std::vector<size_t> lens;
        for (const std::string& a : args) {
            argv.push_back(a.data());
            lens.push_back(a.size());
        }
        return static_cast<redisReply*>(
            redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lens.data()));
    }
};

} // namespace

RedisClusterProcess::~RedisClusterProcess() {
    stop();
}

std::string RedisClusterProcess::url() const {
    std::string u = "redis-cluster://";
    for (size_t i = 0; i < m_ports.size(); ++i) {
        u += (i ? ",127.0.0.1:" : "127.0.0.1:") + std::to_string(m_ports[i]);
    }
    return u;
}

// An unknown port gives m_ports.size(), which callers must rule out before they index.
size_t RedisClusterProcess::indexOf(uint16_t port) const {
    for (size_t i = 0; i < m_ports.size(); ++i) {
        if (m_ports[i] == port) {
            return i;
        }
    }
    return m_ports.size();
}

// Opens a connection for each call, so a node killed or restarted in between leaves no stale one
// behind. Empty when the node cannot be reached or does not answer, but also for a nil or empty
// reply.
std::string RedisClusterProcess::command(uint16_t port, const std::vector<std::string>& args) {
    Context c(port);
    redisReply* r = c.run(args);
    std::string out;
    if (r) {
        flatten(r, out);
        freeReplyObject(r);
    }
    return out;
}

// Needs m_ports[i], m_pids[i] and m_dir set. The directory depends on the index alone, so a
// restarted node finds its nodes.conf and append-only file again and comes back with its identity
// and data.
bool RedisClusterProcess::startNode(size_t i, std::string* error) {
    const std::string binary = RedisProcess::findBinary();
    if (binary.empty()) {
        *error = "redis-server is not installed";
        return false;
    }
    const std::string dir = m_dir + "/node" + std::to_string(i);
    std::filesystem::create_directories(dir);
    const std::string port = std::to_string(m_ports[i]);
    const std::string log = dir + "/redis.log";
    const std::string timeout = std::to_string(kNodeTimeoutMs);
    pid_t pid = ::fork();
    if (pid == 0) {
        // The kernel sends this signal when the thread that forked ends, not the whole process, so
        // a tied node must be started from a thread that outlives its use.
        if (m_tied) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives a test program that crashed
        }
        // Every slot a live master has keeps serving while another master is failed over.
        ::execl(binary.c_str(), binary.c_str(), "--port", port.c_str(), "--bind", "127.0.0.1", "--dir", dir.c_str(),
                "--cluster-enabled", "yes", "--cluster-config-file", "nodes.conf", "--cluster-node-timeout",
                timeout.c_str(), "--cluster-require-full-coverage", "no", "--cluster-replica-validity-factor", "0",
                "--appendonly", "yes", "--save", "", "--logfile", log.c_str(), "--daemonize", "no", "--loglevel",
                "warning", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) {
        *error = "fork failed";
        return false;
    }
    m_pids[i] = pid;
    // The wait also ends when the child exits, so a node that fails at once does not cost the full
    // limit. The PING afterwards tells the two endings apart.
    bool up = waitFor(
        [&] {
            int status = 0;
            return ::waitpid(pid, &status, WNOHANG) == pid || command(m_ports[i], {"PING"}) == "PONG";
        },
        kNodeStart);
    if (!up || command(m_ports[i], {"PING"}) != "PONG") {
        *error = "redis-server on port " + port + " did not start (see " + log + ")";
        kill(m_ports[i]);
        return false;
    }
    return true;
}

// On failure *error is written without a null check. The tie chosen here also holds for nodes
// started later by restart().
bool RedisClusterProcess::start(std::string* error, bool tiedToThread) {
    m_tied = tiedToThread;
    const std::string cli = findProgram("redis-cli");
    if (RedisProcess::findBinary().empty() || cli.empty()) {
        *error = "redis-server or redis-cli is not installed";
        return false;
    }
    char tmpl[] = "/tmp/rankd-cluster-XXXXXX";
    if (!::mkdtemp(tmpl)) {
        *error = "cannot make a directory for the cluster";
        return false;
    }
    m_dir = tmpl;
    std::random_device seed;
    std::mt19937 rng(seed());
    m_ports.clear();
    // -1 marks a node without a process.
    m_pids.assign(kNodes, -1);
    for (int i = 0; i < kNodes; ++i) {
        uint16_t p = freeClusterPort(rng, m_ports);
        if (p == 0) {
            *error = "no free ports for the cluster";
            return false;
        }
        m_ports.push_back(p);
    }
    for (size_t i = 0; i < m_ports.size(); ++i) {
        if (!startNode(i, error)) {
            stop();
            return false;
        }
    }
    std::vector<std::string> args{cli, "--cluster", "create"};
    for (uint16_t p : m_ports) {
        args.push_back("127.0.0.1:" + std::to_string(p));
    }
    args.insert(args.end(), {"--cluster-replicas", "1", "--cluster-yes"});
    const std::string createLog = m_dir + "/create.log";
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(createLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        ::execv(cli.c_str(), argv.data());
        ::_exit(127);
    }
    int status = -1;
    // Without the pid > 0 test, a failed fork would call waitpid(-1), which reaps whichever child
    // has ended, a node included.
    bool exited = pid > 0 && waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, kCreate);
    if (!exited) {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        *error = "redis-cli --cluster create did not finish (see " + createLog + ")";
        stop();
        return false;
    }
    // A successful exit of redis-cli is not enough: the nodes may still be spreading the slot map,
    // and the replicas still copying.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !waitHealthy(kHealthy)) {
        *error = "the cluster did not come up whole (see " + createLog + " and the nodes' logs)";
        stop();
        return false;
    }
    return true;
}

void RedisClusterProcess::stop() {
    for (uint16_t p : m_ports) {
        kill(p);
    }
    if (!m_dir.empty() && !std::getenv("RANKD_KEEP_CLUSTER_DIR")) {
        // The error_code form does not throw, which matters because the destructor comes through
        // here.
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    m_dir.clear();
    m_ports.clear();
    m_pids.clear();
}

// SIGKILL gives the node no chance to save or say goodbye, as in a crash. Waiting for its end
// leaves no zombie and frees the port for a restart.
void RedisClusterProcess::kill(uint16_t port) {
    size_t i = indexOf(port);
    // The pid test is vital: kill() with -1 would signal every process this user may signal.
    if (i >= m_pids.size() || m_pids[i] <= 0) {
        return;
    }
    ::kill(m_pids[i], SIGKILL);
    int status = 0;
    ::waitpid(m_pids[i], &status, 0);
    m_pids[i] = -1;
}

// Returns once the node answers PING, which can be before it has rejoined the cluster;
// waitHealthy() covers that.
bool RedisClusterProcess::restart(uint16_t port, std::string* error) {
    size_t i = indexOf(port);
    if (i >= m_ports.size()) {
        *error = "no such node";
        return false;
    }
    kill(port);
    return startNode(i, error);
}

// Goes by the recorded pid, without asking the process.
bool RedisClusterProcess::running(uint16_t port) const {
    size_t i = indexOf(port);
    return i < m_pids.size() && m_pids[i] > 0;
}

bool RedisClusterProcess::flushAll() {
    bool ok = true;
    for (uint16_t m : masters()) {
        // The command stands before "&& ok" so that the remaining masters are still flushed after
        // one fails.
        ok = command(m, {"FLUSHALL"}) == "OK" && ok;
    }
    return ok;
}

std::vector<uint16_t> RedisClusterProcess::masters() const {
    std::vector<uint16_t> out;
    for (uint16_t p : m_ports) {
        if (running(p) && command(p, {"ROLE"}).rfind("master", 0) == 0) {
            out.push_back(p);
        }
    }
    return out;
}

// Takes the first running node that names an owner, so just after a failover the answer can be
// that node's older view. 0 when none does.
uint16_t RedisClusterProcess::masterOfSlot(int slot) const {
    for (uint16_t p : m_ports) {
        if (!running(p)) {
            continue;
        }
        Context c(p);
        redisReply* r = c.run({"CLUSTER", "SLOTS"});
        uint16_t owner = 0;
        if (r && r->type == REDIS_REPLY_ARRAY) {
            for (size_t i = 0; i < r->elements; ++i) {
                const redisReply* e = r->element[i];
                if (e->elements >= 3 && e->element[0]->integer <= slot && slot <= e->element[1]->integer) {
                    owner = static_cast<uint16_t>(e->element[2]->element[1]->integer);
                }
            }
        }
        if (r) {
            freeReplyObject(r);
        }
        if (owner != 0) {
            return owner;
        }
    }
    return 0;
}

std::string RedisClusterProcess::nodeId(uint16_t port) const {
    return command(port, {"CLUSTER", "MYID"});
}

uint16_t RedisClusterProcess::replicaOf(uint16_t master) const {
    const std::string id = nodeId(master);
    for (uint16_t p : m_ports) {
        if (p != master && running(p) && command(p, {"ROLE"}).rfind("slave", 0) == 0) {
            // ROLE of a replica: slave, master host, master port, state, offset.
            std::stringstream role(command(p, {"ROLE"}));
            std::string kind;
            std::string host;
            std::string masterPort;
            std::getline(role, kind);
            std::getline(role, host);
            std::getline(role, masterPort);
            // The port alone identifies the master, since the nodes share one address.
            if (masterPort == std::to_string(master)) {
                return p;
            }
        }
    }
    return 0;
}

// Killed nodes are left out, so a cluster with a dead master can be healthy again once its replica
// is promoted.
bool RedisClusterProcess::waitHealthy(std::chrono::milliseconds deadline) {
    return waitFor(
        [&] {
            int masterCount = 0;
            for (uint16_t p : m_ports) {
                if (!running(p)) {
                    continue;
                }
                std::string info = command(p, {"CLUSTER", "INFO"});
                // Both are needed: without required full coverage, a node can report its state as
                // ok while slots are unserved. An unreachable node gives an empty text and fails
                // here too.
                if (info.find("cluster_state:ok") == std::string::npos ||
                    info.find("cluster_slots_ok:16384") == std::string::npos) {
                    return false;
                }
                std::string role = command(p, {"ROLE"});
                if (role.rfind("master", 0) == 0) {
                    ++masterCount;
                } else if (role.find("\nconnected\n") == std::string::npos) {
                    return false; // a replica still syncing
                }
            }
            // With six nodes this asks for exactly three masters, so a restarted former master
            // that still claims its role keeps the wait going.
            return masterCount == kNodes / 2;
        },
        deadline);
}

} // namespace rankdkit
