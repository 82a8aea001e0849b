/*
 * Runs queued jobs on background threads in two ways: a pool whose threads each take one job at a
 * time, and a single thread that takes several and brackets them with beginWrites() and
 * endWrites() as one group. In both, submit() refuses work when the queue is full or stopping. A
 * mutex guards the queue, while an atomic copy of its length lets a thread that has just worked
 * watch briefly for more before it sleeps. Stopping still runs what was already accepted.
 */
#include "StorePool.h"

#include <pthread.h>

namespace rankd {
namespace {

// Yields until `pending` (a queue's length) is not 0 or `time` has passed.
void watch(const std::atomic<size_t>& pending, std::chrono::microseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    // The length is read without the mutex and is only a hint: callers test the queue again under
    // the lock.
    while (pending.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
    }
}

} // namespace

StorePool::StorePool(int threads, size_t maxQueued) : m_maxQueued(maxQueued) {
    for (int i = 0; i < (threads > 0 ? threads : 1); ++i) {
        m_threads.emplace_back([this] { run(); });
    }
}

StorePool::~StorePool() {
    stop();
}

bool StorePool::submit(std::function<void()> job) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping || m_jobs.size() >= m_maxQueued) {
            return false;
        }
        m_jobs.push_back(std::move(job));
        m_pending.store(m_jobs.size(), std::memory_order_release);
        // A watching thread sees the new length by itself, so a notify is needed only when jobs
        // outnumber watchers: with one watcher, the first job wakes nobody and a second queued
        // behind it does.
        wake = m_watching < static_cast<int>(m_jobs.size());
    }
    if (wake) {
        m_wake.notify_one();
    }
    return true;
}

void StorePool::run() {
    ::pthread_setname_np(::pthread_self(), "rankd-store"); // for top -H and perf
    std::unique_lock<std::mutex> lock(m_mutex);
    bool ranOne = false;
    for (;;) {
        if (m_jobs.empty() && !m_stopping && ranOne) {
            ++m_watching;
            lock.unlock();
            watch(m_pending, kWatch);
            lock.lock();
            --m_watching;
        }
        // Another worker may have taken the job that ended the watch; the predicate then puts this
        // thread to sleep.
        m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        if (m_jobs.empty()) {
            return; // stopping, and nothing left
        }
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_pending.store(m_jobs.size(), std::memory_order_release);
        ranOne = true;
        ++m_busy;
        lock.unlock();
        job();
        job = nullptr; // whatever it holds goes before the lock is taken again
        lock.lock();
        --m_busy;
    }
}

void StorePool::stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& t : m_threads) {
        t.join();
    }
    // With the list empty, a second stop(), as from the destructor, joins nothing.
    m_threads.clear();
}

size_t StorePool::queued() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_jobs.size();
}

int StorePool::busy() const {
    std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(m_mutex));
    return m_busy;
}

WriteLane::WriteLane(RankStore& store, size_t maxQueued, std::function<void()> afterGroup)
    : m_store(store), m_maxQueued(maxQueued), m_afterGroup(std::move(afterGroup)) {
    m_thread = std::thread([this] { run(); });
}

WriteLane::~WriteLane() {
    stop();
}

bool WriteLane::submit(Job job) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping || m_jobs.size() >= m_maxQueued) {
            return false;
        }
        m_jobs.push_back(std::move(job));
        m_pending.store(m_jobs.size(), std::memory_order_release);
        wake = !m_busy && !m_watching; // a busy lane takes the job with its next group
    }
    if (wake) {
        m_wake.notify_one();
    }
    return true;
}

void WriteLane::run() {
    ::pthread_setname_np(::pthread_self(), "rankd-write"); // for top -H and perf
    std::unique_lock<std::mutex> lock(m_mutex);
    std::vector<Job> group;
    bool wrote = false;
    for (;;) {
        if (m_jobs.empty() && !m_stopping && wrote) {
            m_watching = true;
            lock.unlock();
            watch(m_pending, kWatch);
            lock.lock();
            m_watching = false;
        }
        m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        if (m_jobs.empty()) {
            return; // stopping, and nothing left
        }
        while (!m_jobs.empty() && group.size() < kMaxGroup) {
            group.push_back(std::move(m_jobs.front()));
            m_jobs.pop_front();
        }
        m_pending.store(m_jobs.size(), std::memory_order_release);
        wrote = true;
        m_busy = true;
        lock.unlock();
        m_store.beginWrites();
        for (Job& j : group) {
            j.run();
        }
        const bool kept = m_store.endWrites();
        // A lone job that failed is answered at once, since a retry on its own would only repeat
        // the same group.
        if (kept || group.size() == 1) {
            for (Job& j : group) {
                j.done(kept);
            }
        } else {
            // Nothing of the failed group was kept, so each job runs again in a group of its own,
            // and one failing write does not take the others with it. A job's run() may therefore
            // be called twice, but its done() once, when the outcome is known.
            for (Job& j : group) {
                m_store.beginWrites();
                j.run();
                const bool one = m_store.endWrites();
                j.done(one);
            }
        }
        group.clear(); // whatever the jobs hold goes before the lock is taken again
        if (m_afterGroup) {
            m_afterGroup();
        }
        lock.lock();
        // The lock is then held until the queue is tested above, so a job submitted without a
        // notify while the lane was busy is found.
        m_busy = false;
    }
}

void WriteLane::stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

size_t WriteLane::queued() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_jobs.size();
}

int WriteLane::busy() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_busy ? 1 : 0;
}

} // namespace rankd
