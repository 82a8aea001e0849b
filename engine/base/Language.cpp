/*
 * Holds one language code for the process, taken from the environment at the first get unless set
 * has stored one before.
 */
#include "Language.h"

#include <cstdlib>
#include <mutex>

namespace {
std::mutex g_langMutex; // guards g_lang
std::string g_lang;

std::string fromEnvironment() {
    for (const char* name : {"TAPFOLD_LANG", "LC_ALL", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v && std::string(v) != "C" && std::string(v) != "POSIX") {
            std::string code(v);
            // "zh_CN.UTF-8" gives "zh"; without a separator find_first_of returns npos and the
            // whole value is kept.
            return code.substr(0, code.find_first_of("_.@"));
        }
    }
    return "en";
}
} // namespace

namespace syslang {
std::string get() {
    std::lock_guard<std::mutex> lock(g_langMutex);
    // Empty means not yet chosen, so set("") makes the next get read the environment again.
    if (g_lang.empty()) {
        g_lang = fromEnvironment();
    }
    return g_lang;
}

void set(const std::string& code) {
    std::lock_guard<std::mutex> lock(g_langMutex);
    g_lang = code;
}
} // namespace syslang
