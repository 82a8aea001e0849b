/*
 * Picks the WebSocket address for the ranking, testing a configured one with plain string checks.
 * ChooseRankUrl runs its tests in a fixed order: the first that fails sets the reason, and control
 * falls through to the page's own host. plainAuthority judges the piece between the scheme and the
 * next slash. Nothing is kept between calls.
 */
#include "RankAddress.h"

#include <cctype>

namespace {
// The host part of a ws:// address as a page may open it: a name or IPv4 address, or an IPv6
// address in brackets, then an optional port. The browser throws at anything it cannot parse.
bool plainAuthority(const std::string& a) {
    // i ends just past the host, where only the end of the text or a port may follow. For
    // "[::1]:8080" end is 4, i becomes 5 and four digits remain.
    size_t i = 0;
    if (!a.empty() && a[0] == '[') {
        const size_t end = a.find(']');
        if (end == std::string::npos || end == 1) {
            return false;
        }
        for (size_t k = 1; k < end; ++k) {
            if (!(std::isxdigit(static_cast<unsigned char>(a[k])) || a[k] == ':' || a[k] == '.')) {
                return false;
            }
        }
        i = end + 1;
    } else {
        while (i < a.size() && (std::isalnum(static_cast<unsigned char>(a[i])) || a[i] == '.' || a[i] == '-')) {
            ++i;
        }
        if (i == 0) {
            return false;
        }
    }
    if (i == a.size()) {
        return true;
    }
    if (a[i] != ':' || i + 1 == a.size() || a.size() - i - 1 > 5) {
        return false;
    }
    for (size_t k = i + 1; k < a.size(); ++k) {
        if (!std::isdigit(static_cast<unsigned char>(a[k]))) {
            return false;
        }
    }
    return true;
}
} // namespace

std::string ChooseRankUrl(const std::string& configured, const std::string& pageProtocol,
                          const std::string& pageHost, std::string* why) {
    const bool securePage = pageProtocol == "https:";
    why->clear();
    if (!configured.empty()) {
        const bool secure = configured.rfind("wss://", 0) == 0;
        const bool plain = configured.rfind("ws://", 0) == 0;
        const size_t hostAt = secure ? 6 : 5;
        bool clean = true;
        for (unsigned char ch : configured) {
            if (ch <= ' ' || ch == 0x7f) {
                clean = false;
            }
        }
        if (!secure && !plain) {
            *why = "not a ws:// or wss:// address";
        } else if (!clean) {
            *why = "spaces or control characters";
        } else if (configured.find('#') != std::string::npos) {
            *why = "a fragment";
        } else if (!plainAuthority(configured.substr(hostAt, configured.find('/', hostAt) - hostAt))) {
            *why = "no host, or not a host name or address with a port";
        } else if (securePage && !secure) {
            *why = "a page served over https may open only wss://";
        } else {
            return configured;
        }
    }
    return std::string(securePage ? "wss://" : "ws://") + pageHost + "/rank";
}

