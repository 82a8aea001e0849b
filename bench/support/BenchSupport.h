// Helpers the benchmark programs share: the calling thread's CPU clock, and running a
// scheduler's pending steps each at its own due time.
#pragma once
#include "Scheduler.h"

#include <ctime>

inline double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs every pending step at its own due time, with no idle frames in between.
inline void drain(Scheduler& scheduler) {
    while (auto due = scheduler.nextDueTime()) {
        scheduler.tick(*due - scheduler.now());
    }
}
