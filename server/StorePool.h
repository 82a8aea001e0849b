// The threads that make the store calls of tapfold-rankd, so that a slow or stalled store holds
// only these and never an event loop. A bounded queue: a job that finds it full is refused at
// once (the caller answers "storage failed" rather than queueing without end).
#pragma once
#include "RankStore.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace rankd {

class StorePool {
public:
    // A thread that has run a job watches the queue this long before it sleeps: under load
    // the next job is taken without a wake-up, which costs more than the job itself.
    static constexpr auto kWatch = std::chrono::microseconds(50);

    StorePool(int threads, size_t maxQueued);
    ~StorePool();
    StorePool(const StorePool&) = delete;
    StorePool& operator=(const StorePool&) = delete;

    // Queues the job; false (and the job dropped) when the queue is full or the pool stopped.
    bool submit(std::function<void()> job);
    // Runs what is queued, then joins the threads. Idempotent.
    void stop();
    [[nodiscard]] size_t queued();
    [[nodiscard]] int busy() const;

private:
    void run();

    size_t m_maxQueued;
    std::mutex m_mutex; // guards m_jobs, m_stopping, m_busy, m_watching
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    int m_busy = 0;
    int m_watching = 0;               // threads watching the queue instead of sleeping
    std::atomic<size_t> m_pending{0}; // m_jobs.size(), for the watchers
    std::vector<std::thread> m_threads;
};

// The one thread that makes a store's writes in groups (for a store that writesInGroups()): it
// takes every job waiting, runs them all between the store's beginWrites() and endWrites(), and
// then tells each whether its writes were kept. A group that was not kept runs again one job at a
// time, so that one write the storage refuses fails only its own job. Under load the next group
// is waiting when one ends: no wake-up per write. A bounded queue, as the pool's.
class WriteLane {
public:
    static constexpr size_t kMaxGroup = 256;
    // After a group the thread watches the queue this long before it sleeps: an upload that
    // comes meanwhile is taken without a wake-up, which takes longer here than writing it.
    static constexpr auto kWatch = std::chrono::microseconds(150);
    struct Job {
        std::function<void()> run;           // inside the group: the store calls
        std::function<void(bool kept)> done; // after it: whether they were kept
    };

    // `afterGroup` runs on the lane's thread once every job of a group has been told.
    WriteLane(RankStore& store, size_t maxQueued, std::function<void()> afterGroup = nullptr);
    ~WriteLane();
    WriteLane(const WriteLane&) = delete;
    WriteLane& operator=(const WriteLane&) = delete;

    // Queues the job; false (and the job dropped) when the queue is full or the lane stopped.
    bool submit(Job job);
    // Runs what is queued, then joins the thread. Idempotent.
    void stop();
    [[nodiscard]] size_t queued();
    [[nodiscard]] int busy();

private:
    void run();

    RankStore& m_store;
    size_t m_maxQueued;
    std::function<void()> m_afterGroup;
    std::mutex m_mutex; // guards m_jobs, m_stopping, m_busy, m_watching
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    bool m_busy = false;
    bool m_watching = false;          // watching the queue instead of sleeping
    std::atomic<size_t> m_pending{0}; // m_jobs.size(), for the watch
    std::thread m_thread;
};

} // namespace rankd
