// Counters of the ranking service for its status line: requests, refusals, and the latency of
// the requests since the last report (a bounded sample).
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace rankd {

class RankStats {
public:
    static constexpr size_t kMaxSamples = 1 << 16; // per interval; later requests are counted only

    void served(int64_t micros);
    void refused(int64_t micros);
    // "requests=... refused=... median_us=... p99_us=..." for the interval since the last call,
    // with the totals since start; starts a new interval.
    [[nodiscard]] std::string report();
    [[nodiscard]] uint64_t totalRequests() const { return m_totalRequests.load(); }
    [[nodiscard]] uint64_t totalRefused() const { return m_totalRefused.load(); }

private:
    void sample(int64_t micros);

    std::atomic<uint64_t> m_totalRequests{0};
    std::atomic<uint64_t> m_totalRefused{0};
    std::mutex m_mutex; // guards the interval's fields
    uint64_t m_requests = 0;
    uint64_t m_refused = 0;
    std::vector<int64_t> m_samples;
};

} // namespace rankd
