// A bounded wait for tests that watch a real background thread (network worker, file writer):
// polls the condition until it holds or the time is up.
#pragma once
#include <chrono>
#include <functional>
#include <thread>

inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
