// A private Redis Cluster for tests, benchmarks and the soak: six redis-server processes in
// cluster mode on free ports of 127.0.0.1 (three masters, three replicas, made with
// `redis-cli --cluster create`), each with its own directory and append-only file. Nodes can be
// killed and brought back by pid; everything is stopped (own pids only) when the object goes.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace rankdkit {

class RedisClusterProcess {
public:
    static constexpr int kNodes = 6;
    static constexpr int kNodeTimeoutMs = 1000; // how soon a silent master is failed over

    RedisClusterProcess() = default;
    ~RedisClusterProcess();
    RedisClusterProcess(const RedisClusterProcess&) = delete;
    RedisClusterProcess& operator=(const RedisClusterProcess&) = delete;

    // Starts the nodes, makes the cluster and waits (bounded) until every node sees it whole.
    // The nodes die with the thread that started them (also when it crashes), unless
    // `tiedToThread` is false: a program whose threads come and go (a benchmark) turns that off.
    bool start(std::string* error, bool tiedToThread = true);
    void stop();

    [[nodiscard]] const std::vector<uint16_t>& ports() const { return m_ports; }
    // "redis-cluster://127.0.0.1:P1,...": every node as a seed.
    [[nodiscard]] std::string url() const;
    // FLUSHALL on every master (between test cases).
    bool flushAll();

    // The node port that is master of a slot now, as the given node sees it (0 when unknown).
    [[nodiscard]] uint16_t masterOfSlot(int slot) const;
    [[nodiscard]] std::vector<uint16_t> masters() const;
    // The replica port of a master (0 when it has none).
    [[nodiscard]] uint16_t replicaOf(uint16_t master) const;
    // The cluster's node id of the node on `port`.
    [[nodiscard]] std::string nodeId(uint16_t port) const;

    // SIGKILL to one node; restart() brings it back on its port with its files.
    void kill(uint16_t port);
    bool restart(uint16_t port, std::string* error);
    [[nodiscard]] bool running(uint16_t port) const;

    // Polls until `done` or the deadline; true when done.
    template <typename Done> static bool waitFor(Done done, std::chrono::milliseconds deadline);
    // Until every running node reports cluster_state:ok and sees the same masters for all slots.
    bool waitHealthy(std::chrono::milliseconds deadline);

    // One command to one node (hiredis format); the reply as text ("" on failure), arrays
    // joined by newlines.
    [[nodiscard]] static std::string command(uint16_t port, const std::vector<std::string>& args);

private:
    bool startNode(size_t i, std::string* error);
    [[nodiscard]] size_t indexOf(uint16_t port) const;

    bool m_tied = true;
    std::string m_dir;
    std::vector<uint16_t> m_ports;
    std::vector<pid_t> m_pids;
};

template <typename Done> bool RedisClusterProcess::waitFor(Done done, std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) {
            return true;
        }
        struct timespec ts{0, 20 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    return done();
}

} // namespace rankdkit
