// CPU lists as taskset takes them ("0-4", "5,7-9"), for benchmark programs that pin their
// servers and clients apart.
#pragma once
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace rankdtest {

// The CPUs of `list` in *set; false when it is not such a list or names none.
inline bool parseCpuList(const std::string& list, cpu_set_t* set) {
    CPU_ZERO(set);
    size_t at = 0;
    while (at <= list.size()) {
        const size_t end = std::min(list.find(',', at), list.size());
        const std::string part = list.substr(at, end - at);
        // "N" or "N-M", nothing else.
        char* rest = nullptr;
        const long first = std::strtol(part.c_str(), &rest, 10);
        long last = first;
        if (rest != part.c_str() && *rest == '-') {
            const char* from = rest + 1;
            last = std::strtol(from, &rest, 10);
            if (rest == from) {
                return false;
            }
        }
        if (part.empty() || rest == part.c_str() || *rest != '\0' || first < 0 || last < first ||
            last >= CPU_SETSIZE) {
            return false;
        }
        for (long c = first; c <= last; ++c) {
            CPU_SET(static_cast<int>(c), set);
        }
        at = end + 1;
    }
    return CPU_COUNT(set) > 0;
}

} // namespace rankdtest
