// A shared mutex for memory that every holder holds for a microsecond or so: a locker that finds
// it taken tries again for a few microseconds before it sleeps. Falling asleep and being woken
// costs tens of microseconds on a virtual machine, for the sleeper and for the thread that has to
// wake it on unlock, and the write thread is one of them.
#pragma once
#include <chrono>
#include <shared_mutex>
#include <thread>

namespace rankd {

class BriefSharedMutex {
public:
    static constexpr auto kTrying = std::chrono::microseconds(20);

    void lock() {
        if (!tryFor([this] { return m_mutex.try_lock(); })) {
            m_mutex.lock();
        }
    }
    void unlock() { m_mutex.unlock(); }
    void lock_shared() {
        if (!tryFor([this] { return m_mutex.try_lock_shared(); })) {
            m_mutex.lock_shared();
        }
    }
    void unlock_shared() { m_mutex.unlock_shared(); }

private:
    template <class TryLock>
    static bool tryFor(TryLock tryLock) {
        if (tryLock()) {
            return true;
        }
        const auto until = std::chrono::steady_clock::now() + kTrying;
        do {
            for (int i = 0; i < 16; ++i) {
                relax();
            }
            if (tryLock()) {
                return true;
            }
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }

    static void relax() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#else
        std::this_thread::yield();
#endif
    }

    std::shared_mutex m_mutex;
};

} // namespace rankd
