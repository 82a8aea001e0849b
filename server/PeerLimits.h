// What one peer address may hold of tapfold-rankd: a number of open connections, and a token
// bucket for the requests that create state (registrations, new tables). Entries live while an address
// has connections or an unfilled bucket; prune() forgets the rest. Thread-safe.
#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace rankd {

class PeerLimits {
public:
    using Clock = std::chrono::steady_clock;
    // Addresses with a spent budget kept at most; past it a registration from an address not
    // yet known is refused too (a flood from many addresses costs no unbounded memory).
    static constexpr size_t kMaxTracked = 65536;

    // maxPerAddress 0: no cap. A bucket holds `burst` tokens and gains `perSecond` a second.
    PeerLimits(int maxPerAddress, double perSecond, int burst)
        : m_maxPerAddress(maxPerAddress), m_perSecond(perSecond), m_burst(burst) {}

    // Counts a connection of `address`; false (and nothing counted) when it has the cap already.
    bool open(const std::string& address);
    void close(const std::string& address);
    // Takes one token of `address`'s bucket; false when it is empty.
    bool take(const std::string& address, Clock::time_point now = Clock::now());
    // Returns a token taken for state that was not made after all.
    void giveBack(const std::string& address);
    void prune(Clock::time_point now = Clock::now());
    [[nodiscard]] int connections(const std::string& address);
    [[nodiscard]] size_t tracked();

private:
    struct Peer {
        int connections = 0;
        double tokens = 0;
        Clock::time_point refilled{};
        bool bucketUsed = false;
    };
    void refill(Peer& p, Clock::time_point now) const;

    int m_maxPerAddress;
    double m_perSecond;
    int m_burst;
    std::mutex m_mutex; // guards m_peers
    std::unordered_map<std::string, Peer> m_peers;
};

} // namespace rankd
