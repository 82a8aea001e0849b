// The code behind both copies of the PUB_ helpers (the top-level one in PUB_Func.h and the one in
// namespace DBT_CLIENT_LIB): each copy passes its own tick lock; the copies differ only in what a
// sleep of 0 ms does. Also the little-endian words and the strict integer parser that every
// reader of outside bytes and texts shares.
#pragma once
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <pthread.h>
#include <string>
#include <string_view>
#include <vector>

// A system thread identifier; 0 means no thread. Wide enough for the system's handle.
using PUB_thread_t = pthread_t;
using PUB_start_routine = void* (*)(void*);
// The flag a thread's loop polls; PUB_ExitThread clears it before joining.
using PUB_run_flag = std::atomic<bool>;

namespace pubcore {

// A recursive mutex with a condition variable, as both copies' CPUB_Lock.
class RecursiveLock {
public:
    RecursiveLock();
    ~RecursiveLock();
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;
    void Lock();
    void UnLock();

private:
    pthread_mutex_t m_mutex;
    pthread_cond_t m_cond;
};

PUB_thread_t createThread(PUB_start_routine routine, void* arg, PUB_run_flag* running);
int exitThread(PUB_thread_t* thread, PUB_run_flag* running);

enum class ZeroSleep { TwentyMs, Yield };
void sleepMs(unsigned int ms, ZeroSleep zero);

// Monotonic milliseconds, never 0; *lock is created on first use and serialises the reads.
uint32_t tickCount(std::atomic<RecursiveLock*>& lock);

time_t currentTime();
std::string tmToStr(time_t seconds, const char* format);
time_t strToTm(const char* text, const char* format);
long timeIntervalSeconds(time_t start, time_t end);
long timeIntervalDay(time_t start, time_t end);

void seedRand(long seed);
int rand31();
// A uniformly drawn integer in low..high, both ends included.
int randWithRange(int low, int high);

std::string vstrformat(const char* format, va_list args);
void split(const std::string& text, const std::string& delimiter, std::vector<std::string>& pieces);
std::string strreplace(const std::string& text, const std::string& from, const std::string& to);
// PUB_atoi's rule: an optional '-' then digits only, stored as an int (a lone "-" reads as 0);
// 0, or -1 for anything else, a value outside int included.
int atoiStrict(const char* text, int* value);

// The one strict integer reader: an optional '-' then one or more decimal digits and nothing else
// (no '+', no blanks). True and the value when it lies in [low, high]; never overflows, however
// long the text.
[[nodiscard]] bool parseIntStrict(std::string_view text, long long low, long long high, long long& value);

// Little-endian words in byte buffers: the wire's order and the frame encoding's.
[[nodiscard]] constexpr uint32_t getLe32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
[[nodiscard]] inline uint32_t getLe32(const char* p) {
    return getLe32(reinterpret_cast<const unsigned char*>(p));
}
constexpr void putLe32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}
inline void putLe32(char* p, uint32_t v) {
    putLe32(reinterpret_cast<unsigned char*>(p), v);
}

} // namespace pubcore
