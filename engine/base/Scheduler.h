// The one owner of every delay in the game: one-shot delays, next-frame callbacks, repeating
// timers and per-frame updates, each tied to an owner so that destroying the owner cancels them.
// Time is kept in whole microseconds, so a step of 0.36 s lands exactly at 0.36 s. Tests and the
// offscreen backend advance it in exact virtual steps; the window backend feeds it frame times.
// Main thread only.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

class Scheduler {
public:
    using TimerId = uint64_t;
    using Owner = const void*;
    static constexpr TimerId kNoTimer = 0;
    static constexpr double kDefaultFrameInterval = 1.0 / 60.0;

    Scheduler() = default;
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // The process-wide scheduler that the director and the game use.
    static Scheduler& main();

    [[nodiscard]] static int64_t toMicros(double seconds);
    [[nodiscard]] double now() const { return static_cast<double>(m_now) / 1e6; }
    [[nodiscard]] int64_t nowMicros() const { return m_now; }
    [[nodiscard]] uint64_t frameCount() const { return m_frames; }

    // Runs fn once, delay seconds from now (0: later in this frame, after the running callback).
    TimerId scheduleOnce(Owner owner, double delay, std::function<void()> fn);
    // Runs fn every interval seconds, first after firstDelay (negative: after one interval),
    // repeats more times after the first run (negative: forever).
    TimerId scheduleRepeating(Owner owner, double interval, std::function<void()> fn, int repeats = -1,
                              double firstDelay = -1.0);
    // Runs fn at the start of the next frame.
    TimerId scheduleNextFrame(Owner owner, std::function<void()> fn);
    // Runs fn(dt) once every frame after the timers, in order of registration.
    TimerId scheduleUpdate(Owner owner, std::function<void(double)> fn);

    // Runs fn with the clock reading micros, a moment already passed in the frame being ticked (work
    // that logically finished then, such as an action ending mid-frame), so that whatever fn
    // schedules or starts counts from that moment. The clock reads the frame's time again after.
    template <class F> void runAsOf(int64_t micros, F&& fn) {
        const int64_t frameNow = m_now;
        m_now = std::min(m_now, micros);
        fn();
        m_now = std::max(m_now, frameNow);
    }

    void cancel(TimerId id);
    void cancelOwner(Owner owner);
    [[nodiscard]] bool isScheduled(TimerId id) const;

    // One frame of dt seconds: next-frame callbacks, then every timer due up to the frame's end
    // in time order (the clock reads each timer's own due time while it runs; timers that
    // callbacks add and that fall due within the frame run too), then the per-frame updates.
    void tick(double dt);
    // Frames of the frame interval until seconds have passed (the last frame may be shorter).
    void advance(double seconds);
    // Frames until no timer or next-frame callback is pending, or maxSeconds have passed.
    // Returns true when it became idle.
    bool runUntilIdle(double maxSeconds);

    // At least one microsecond: advance and runUntilIdle must move the clock with every frame.
    void setFrameInterval(double seconds) { m_frameInterval = std::max<int64_t>(1, toMicros(seconds)); }
    [[nodiscard]] double frameInterval() const { return static_cast<double>(m_frameInterval) / 1e6; }

    // Timers and next-frame callbacks still waiting (updates not counted).
    [[nodiscard]] size_t pendingCount() const { return m_due.size() + m_nextFrame.size(); }
    [[nodiscard]] size_t updateCount() const { return m_updates.size(); }
    [[nodiscard]] bool hasNextFrameCallbacks() const { return !m_nextFrame.empty(); }
    [[nodiscard]] std::optional<double> nextDueTime() const;

    // Drops everything and sets the clock back to 0 (tests).
    void reset();

private:
    enum class Kind { Once, Repeating, NextFrame, Update };
    struct Entry {
        Kind kind = Kind::Once;
        Owner owner = nullptr;
        int64_t due = 0;
        int64_t interval = 0;
        int repeatsLeft = 0;
        std::function<void()> fn;
        std::function<void(double)> update;
    };

    TimerId add(Entry entry);
    void tickMicros(int64_t dt);

    int64_t m_now = 0;
    uint64_t m_frames = 0;
    int64_t m_frameInterval = toMicros(kDefaultFrameInterval);
    TimerId m_nextId = 1;
    std::unordered_map<TimerId, Entry> m_entries;
    std::set<std::pair<int64_t, TimerId>> m_due; // timed entries by (due, id)
    std::vector<TimerId> m_nextFrame;            // in order of scheduling
    std::vector<TimerId> m_updates;              // in order of registration
};
