/*
 * Forwards thread, sleep, tick and time helpers to pubcore, supplying this library's own tick lock
 * and zero-sleep choice; only the timeout test adds logic of its own.
 */
#include "DBT_PUB_Func.h"

namespace DBT_CLIENT_LIB {
namespace {
std::atomic<pubcore::RecursiveLock*> g_tickLock{nullptr};
}

PUB_thread_t PUB_CreateThread(PUB_start_routine routine, void* arg, PUB_run_flag* running) {
    return pubcore::createThread(routine, arg, running);
}
int PUB_ExitThread(PUB_thread_t* thread, PUB_run_flag* running) {
    return pubcore::exitThread(thread, running);
}
void PUB_Sleep(unsigned int ms) {
    pubcore::sleepMs(ms, pubcore::ZeroSleep::Yield);
}
unsigned int GetTickCount() {
    return pubcore::tickCount(g_tickLock);
}

bool PUB_IsTimeOut(unsigned int start, unsigned int limit, unsigned int* now) {
    unsigned int tick = GetTickCount();
    if (now) {
        *now = tick;
    }
    // Unsigned subtraction stays right when the tick counter wraps: start 0xFFFFFFF0 and tick 0x10
    // give 0x20, so 32 ticks have passed. Comparing tick with start + limit would fail there.
    return tick - start >= limit;
}

time_t PUB_GetCurrentTime() {
    return pubcore::currentTime();
}
std::string PUB_TmToStr(time_t seconds, const char* format) {
    return pubcore::tmToStr(seconds, format);
}
time_t PUB_StrToTm(const char* text, const char* format) {
    return pubcore::strToTm(text, format);
}
long PUB_TimeIntervalMs(time_t start, time_t end) {
    return pubcore::timeIntervalSeconds(start, end);
}
long PUB_TimeIntervalDay(time_t start, time_t end) {
    return pubcore::timeIntervalDay(start, end);
}

} // namespace DBT_CLIENT_LIB
