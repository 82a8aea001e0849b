// Bounded waits on the network worker for tests.
#pragma once
#include "CNetOper.h"

#include <chrono>
#include <functional>
#include <thread>

namespace nettest {

inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 15000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline bool waitIdle(CNetOper& worker) {
    return waitUntil([&] { return worker.IsIdle(); });
}

} // namespace nettest
