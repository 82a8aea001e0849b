/*
 * Runs callbacks against a virtual clock that moves only when a frame is ticked. m_entries owns
 * every callback, while m_due, m_nextFrame and m_updates hold ids that give the running order. A
 * cancel must therefore clear both places, and the frame loop looks each id up again before
 * running it. Public ways of advancing time all end in tickMicros.
 */
#include "Scheduler.h"

#include <algorithm>
#include <cmath>

Scheduler& Scheduler::main() {
    static Scheduler instance;
    return instance;
}

int64_t Scheduler::toMicros(double seconds) {
    return static_cast<int64_t>(std::llround(seconds * 1e6));
}

Scheduler::TimerId Scheduler::add(Entry entry) {
    // Ids only grow, so timers with the same due time run in the order they were scheduled.
    TimerId id = m_nextId++;
    switch (entry.kind) {
    case Kind::Once:
    case Kind::Repeating:
        m_due.emplace(entry.due, id);
        break;
    case Kind::NextFrame:
        m_nextFrame.push_back(id);
        break;
    case Kind::Update:
        m_updates.push_back(id);
        break;
    }
    m_entries.emplace(id, std::move(entry));
    return id;
}

Scheduler::TimerId Scheduler::scheduleOnce(Owner owner, double delay, std::function<void()> fn) {
    Entry e;
    e.kind = Kind::Once;
    e.owner = owner;
    // A negative delay counts as 0.
    e.due = m_now + std::max<int64_t>(0, toMicros(delay));
    e.fn = std::move(fn);
    return add(std::move(e));
}

Scheduler::TimerId Scheduler::scheduleRepeating(Owner owner, double interval, std::function<void()> fn,
                                                int repeats, double firstDelay) {
    Entry e;
    e.kind = Kind::Repeating;
    e.owner = owner;
    e.interval = std::max<int64_t>(0, toMicros(interval));
    e.due = m_now + (firstDelay < 0 ? e.interval : toMicros(firstDelay));
    // Counts runs after the first: repeats = 2 gives three runs, with 2, 1 and 0 left as each
    // begins.
    e.repeatsLeft = repeats;
    e.fn = std::move(fn);
    return add(std::move(e));
}

Scheduler::TimerId Scheduler::scheduleNextFrame(Owner owner, std::function<void()> fn) {
    Entry e;
    e.kind = Kind::NextFrame;
    e.owner = owner;
    e.fn = std::move(fn);
    return add(std::move(e));
}

Scheduler::TimerId Scheduler::scheduleUpdate(Owner owner, std::function<void(double)> fn) {
    Entry e;
    e.kind = Kind::Update;
    e.owner = owner;
    e.update = std::move(fn);
    return add(std::move(e));
}

void Scheduler::cancel(TimerId id) {
    // An id that already ran, was cancelled or is kNoTimer is not found and is ignored.
    auto it = m_entries.find(id);
    if (it == m_entries.end()) {
        return;
    }
    const Entry& e = it->second;
    switch (e.kind) {
    case Kind::Once:
    case Kind::Repeating:
        // Finds the set element by its exact pair, so e.due must match the key in m_due whenever a
        // timer is rescheduled.
        m_due.erase({e.due, id});
        break;
    case Kind::NextFrame:
        m_nextFrame.erase(std::remove(m_nextFrame.begin(), m_nextFrame.end(), id), m_nextFrame.end());
        break;
    case Kind::Update:
        m_updates.erase(std::remove(m_updates.begin(), m_updates.end(), id), m_updates.end());
        break;
    }
    m_entries.erase(it);
}

void Scheduler::cancelOwner(Owner owner) {
    // Ids are gathered first because cancel erases from m_entries, which would invalidate the
    // iterator of the loop.
    std::vector<TimerId> ids;
    for (const auto& [id, e] : m_entries) {
        if (e.owner == owner) {
            ids.push_back(id);
        }
    }
    for (TimerId id : ids) {
        cancel(id);
    }
}

