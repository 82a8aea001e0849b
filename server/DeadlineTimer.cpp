/*
 * Keeps connection deadlines in per-duration linked lists and calls each owner when its deadline
 * passes. Arming appends a hook and may pull the shared timer forward; when the timer wakes,
 * expired heads are unlinked and reported, then the earliest remaining head is scheduled.
 * m_armedFor holds the pending wake-up time, max when there is none.
 */
#include "DeadlineTimer.h"

namespace rankd {

DeadlineTimer::DeadlineTimer(boost::asio::io_context& loop, std::vector<Clock::duration> durations)
    : m_timer(loop) {
    for (auto d : durations) {
        m_lists.push_back(List{d, nullptr, nullptr});
    }
}

void DeadlineTimer::arm(Hook& hook, int list, Client* owner, Clock::time_point from) {
    disarm(hook);
    List& l = m_lists[static_cast<size_t>(list)];
    hook.due = from + l.duration;
    hook.owner = owner;
    hook.list = list;
    hook.next = nullptr;
    hook.prev = l.tail;
    if (l.tail) {
        l.tail->next = &hook;
    } else {
        l.head = &hook;
    }
    l.tail = &hook;
    // With a wake-up pending at 30 s, a hook due at 6 s replaces it, while one due at 40 s leaves
    // it alone.
    if (hook.due < m_armedFor) {
        schedule(hook.due);
    }
}

void DeadlineTimer::disarm(Hook& hook) {
    if (!hook.armed()) {
        return;
    }
    List& l = m_lists[static_cast<size_t>(hook.list)];
    (hook.prev ? hook.prev->next : l.head) = hook.next;
    (hook.next ? hook.next->prev : l.tail) = hook.prev;
    hook.prev = hook.next = nullptr;
    hook.list = -1;
    // The timer may now wake early for nothing; it then waits for the next head.
}

void DeadlineTimer::schedule(Clock::time_point due) {
    if (m_cancelled) {
        return;
    }
    m_armedFor = due;
    m_timer.expires_at(due);
    m_timer.async_wait([this, due](const boost::system::error_code& ec) {
        // A wait that had already completed when it was replaced arrives without an error, so the
        // time is compared too.
        if (ec || m_armedFor != due) {
            return; // replaced by an earlier one
        }
        // Cleared first, so that an arm() made inside a callback can schedule.
        m_armedFor = Clock::time_point::max();
        fire();
    });
}

void DeadlineTimer::fire() {
    const Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    for (size_t i = 0; i < m_lists.size(); ++i) {
        while (Hook* h = m_lists[i].head) {
            if (h->due > now) {
                next = std::min(next, h->due);
                break;
            }
            Client* owner = h->owner;
            // Unlinked before the call, so the owner may arm this same hook again.
            disarm(*h);
            owner->onDeadline(static_cast<int>(i)); // may arm or disarm any hook
        }
    }
    // An owner may have armed something earlier meanwhile; schedule the earliest head.
    for (const List& l : m_lists) {
        if (l.head) {
            next = std::min(next, l.head->due);
        }
    }
    if (next != Clock::time_point::max() && next < m_armedFor) {
        schedule(next);
    }
}

void DeadlineTimer::cancel() {
    m_cancelled = true;
    // No due time is below min, so later arms schedule nothing.
    m_armedFor = Clock::time_point::min();
    m_timer.cancel();
}

} // namespace rankd
