/*
 * Limits refusal lines to one per interval for a pair of kind and address, and counts the others.
 * note() either writes a line or holds it back in its pair, and flush() later writes what no newer
 * refusal has carried out. Both call m_write after releasing m_mutex, so a slow write does not
 * hold up other threads, but m_write may then run on several threads at once.
 */
#include "RefusalLog.h"

#include <vector>

namespace rankd {

void RefusalLog::note(const std::string& kind, const std::string& address, const std::string& line,
                      Clock::time_point now) {
    std::string out;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The total goes by the part before the first '/': "cap/x" adds to "cap".
        ++m_totals[kind.substr(0, kind.find('/'))];
        std::string key = kind + '\n' + address;
        auto it = m_pairs.find(key);
        if (it == m_pairs.end() && m_pairs.size() >= kMaxPairs) {
            key = kind + "\nother addresses";
            it = m_pairs.find(key);
        }
        if (it == m_pairs.end()) {
            m_pairs.emplace(key, Pair{now, 0, {}});
            out = line;
        } else if (now - it->second.written >= kInterval) {
            out = line;
            if (it->second.heldBack > 0) {
                out += " (and " + std::to_string(it->second.heldBack) + " more)";
            }
            it->second = Pair{now, 0, {}};
        } else {
            ++it->second.heldBack;
            it->second.lastLine = line;
        }
    }
    if (!out.empty()) {
        m_write(out);
    }
}

void RefusalLog::flush(Clock::time_point now) {
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_pairs.begin(); it != m_pairs.end();) {
            Pair& p = it->second;
            if (now - p.written < kInterval) {
                ++it;
            } else if (p.heldBack > 0) {
                // lastLine is itself one of those held back, so 3 held back give that line "(and 2
                // more)"; note() adds a new line and says 3.
                lines.push_back(p.lastLine + (p.heldBack > 1 ? " (and " + std::to_string(p.heldBack - 1) + " more)"
                                                             : std::string()));
                p = Pair{now, 0, {}};
                ++it;
            } else {
                it = m_pairs.erase(it);
            }
        }
    }
    for (const std::string& l : lines) {
        m_write(l);
    }
}

std::string RefusalLog::totals() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_totals.empty()) {
        return {};
    }
    std::string out = "refused_by_kind:";
    for (const auto& [kind, n] : m_totals) {
        out += " " + kind + "=" + std::to_string(n);
    }
    return out;
}

} // namespace rankd
