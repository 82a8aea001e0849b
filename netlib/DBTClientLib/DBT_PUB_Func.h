// The network library's own copy of the PUB_ helpers, in namespace DBT_CLIENT_LIB. It shares the
// code of the top-level copy; a sleep of 0 ms here only yields, and the tick lock is its own.
#pragma once
#include "PubCore.h"

#include <string>
#include <vector>

namespace DBT_CLIENT_LIB {

class CPUB_Lock {
public:
    void Lock() { m_lock.Lock(); }
    void UnLock() { m_lock.UnLock(); }

private:
    pubcore::RecursiveLock m_lock;
};

PUB_thread_t PUB_CreateThread(PUB_start_routine routine, void* arg, PUB_run_flag* running);
int PUB_ExitThread(PUB_thread_t* thread, PUB_run_flag* running);
void PUB_Sleep(unsigned int ms);
unsigned int GetTickCount();
// True when now - start >= limit (unsigned); reports the tick read through now when given.
bool PUB_IsTimeOut(unsigned int start, unsigned int limit, unsigned int* now = nullptr);
time_t PUB_GetCurrentTime();
std::string PUB_TmToStr(time_t seconds, const char* format);
time_t PUB_StrToTm(const char* text, const char* format);
long PUB_TimeIntervalMs(time_t start, time_t end);
long PUB_TimeIntervalDay(time_t start, time_t end);

} // namespace DBT_CLIENT_LIB
