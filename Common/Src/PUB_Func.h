// The shared helper library of the game: threads, a recursive lock, ticks, local-time texts,
// random numbers in a closed range, string formatting, splitting and replacing.
#pragma once
#include "PubCore.h"

#include <string>
#include <vector>

class CPUB_Lock {
public:
    void Lock() { m_lock.Lock(); }
    void UnLock() { m_lock.UnLock(); }

private:
    pubcore::RecursiveLock m_lock;
};

// Sets *running to true, then starts a joinable thread; 0 (and *running false) on failure.
PUB_thread_t PUB_CreateThread(PUB_start_routine routine, void* arg, PUB_run_flag* running);
// Clears *running, joins the thread and sets *thread to 0; does nothing for thread 0.
int PUB_ExitThread(PUB_thread_t* thread, PUB_run_flag* running);
// Whole seconds first, then the remaining milliseconds; 0 ms sleeps 20 ms in this copy.
void PUB_Sleep(unsigned int ms);
// Monotonic milliseconds, 32 bits, never 0.
unsigned int PUB_GetTickCount();

time_t PUB_GetCurrentTime();
std::string PUB_TmToStr(time_t seconds, const char* format);
time_t PUB_StrToTm(const char* text, const char* format);
// end - start in whole seconds (despite the name).
long PUB_TimeIntervalMs(time_t start, time_t end);
// UTC day boundaries between the two moments.
long PUB_TimeIntervalDay(time_t start, time_t end);

// Next non-negative 31-bit value of the 48-bit generator, seeded from the time on first use.
int PUB_Rand();
// low..high, both ends included.
int PUB_GetRandWithRange(int low, int high);
// Seeds the generator exactly as srand48(seed) does, for reproducible boards.
void PUB_SeedRand(long seed);

std::string PUB_strformat(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PUB_Split(const std::string& text, const std::string& delimiter, std::vector<std::string>& pieces);
std::string PUB_strreplace(const std::string& text, const std::string& from, const std::string& to);
// Optional '-' then digits only: stores the value and returns 0; anything else returns -1.
int PUB_atoi(const char* text, int* value);
