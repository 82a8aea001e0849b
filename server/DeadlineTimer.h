// The deadlines of one event loop's connections with one timer: each list holds hooks that all
// wait the same duration, so appending keeps a list in order of expiry and the timer only ever
// waits for the earliest head. Arming and disarming a connection's deadline costs two pointer
// writes, no timer and no allocation. Loop thread only.
#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <vector>

namespace rankd {

class DeadlineTimer {
public:
    using Clock = std::chrono::steady_clock;

    class Client {
    public:
        virtual void onDeadline(int list) = 0;

    protected:
        ~Client() = default;
    };

    struct Hook {
        Hook* prev = nullptr;
        Hook* next = nullptr;
        Clock::time_point due{};
        Client* owner = nullptr;
        int list = -1; // -1: not armed
        [[nodiscard]] bool armed() const { return list >= 0; }
    };

    DeadlineTimer(boost::asio::io_context& loop, std::vector<Clock::duration> durations);

    // Arms `hook` on `list` to fire at from + that list's duration; `from` must not precede
    // the last arm of the list (now, or a time taken once per connection and armed at once).
    void arm(Hook& hook, int list, Client* owner, Clock::time_point from);
    void disarm(Hook& hook);
    // The head of a list (the one that expires first), or null.
    [[nodiscard]] Hook* oldest(int list) const { return m_lists[static_cast<size_t>(list)].head; }
    void cancel(); // on stop: the timer goes, the hooks stay

private:
    struct List {
        Clock::duration duration{};
        Hook* head = nullptr;
        Hook* tail = nullptr;
    };
    void schedule(Clock::time_point due);
    void fire();

    boost::asio::steady_timer m_timer;
    std::vector<List> m_lists;
    Clock::time_point m_armedFor = Clock::time_point::max();
    bool m_cancelled = false;
};

} // namespace rankd
