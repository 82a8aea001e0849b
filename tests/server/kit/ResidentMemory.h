// The calling process's resident memory, for the tests and programs that measure the stores.
#pragma once
#include <unistd.h>

#include <cstddef>
#include <cstdio>

namespace rankdtest {

// Resident memory of this process in bytes (0 when /proc cannot be read).
inline size_t residentBytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    unsigned long size = 0;
    unsigned long resident = 0;
    if (f) {
        if (std::fscanf(f, "%lu %lu", &size, &resident) != 2) {
            resident = 0;
        }
        std::fclose(f);
    }
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

} // namespace rankdtest
