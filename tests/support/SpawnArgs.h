// Argument and environment arrays for starting the built programs with posix_spawn.
#pragma once
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

// Pointers to the strings, ending in nullptr: an argv or envp for posix_spawn. The strings must
// outlive the array.
inline std::vector<char*> spawnArray(std::vector<std::string>& items) {
    std::vector<char*> out;
    out.reserve(items.size() + 1);
    for (std::string& s : items) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

// The extra "NAME=value" entries, then this process's environment without the names they set.
inline std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> out(extra);
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        bool overridden = false;
        for (const std::string& x : extra) {
            const size_t eq = x.find('=');
            overridden =
                overridden || (eq != std::string::npos && entry.compare(0, eq + 1, x, 0, eq + 1) == 0);
        }
        if (!overridden) {
            out.push_back(entry);
        }
    }
    return out;
}