bool Scheduler::isScheduled(TimerId id) const {
    return m_entries.count(id) != 0;
}

void Scheduler::tick(double dt) {
    tickMicros(std::max<int64_t>(0, toMicros(dt)));
}

void Scheduler::tickMicros(int64_t dt) {
    ++m_frames;
    const int64_t end = m_now + dt;

    std::vector<TimerId> nextFrame;
    // Callbacks scheduled while these run land in the emptied m_nextFrame and wait for the next
    // frame.
    nextFrame.swap(m_nextFrame);
    for (TimerId id : nextFrame) {
        auto it = m_entries.find(id);
        if (it == m_entries.end()) {
            continue;
        }
        // Moved out and erased before the call, so the callback is already unscheduled while it
        // runs and may schedule or cancel freely.
        std::function<void()> fn = std::move(it->second.fn);
        m_entries.erase(it);
        fn();
    }

    // The earliest entry is read afresh each round, so timers added or cancelled by a callback
    // take effect within this frame.
    while (!m_due.empty() && m_due.begin()->first <= end) {
        auto [due, id] = *m_due.begin();
        m_due.erase(m_due.begin());
        auto it = m_entries.find(id);
        if (it == m_entries.end()) {
            continue;
        }
        // A timer can be due before the current clock when it was scheduled under runAsOf; the
        // clock does not step back for it.
        m_now = std::max(m_now, due);
        Entry& e = it->second;
        if (e.kind == Kind::Once || e.repeatsLeft == 0) {
            std::function<void()> fn = std::move(e.fn);
            m_entries.erase(it);
            fn();
            continue;
        }
        // A repeating timer stays registered while it runs so that it can cancel itself.
        if (e.repeatsLeft > 0) {
            --e.repeatsLeft;
        }
        // Counting from due rather than the frame's end avoids drift: a 10 ms timer in 16.667 ms
        // frames runs at 10, then at 20 and 30. A zero interval is put just past the frame's end,
        // otherwise this loop would not finish.
        e.due = e.interval > 0 ? due + e.interval : end + 1;
        m_due.emplace(e.due, id);
        // A copy, because a callback that cancels its own timer destroys the entry and the
        // function in it.
        std::function<void()> fn = e.fn;
        fn();
    }
    m_now = end;

    // Iterates over a copy: updates added during the pass start next frame, and cancelled ones are
    // skipped by the lookup.
    std::vector<TimerId> updates = m_updates;
    const double seconds = static_cast<double>(dt) / 1e6;
    for (TimerId id : updates) {
        auto it = m_entries.find(id);
        if (it == m_entries.end()) {
            continue;
        }
        std::function<void(double)> fn = it->second.update;
        fn(seconds);
    }
}

void Scheduler::advance(double seconds) {
    int64_t left = toMicros(seconds);
    while (left > 0) {
        // With the default 16667 microseconds, advancing 0.05 s makes frames of 16667, 16667 and
        // 16666.
        int64_t step = std::min(left, m_frameInterval);
        tickMicros(step);
        left -= step;
    }
}

bool Scheduler::runUntilIdle(double maxSeconds) {
    int64_t left = toMicros(maxSeconds);
    // Nothing pending returns true without a frame, even for a limit of 0; an endless repeating
    // timer uses up the limit and gives false.
    while (pendingCount() > 0) {
        if (left <= 0) {
            return false;
        }
        int64_t step = std::min(left, m_frameInterval);
        tickMicros(step);
        left -= step;
    }
    return true;
}

std::optional<double> Scheduler::nextDueTime() const {
    if (!m_nextFrame.empty()) {
        return now();
    }
    if (m_due.empty()) {
        return std::nullopt;
    }
    return static_cast<double>(m_due.begin()->first) / 1e6;
}

void Scheduler::reset() {
    m_entries.clear();
    m_due.clear();
    m_nextFrame.clear();
    m_updates.clear();
    // m_nextId is not reset, so an id kept from before cannot match a new timer.
    m_now = 0;
    m_frames = 0;
}
