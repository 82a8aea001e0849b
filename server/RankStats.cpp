/*
 * Keeps two kinds of figures: atomic totals that run on, and interval figures behind m_mutex that
 * report() prints and resets. served() and refused() both go through sample(), so refused requests
 * weigh in the latencies too. Once kMaxSamples are held, the quantiles describe only the
 * interval's first 65536 requests.
 */
#include "RankStats.h"

#include <algorithm>
#include <cstdio>

namespace rankd {

void RankStats::sample(int64_t micros) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_requests;
    if (m_samples.size() < kMaxSamples) {
        m_samples.push_back(micros);
    }
}

void RankStats::served(int64_t micros) {
    m_totalRequests.fetch_add(1);
    sample(micros);
}

void RankStats::refused(int64_t micros) {
    m_totalRequests.fetch_add(1);
    m_totalRefused.fetch_add(1);
    sample(micros);
    // sample() has released the mutex by now; it is not recursive, so this lock must not be held
    // across that call.
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_refused;
}

std::string RankStats::report() {
    std::vector<int64_t> samples;
    uint64_t requests = 0;
    uint64_t refused = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Swapped out so that the quantiles are worked out without holding up requests.
        samples.swap(m_samples);
        requests = m_requests;
        refused = m_refused;
        m_requests = 0;
        m_refused = 0;
    }
    auto quantile = [&samples](double q) -> int64_t {
        if (samples.empty()) {
            return 0;
        }
        // Rounds down: with 200 samples, 0.99 * 199 = 197.01 picks index 197.
        auto k = static_cast<size_t>(q * static_cast<double>(samples.size() - 1));
        std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(k), samples.end());
        return samples[k];
    };
    int64_t median = quantile(0.5);
    int64_t p99 = quantile(0.99);
    char line[256];
    std::snprintf(line, sizeof(line),
                  "status: requests=%llu refused=%llu median_us=%lld p99_us=%lld total_requests=%llu "
                  "total_refused=%llu",
                  static_cast<unsigned long long>(requests), static_cast<unsigned long long>(refused),
                  static_cast<long long>(median), static_cast<long long>(p99),
                  static_cast<unsigned long long>(m_totalRequests.load()),
                  static_cast<unsigned long long>(m_totalRefused.load()));
    return line;
}

} // namespace rankd
