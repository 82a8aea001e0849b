#include "EconomyClock.h"

#include "GameKeys.h"
#include "PUB_Func.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<bool> g_fixedNow{false};
std::atomic<time_t> g_now{0};
std::atomic<bool> g_fixedTick{false};
std::atomic<unsigned int> g_tick{0};
} // namespace

namespace econclock {

time_t now() {
    return g_fixedNow ? g_now.load() : PUB_GetCurrentTime();
}
unsigned int tick() {
    return g_fixedTick ? g_tick.load() : PUB_GetTickCount();
}

void setNowForTests(time_t seconds) {
    g_now = seconds;
    g_fixedNow = true;
}

void setTickForTests(unsigned int milliseconds) {
    g_tick = milliseconds;
    g_fixedTick = true;
}

void useRealClock() {
    g_fixedNow = false;
    g_fixedTick = false;
}

std::string nowText() {
    return PUB_TmToStr(now(), gamekeys::kTimeFormat);
}

time_t parseTimeText(const std::string& text) {
    int first = 0;
    // The helper turns a text without any number into a date far in the past; pin it to 0.
    if (std::sscanf(text.c_str(), "%d", &first) != 1) {
        return 0;
    }
    return PUB_StrToTm(text.c_str(), gamekeys::kTimeScanFormat);
}

} // namespace econclock
