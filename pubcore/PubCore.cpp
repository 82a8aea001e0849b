#include "PubCore.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sched.h>
#include <unistd.h>

namespace pubcore {

RecursiveLock::RecursiveLock() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    pthread_cond_init(&m_cond, nullptr);
}

RecursiveLock::~RecursiveLock() {
    pthread_cond_destroy(&m_cond);
    pthread_mutex_destroy(&m_mutex);
}

void RecursiveLock::Lock() {
    pthread_mutex_lock(&m_mutex);
}
void RecursiveLock::UnLock() {
    pthread_mutex_unlock(&m_mutex);
}

PUB_thread_t createThread(PUB_start_routine routine, void* arg, PUB_run_flag* running) {
    if (running) {
        running->store(true);
    }
    pthread_t thread{};
    int rc = pthread_create(&thread, nullptr, routine, arg);
    errno = rc;
    if (rc != 0) {
        if (running) {
            running->store(false);
        }
        return 0;
    }
    return thread;
}

int exitThread(PUB_thread_t* thread, PUB_run_flag* running) {
    if (!thread || *thread == 0) {
        return 0;
    }
    if (running) {
        running->store(false);
    }
    int rc = pthread_join(*thread, nullptr);
    *thread = 0;
    return rc;
}

void sleepMs(unsigned int ms, ZeroSleep zero) {
    if (ms == 0) {
        if (zero == ZeroSleep::Yield) {
            sched_yield();
            return;
        }
        ms = 20;
    }
    unsigned int seconds = ms / 1000;
    while (seconds > 0) {
        seconds = ::sleep(seconds); // the time left when a signal cut it short
    }
    useconds_t micros = static_cast<useconds_t>(ms % 1000) * 1000;
    if (micros > 0 && ::usleep(micros) != 0) {
        if (errno == EINTR) {
            std::printf("the usleep Interrupted by a signal. pid = %d\n", static_cast<int>(getpid()));
        } else if (errno == EINVAL) {
            std::printf("the usleep param is not smaller than 1000000");
        }
    }
}

uint32_t tickCount(std::atomic<RecursiveLock*>& lock) {
    RecursiveLock* l = lock.load();
    if (!l) {
        // Each copy's first call happens on one known thread; the exchange only guards against
        // leaking a lock should two ever race.
        auto* fresh = new RecursiveLock();
        RecursiveLock* expected = nullptr;
        if (lock.compare_exchange_strong(expected, fresh)) {
            l = fresh;
        } else {
            delete fresh;
            l = expected;
        }
    }
    l->Lock();
    uint32_t tick = 0;
    for (;;) {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        tick = static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                     static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
        if (tick != 0) {
            break;
        }
        ::usleep(10 * 1000);
    }
    l->UnLock();
    return tick;
}

time_t currentTime() {
    return ::time(nullptr);
}

std::string tmToStr(time_t seconds, const char* format) {
    tm local{};
    localtime_r(&seconds, &local);
    char buf[256];
    size_t n = std::strftime(buf, sizeof(buf), format ? format : "", &local);
    return std::string(buf, n);
}

time_t strToTm(const char* text, const char* format) {
    if (!text || !format) {
        return 0;
    }
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int got = std::sscanf(text, format, &year, &month, &day, &hour, &minute, &second);
    if (got == EOF) {
        return 0;
    }
    time_t nowSeconds = ::time(nullptr);
    tm nowLocal{};
    localtime_r(&nowSeconds, &nowLocal);
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = nowLocal.tm_isdst;
    return mktime(&t);
}

long timeIntervalSeconds(time_t start, time_t end) {
    return static_cast<long>(end - start);
}

long timeIntervalDay(time_t start, time_t end) {
    unsigned long s = static_cast<unsigned long>(start) / 86400UL;
    unsigned long e = static_cast<unsigned long>(end) / 86400UL;
    return static_cast<long>(e - s);
}

// The 48-bit linear congruential generator of the drand48 family: X' = a X + c mod 2^48.
namespace {
constexpr uint64_t kRandA = 0x5DEECE66DULL;
constexpr uint64_t kRandC = 0xBULL;
constexpr uint64_t kRandMask = (1ULL << 48) - 1;
uint64_t g_randState = 0;
bool g_randSeeded = false;
} // namespace

