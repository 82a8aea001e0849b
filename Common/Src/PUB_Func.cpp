/*
 * Gives the game's PUB_ names to the helpers in pubcore by forwarding each call. The choices made
 * here are how a zero sleep behaves and which lock pointer the tick counter is given.
 */
#include "PUB_Func.h"

namespace {
std::atomic<pubcore::RecursiveLock*> g_tickLock{nullptr};
}

PUB_thread_t PUB_CreateThread(PUB_start_routine routine, void* arg, PUB_run_flag* running) {
    return pubcore::createThread(routine, arg, running);
}
// Because this joins, the routine has to watch its run flag and return, and a thread must not call
// it on itself.
int PUB_ExitThread(PUB_thread_t* thread, PUB_run_flag* running) {
    return pubcore::exitThread(thread, running);
}
void PUB_Sleep(unsigned int ms) {
    pubcore::sleepMs(ms, pubcore::ZeroSleep::TwentyMs);
}
unsigned int PUB_GetTickCount() {
    return pubcore::tickCount(g_tickLock);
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
    // The result is in seconds: from 10 to 13 gives 3, not 3000.
    return pubcore::timeIntervalSeconds(start, end);
}
long PUB_TimeIntervalDay(time_t start, time_t end) {
    return pubcore::timeIntervalDay(start, end);
}
int PUB_Rand() {
    return pubcore::rand31();
}
int PUB_GetRandWithRange(int low, int high) {
    return pubcore::randWithRange(low, high);
}
void PUB_SeedRand(long seed) {
    pubcore::seedRand(seed);
}

std::string PUB_strformat(const char* format, ...) {
    // Variable arguments cannot be passed on directly, so they travel as a va_list, which must be
    // ended before returning.
    va_list args;
    va_start(args, format);
    std::string out = pubcore::vstrformat(format, args);
    va_end(args);
    return out;
}

void PUB_Split(const std::string& text, const std::string& delimiter, std::vector<std::string>& pieces) {
    pubcore::split(text, delimiter, pieces);
}
std::string PUB_strreplace(const std::string& text, const std::string& from, const std::string& to) {
    return pubcore::strreplace(text, from, to);
}
// "-12" stores -12 and returns 0, while "12a" returns -1.
int PUB_atoi(const char* text, int* value) {
    return pubcore::atoiStrict(text, value);
}
