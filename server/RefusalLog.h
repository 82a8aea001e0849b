// The log lines of refused connections and requests, at most one a second for each kind of
// refusal and peer address: the others are counted, and the next line written for that pair
// (or the once-a-second flush) says "and N more". A flood costs a few lines a second, not one
// per connection. Totals by kind go on the status line. Thread-safe.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

namespace rankd {

class RefusalLog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kInterval = std::chrono::seconds(1);
    static constexpr size_t kMaxPairs = 4096; // past it, new addresses share one entry per kind

    explicit RefusalLog(std::function<void(const std::string&)> write) : m_write(std::move(write)) {}

    // One refusal: `kind` a short word ("deadline", "cap"), `address` the peer's address
    // (without its port), `line` the whole line to write when it is written.
    void note(const std::string& kind, const std::string& address, const std::string& line,
              Clock::time_point now = Clock::now());
    // Writes the counts held back for more than an interval, and forgets quiet pairs.
    void flush(Clock::time_point now = Clock::now());
    // "refused_by_kind: cap=3 deadline=12" over the whole run ("" before the first refusal).
    [[nodiscard]] std::string totals();

private:
    struct Pair {
        Clock::time_point written{};
        uint64_t heldBack = 0;
        std::string lastLine;
    };
    std::function<void(const std::string&)> m_write;
    std::mutex m_mutex; // guards the maps
    std::unordered_map<std::string, Pair> m_pairs; // kind + '\n' + address
    std::map<std::string, uint64_t> m_totals;
};

} // namespace rankd
