/*
 * Holds the process-wide deployment settings and parses overrides for them.
 * LoadDeploySettingsFromEnv only builds a changed copy of its base; nothing takes effect until
 * SetDeploySettings accepts it. The settings sit behind a mutex, while the mask is mirrored in an
 * atomic so that reading it for a frame needs neither the lock nor a copy of the strings.
 */
#include "DBTDeploySettings.h"

#include "SWL_Public.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace DBT_CLIENT_LIB {
namespace {
std::mutex g_mutex; // guards g_settings
DBTDeploySettings g_settings;
std::atomic<uint32_t> g_mask{DBTDeploySettings::kDefaultMask};

// Accepts a number only if it fills the whole text and is at most max. A leading minus is refused
// up front because strtoull would take "-1" and wrap it to the largest value. *out is written only
// on success.
bool parseUnsigned(const char* text, int base, unsigned long long max, unsigned long long* out) {
    if (!text || !*text || *text == '-' || *text == '+' || *text == ' ') {
        return false;
    }
    // strtoull reports overflow through errno but never clears it, so an older error would look
    // like a failure.
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text, &end, base);
    if (errno != 0 || *end != '\0' || v > max) {
        return false;
    }
    *out = v;
    return true;
}
} // namespace

DBTDeploySettings GetDeploySettings() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_settings;
}

bool SetDeploySettings(const DBTDeploySettings& settings) {
    uint32_t addr = 0;
    // Checked before the lock and the assignments, so a refusal changes neither the settings nor
    // the mask.
    if (SWL_inet_aton(settings.fallbackAddress.c_str(), &addr) != 0) {
        return false;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_settings = settings;
    g_mask.store(settings.mask);
    return true;
}

uint32_t GetDeployMask() {
    return g_mask.load();
}

bool ParsePort(const char* text, uint16_t* port) {
    unsigned long long v = 0;
    // Port 0 is refused although it parses; ParseGameId does accept 0.
    if (!parseUnsigned(text, 10, 65535, &v) || v == 0) {
        return false;
    }
    *port = static_cast<uint16_t>(v);
    return true;
}

bool ParseGameId(const char* text, int32_t* gameId) {
    unsigned long long v = 0;
    if (!parseUnsigned(text, 10, 0x7fffffff, &v)) {
        return false;
    }
    *gameId = static_cast<int32_t>(v);
    return true;
}

bool ParseMask(const char* text, uint32_t* mask) {
    unsigned long long v = 0;
    // The prefix is stripped here and selects the base: "0x10" gives 16, "10" gives 10, and "0x"
    // alone fails as empty text.
    bool hex = text && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (!parseUnsigned(hex ? text + 2 : text, hex ? 16 : 10, 0xffffffffull, &v)) {
        return false;
    }
    *mask = static_cast<uint32_t>(v);
    return true;
}

DBTDeploySettings LoadDeploySettingsFromEnv(const DBTDeploySettings& base, std::string* rejected) {
    DBTDeploySettings s = base;
    // Appends to whatever the string already holds. A bad port and a bad mask give
    // "TAPFOLD_RANK_PORT,TAPFOLD_RANK_MASK".
    auto reject = [rejected](const char* name) {
        if (rejected) {
            if (!rejected->empty()) {
                *rejected += ",";
            }
            *rejected += name;
        }
    };
    // An unset variable keeps the base value silently; one set to empty text is reported as
    // rejected.
    if (const char* v = std::getenv(kEnvServiceHost)) {
        if (*v) {
            s.serviceHost = v;
        } else {
            reject(kEnvServiceHost);
        }
    }
    if (const char* v = std::getenv(kEnvFallbackAddress)) {
        uint32_t addr = 0;
        if (SWL_inet_aton(v, &addr) == 0) {
            s.fallbackAddress = v;
        } else {
            reject(kEnvFallbackAddress);
        }
    }
    if (const char* v = std::getenv(kEnvPort)) {
        if (!ParsePort(v, &s.port)) {
            reject(kEnvPort);
        }
    }
    if (const char* v = std::getenv(kEnvGameId)) {
        if (!ParseGameId(v, &s.gameId)) {
            reject(kEnvGameId);
        }
    }
    if (const char* v = std::getenv(kEnvMask)) {
        if (!ParseMask(v, &s.mask)) {
            reject(kEnvMask);
        }
    }
    return s;
}

} // namespace DBT_CLIENT_LIB
