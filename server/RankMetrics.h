// The counters and latency histograms of tapfold-rankd, and their rendering in the Prometheus
// text format (version 0.0.4) for the --metrics endpoint. Lock-free counters: any thread.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace rankd {

enum class Listener { Tcp = 0, WebSocket = 1 };
inline constexpr int kListeners = 2;

// Why a connection or a request was refused; the words are the log's and the metrics' labels.
enum class Refusal {
    Cap,          // the total connection cap, no idle connection to close
    PerAddress,   // the per-address connection cap
    FirstByte,    // nothing sent within the first-byte deadline
    Deadline,     // no complete request within the request deadline
    Closed,       // closed by the peer before a complete request
    Length,       // an announced frame length outside the bounds
    Request,      // a request the protocol refuses (answered with an error byte)
    Budget,       // the per-address budget for new state (registrations, new tables) spent
    StoreTimeout, // the store did not answer within the deadline (answered 13)
    StoreQueue,   // the store's queue was full (answered 13)
    Undelivered,  // the answer could not be written
    Evicted,      // closed as the oldest idle connection to make room
    Origin,       // a WebSocket handshake from a page origin not allowed
    Handshake,    // not a WebSocket upgrade to the service's path
    Proxy,        // a bad PROXY header from a trusted proxy
    Tables,       // an upload's new table past the cap on a game's tables
};
inline constexpr int kRefusalKinds = 16;
[[nodiscard]] const char* refusalName(Refusal r);

class RankMetrics {
public:
    static constexpr int kCommands = 5; // register, rename, upload, ranking, other
    static constexpr std::array<double, 14> kBuckets = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01,
                                                        0.025,  0.05,    0.1,    0.25,  0.5,    1,     5};

    // The command index of a command id (the last one for anything else).
    [[nodiscard]] static int commandIndex(uint32_t cmdId);

    void request(int command, bool served, int64_t micros);
    void refusal(Refusal r) { m_refusals[static_cast<size_t>(r)].fetch_add(1, std::memory_order_relaxed); }
    void connectionOpened(Listener l);
    void connectionClosed(Listener l);
    void storeCall(int64_t micros) { m_store.add(micros); }
    void tableCreated() { m_tablesCreated.fetch_add(1, std::memory_order_relaxed); }
    [[nodiscard]] int64_t open(Listener l) const { return m_open[static_cast<size_t>(l)].load(); }
    [[nodiscard]] uint64_t opened(Listener l) const { return m_opened[static_cast<size_t>(l)].load(); }

    // The page; `gauges` adds lines for values read at scrape time (queue depth and the like).
    [[nodiscard]] std::string render(const std::function<void(std::string&)>& gauges) const;

private:
    struct Histogram {
        std::array<std::atomic<uint64_t>, kBuckets.size()> counts{};
        std::atomic<uint64_t> count{0};
        std::atomic<uint64_t> sumMicros{0};
        void add(int64_t micros);
        void render(std::string& out, const std::string& name, const std::string& labels) const;
    };

    std::array<std::array<std::atomic<uint64_t>, 2>, kCommands> m_requests{};
    std::array<std::atomic<uint64_t>, kRefusalKinds> m_refusals{};
    std::array<std::atomic<uint64_t>, kListeners> m_opened{};
    std::array<std::atomic<int64_t>, kListeners> m_open{};
    std::array<Histogram, kCommands> m_latency;
    Histogram m_store;
    std::atomic<uint64_t> m_tablesCreated{0};
};

} // namespace rankd
