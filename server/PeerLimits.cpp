/*
 * Counts each address's open connections and meters its requests with a token bucket, both in one
 * map entry made on first use. The public methods lock m_mutex before they touch the map, while
 * refill() expects its caller to hold the lock already. No timer tops up the buckets: take() and
 * prune() work out what has accrued since the last refill. Entries leave the map only through
 * prune().
 */
#include "PeerLimits.h"

#include <algorithm>

namespace rankd {

bool PeerLimits::open(const std::string& address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Peer& p = m_peers[address];
    if (m_maxPerAddress > 0 && p.connections >= m_maxPerAddress) {
        return false;
    }
    ++p.connections;
    return true;
}

void PeerLimits::close(const std::string& address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_peers.find(address);
    // An unknown address or a count of zero is left alone, so the count cannot go negative.
    if (it != m_peers.end() && it->second.connections > 0) {
        --it->second.connections;
    }
}

void PeerLimits::refill(Peer& p, Clock::time_point now) const {
    // A bucket starts full on its first use, whatever the clock says.
    if (!p.bucketUsed) {
        p.tokens = m_burst;
        p.refilled = now;
        p.bucketUsed = true;
        return;
    }
    const double seconds = std::chrono::duration<double>(now - p.refilled).count();
    // With 2 tokens left, 0.5 a second and a burst of 5, 4 seconds give 4 tokens and 10 seconds
    // give 5.
    p.tokens = std::min<double>(m_burst, p.tokens + seconds * m_perSecond);
    p.refilled = now;
}

bool PeerLimits::take(const std::string& address, Clock::time_point now) {
    if (m_burst <= 0) {
        return true; // no budget set
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_peers.find(address);
    if (it == m_peers.end() && m_peers.size() >= kMaxTracked) {
        return false;
    }
    Peer& p = it != m_peers.end() ? it->second : m_peers[address];
    refill(p, now);
    if (p.tokens < 1) {
        return false;
    }
    p.tokens -= 1;
    return true;
}

void PeerLimits::giveBack(const std::string& address) {
    if (m_burst <= 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_peers.find(address);
    if (it != m_peers.end() && it->second.bucketUsed) {
        it->second.tokens = std::min<double>(m_burst, it->second.tokens + 1);
    }
}

void PeerLimits::prune(Clock::time_point now) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_peers.begin(); it != m_peers.end();) {
        Peer& p = it->second;
        if (p.bucketUsed) {
            refill(p, now);
        }
        // A full bucket equals a new one, so forgetting it gives the address nothing extra.
        if (p.connections == 0 && (!p.bucketUsed || p.tokens >= m_burst)) {
            it = m_peers.erase(it);
        } else {
            ++it;
        }
    }
}

int PeerLimits::connections(const std::string& address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_peers.find(address);
    return it == m_peers.end() ? 0 : it->second.connections;
}

size_t PeerLimits::tracked() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_peers.size();
}

} // namespace rankd