void seedRand(long seed) {
    g_randState = ((static_cast<uint64_t>(static_cast<uint32_t>(seed)) << 16) | 0x330EULL) & kRandMask;
    g_randSeeded = true;
}

int rand31() {
    if (!g_randSeeded) {
        seedRand(static_cast<long>(::time(nullptr)));
    }
    g_randState = (kRandA * g_randState + kRandC) & kRandMask;
    return static_cast<int>(g_randState >> 17);
}

// Scales the generator's 31-bit output onto the span rather than taking a remainder: the low
// bits of a power-of-two LCG repeat with a short period and depend only on the seed's low bits,
// so "r % 4" would give every odd seed one board and every even seed another. The high bits are
// the well-mixed ones. The span is worked out in 64 bits so that the full int range fits.
int randWithRange(int low, int high) {
    const uint64_t span = static_cast<uint64_t>(static_cast<uint32_t>(high) - static_cast<uint32_t>(low)) + 1u;
    const uint64_t r = static_cast<uint32_t>(rand31());
    return static_cast<int>(static_cast<uint32_t>(low) + static_cast<uint32_t>((r * span) >> 31));
}

std::string vstrformat(const char* format, va_list args) {
    if (!format) {
        return "";
    }
    size_t size = std::max<size_t>(2 * std::strlen(format), 16);
    std::vector<char> buf;
    for (;;) {
        buf.resize(size);
        va_list copy;
        va_copy(copy, args);
        int n = std::vsnprintf(buf.data(), buf.size(), format, copy);
        va_end(copy);
        if (n < 0) {
            // This formatter always reports the size it needs; a negative result is a
            // conversion error (a wide text it cannot encode), which no larger buffer mends.
            return "";
        }
        if (static_cast<size_t>(n) < buf.size()) {
            return std::string(buf.data(), static_cast<size_t>(n));
        }
        size = static_cast<size_t>(n) + 1;
    }
}

void split(const std::string& text, const std::string& delimiter, std::vector<std::string>& pieces) {
    pieces.clear();
    if (delimiter.empty()) {
        pieces.push_back(text);
        return;
    }
    size_t start = 0;
    for (;;) {
        size_t at = text.find(delimiter, start);
        if (at == std::string::npos) {
            pieces.push_back(text.substr(start));
            return;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + delimiter.size();
    }
}

std::string strreplace(const std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) {
        return text;
    }
    size_t at = text.find(from);
    if (at == std::string::npos) {
        return text;
    }
    std::string out = text;
    out.replace(at, from.size(), to);
    return out;
}

int atoiStrict(const char* text, int* value) {
    if (!text || !*text) {
        return -1;
    }
    long long v = 0;
    if (std::strcmp(text, "-") != 0 && !parseIntStrict(text, INT_MIN, INT_MAX, v)) {
        return -1;
    }
    if (value) {
        *value = static_cast<int>(v);
    }
    return 0;
}

bool parseIntStrict(std::string_view text, long long low, long long high, long long& value) {
    const bool negative = !text.empty() && text[0] == '-';
    const std::string_view digits = negative ? text.substr(1) : text;
    if (digits.empty()) {
        return false;
    }
    // Past this the exact magnitude no longer matters: it is outside every long long range.
    constexpr unsigned long long kCap = 1ULL << 63;
    unsigned long long magnitude = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return false;
        }
        const auto digit = static_cast<unsigned long long>(c - '0');
        magnitude = magnitude > kCap / 10 ? kCap + 1 : std::min(magnitude * 10 + digit, kCap + 1);
    }
    long long v = 0;
    if (negative) {
        if (magnitude > kCap) {
            return false;
        }
        v = magnitude == kCap ? LLONG_MIN : -static_cast<long long>(magnitude);
    } else {
        if (magnitude >= kCap) {
            return false;
        }
        v = static_cast<long long>(magnitude);
    }
    if (v < low || v > high) {
        return false;
    }
    value = v;
    return true;
}

} // namespace pubcore
