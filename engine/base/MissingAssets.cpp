/*
 * Collects distinct failed lookups, with a vector for the order and a set for spotting repeats.
 */
#include "MissingAssets.h"

MissingAssets* MissingAssets::getInstance() {
    static MissingAssets instance;
    return &instance;
}

void MissingAssets::record(Kind kind, const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The size is tested first, so a name refused at the limit does not enter m_seen and the two
    // containers stay in step.
    if (m_misses.size() >= kMaxKept || !m_seen.emplace(static_cast<int>(kind), name).second) {
        return;
    }
    m_misses.push_back({kind, name});
}

std::vector<MissingAssets::Miss> MissingAssets::list() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_misses;
}

void MissingAssets::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_misses.clear();
    m_seen.clear();
}
