/*
 * Drives schedulers by hand, without real waiting, and checks when and in which order callbacks
 * run. Each test builds its own Scheduler, queues work under an owner pointer or none, then moves
 * the clock with tick, advance or runUntilIdle and compares what the callbacks recorded. The owner
 * variables serve by their address, as keys for cancelOwner.
 */
#include "Scheduler.h"
#include "TestEnv.h"

#include <string>
#include <vector>

using SchedulerTest = TestEnv;

TEST_F(SchedulerTest, AdvanceRunsEverythingDueInTimeOrderIncludingWhatCallbacksAdd) {
    Scheduler s;
    std::vector<std::string> seen;
    int owner = 0;
    // Queued first but due last, so the result shows sorting by due time. A callback sees its own
    // due time on the clock, 300000 here, not the end of the advance.
    s.scheduleOnce(&owner, 0.3, [&] { seen.push_back("c@" + std::to_string(s.nowMicros())); });
    s.scheduleOnce(&owner, 0.1, [&] {
        seen.push_back("a@" + std::to_string(s.nowMicros()));
        s.scheduleOnce(&owner, 0.1, [&] { seen.push_back("b@" + std::to_string(s.nowMicros())); });
    });
    s.scheduleOnce(&owner, 1.5, [&] { seen.push_back("late"); });
    s.advance(1.0);
    EXPECT_EQ(seen, (std::vector<std::string>{"a@100000", "b@200000", "c@300000"}));
    EXPECT_EQ(s.nowMicros(), 1000000);
    EXPECT_EQ(s.pendingCount(), 1u);
}

TEST_F(SchedulerTest, SameDueTimeRunsInOrderOfScheduling) {
    Scheduler s;
    std::string order;
    for (char c : std::string("xyz")) {
        s.scheduleOnce(nullptr, 0.36, [&order, c] { order.push_back(c); });
    }
    s.tick(0.359999);
    EXPECT_EQ(order, "");
    s.tick(0.000001);
    EXPECT_EQ(order, "xyz");
}

TEST_F(SchedulerTest, NextFrameRepeatingAndUpdates) {
    Scheduler s;
    int next = 0, repeats = 0, updates = 0;
    double dtSum = 0;
    s.scheduleNextFrame(nullptr, [&] { ++next; });
    s.scheduleRepeating(
        nullptr, 0.25, [&] { ++repeats; }, 2); // three runs in all
    s.scheduleUpdate(nullptr, [&](double dt) {
        ++updates;
        dtSum += dt;
    });
    EXPECT_EQ(next, 0);
    // Two seconds give 120 frames of 1/60 s; the repeating timer runs at 0.25, 0.5 and 0.75 s and
    // then stops.
    s.advance(2.0);
    EXPECT_EQ(next, 1);
    EXPECT_EQ(repeats, 3);
    EXPECT_EQ(updates, 120);
    EXPECT_NEAR(dtSum, 2.0, 1e-9);
}

TEST_F(SchedulerTest, CancelByIdAndByOwnerIncludingFromInsideACallback) {
    Scheduler s;
    int a = 0, b = 0, ownerA = 0, ownerB = 0, ticks = 0;
    s.scheduleOnce(&ownerA, 0.5, [&] { ++a; });
    s.scheduleRepeating(&ownerA, 0.1, [&] { ++a; });
    Scheduler::TimerId self = 0;
    // self is captured by reference because the id is known only once this call has returned.
    self = s.scheduleRepeating(&ownerB, 0.1, [&] {
        if (++ticks == 3) {
            s.cancel(self);
        }
    });
    // Runs at 0.05 s, before ownerA's first repeat at 0.1 s, so a stays 0.
    s.scheduleOnce(&ownerB, 0.05, [&] {
        ++b;
        s.cancelOwner(&ownerA);
    });
    s.advance(1.0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(s.pendingCount(), 0u);
}

TEST_F(SchedulerTest, RunUntilIdleStopsAtTheLimit) {
    Scheduler s;
    // Each run queues the next one a second later, so this scheduler cannot become idle.
    std::function<void()> forever = [&] { s.scheduleOnce(nullptr, 1.0, forever); };
    forever();
    EXPECT_FALSE(s.runUntilIdle(5.0));
    Scheduler t;
    t.scheduleOnce(nullptr, 0.7, [] {});
    EXPECT_TRUE(t.runUntilIdle(5.0));
    EXPECT_LE(t.now(), 0.7 + t.frameInterval());

    // A frame interval of zero or less still moves the clock: both calls end.
    for (double interval : {0.0, -0.5}) {
        Scheduler u;
        u.setFrameInterval(interval);
        u.scheduleOnce(nullptr, 0.0002, [] {});
        u.advance(0.0001);
        EXPECT_EQ(u.nowMicros(), 100);
        EXPECT_TRUE(u.runUntilIdle(1.0));
    }
}
