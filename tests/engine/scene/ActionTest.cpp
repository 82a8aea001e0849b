/*
 * Runs actions and timers on nodes with the Director's scheduler as a virtual clock, and checks
 * positions, counts and callback order at exact times. The tests move that clock with runTo, which
 * takes an absolute time, so the order of calls matters: an action counts from where the clock
 * stands when it is started. Some tests also give up their own reference to a node, to see that
 * its actions and timers end with it, or carry on when it just changes parent.
 */
#include "Action.h"
#include "Director.h"
#include "EngineTestEnv.h"

#include <functional>
#include <string>

using namespace engine;

using ActionTest = EngineTestEnv;

namespace {
Scheduler& virtualClock() {
    return Director::getInstance()->getScheduler();
}
// Frames of the frame interval, the last one landing exactly at t.
void runTo(double t) {
    // advance takes a span, so the time already gone is taken off: with the clock at 0.18,
    // runTo(0.28) advances 0.1 s. t is expected not to lie behind the clock.
    virtualClock().advance(t - virtualClock().now());
}
} // namespace

TEST_F(ActionTest, EachKindLandsExactlyAtItsDurationWhateverTheFrameLength) {
    struct Case {
        const char* name;
        // A maker instead of a ready action, because a case runs once per frame length and needs a
        // fresh action each time.
        std::function<ActionPtr()> make;
        double seconds;
        std::function<bool(const Node&)> atEnd;
    };
    const Case cases[] = {
        {"move to",
         [] {
             return MoveTo::create(0.36, {100, 200});
         },
         0.36, [](const Node& n) { return n.getPosition() == Vec2(100, 200); }},
        {"fall: move by then move to",
         [] {
             return Sequence::create(MoveBy::create(0.1, {0, 30}), MoveTo::create(0.1, {5, 5}));
         },
         0.2, [](const Node& n) { return n.getPosition() == Vec2(5, 5); }},
        {"scale to", [] { return ScaleTo::create(0.15, 1.5f); }, 0.15,
         [](const Node& n) { return n.getScaleX() == 1.5f && n.getScaleY() == 1.5f; }},
        {"fade out", [] { return FadeOut::create(0.5); }, 0.5,
         [](const Node& n) { return n.getOpacity() == 0; }},
        {"repeat 3 x (scale up, down)",
         [] {
             return Repeat::create(Sequence::create(ScaleTo::create(0.5, 1.2f), ScaleTo::create(0.5, 1.0f)),
                                   3);
         },
         3.0, [](const Node& n) { return n.getScaleX() == 1.0f; }},
    };
    // 0.007 s divides none of the durations, so the run up to the end cannot consist of whole
    // frames alone.
    for (double frame : {1.0 / 60, 0.007, 0.05}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at frames of " + std::to_string(frame));
            // Back to zero, so that c.seconds can serve as an absolute time; the clock is shared
            // between the rounds.
            virtualClock().reset();
            virtualClock().setFrameInterval(frame);
            auto node = Node::create();
            node->setPosition(0, 1300);
            node->runAction(c.make());
            // One microsecond before the end the action must still be running; at the end itself
            // it must be gone from the node.
            runTo(c.seconds - 1e-6);
            EXPECT_EQ(node->getNumberOfRunningActions(), 1u);
            runTo(c.seconds);
            EXPECT_EQ(node->getNumberOfRunningActions(), 0u);
            EXPECT_TRUE(c.atEnd(*node));
        }
    }
}

TEST_F(ActionTest, SequenceAndRepeatCallAtExactTimesAndTimeCarriesOver) {
    auto node = Node::create();
    std::string seen;
    node->runAction(Sequence::create(DelayTime::create(0.1), CallFunc::create([&] { seen += "a"; }),
                                     MoveBy::create(0.2, {10, 0}), CallFunc::create([&] { seen += "b"; })));
    auto pulse = node->runAction(
        Repeat::create(Sequence::create(DelayTime::create(0.25), CallFunc::create([&] { seen += "c"; })), 3));
    ASSERT_NE(pulse, nullptr);
    // a comes at 0.1 and b at 0.1 + 0.2 = 0.3; c comes at 0.25, 0.5 and 0.75 and then no more, as
    // its three rounds are used up.
    const std::pair<double, const char*> expected[] = {
        {0.099999, ""}, {0.1, "a"},    {0.249999, "a"}, {0.25, "ac"},   {0.299999, "ac"},
        {0.3, "acb"},   {0.5, "acbc"}, {0.75, "acbcc"}, {5.0, "acbcc"},
    };
    for (const auto& [t, text] : expected) {
        runTo(t);
        EXPECT_EQ(seen, text) << "at " << t;
    }
    EXPECT_EQ(node->getPosition(), Vec2(10, 0));

    // One long frame runs every step that falls in it, in order.
    auto other = Node::create();
    std::string order;
    other->runAction(Sequence::create(CallFunc::create([&] { order += "1"; }), DelayTime::create(0.01),
                                      CallFunc::create([&] { order += "2"; }), MoveTo::create(0.02, {7, 7}),
                                      CallFunc::create([&] { order += "3"; })));
    virtualClock().tick(1.0);
    EXPECT_EQ(order, "123");
    EXPECT_EQ(other->getPosition(), Vec2(7, 7));
}

TEST_F(ActionTest, WhatACallFunctionStartsCountsFromTheMomentItRan) {
    for (double frame : {1.0 / 60, 0.007, 0.05}) {
        SCOPED_TRACE("frames of " + std::to_string(frame));
        virtualClock().reset();
        virtualClock().setFrameInterval(frame);
        auto tile = Node::create();
        Node* raw = tile.get();
        double landed = -1, timer = -1;
        // A banner leaves at 0.1 s; then the board's tiles fall for 0.36 s and a 0.21 s pause runs.
        tile->runAction(Sequence::create(DelayTime::create(0.1), CallFunc::create([&, raw] {
                                             // With frames of 0.007 s, the frame that passes 0.1 s
                                             // would end at 0.105 s. Counted from there the move
                                             // would land at 0.465 s; counted from the call's own
                                             // time it lands at 0.1 + 0.36 = 0.46 s, and the timer
                                             // fires at 0.1 + 0.21 = 0.31 s.
                                             raw->runAction(Sequence::create(
                                                 MoveTo::create(0.36, {5, 5}),
                                                 CallFunc::create([&] { landed = virtualClock().now(); })));
                                             raw->scheduleOnce([&] { timer = virtualClock().now(); }, 0.21);
                                         })));
        runTo(0.459999);
        EXPECT_NE(tile->getPosition(), Vec2(5, 5));
        runTo(0.46);
        EXPECT_EQ(tile->getPosition(), Vec2(5, 5));
        EXPECT_NEAR(landed, 0.46, 1e-9);
        EXPECT_NEAR(timer, 0.31, 1e-9);
    }
}

TEST_F(ActionTest, RepeatForeverRunsUntilStopped) {
    auto node = Node::create();
    int beats = 0;
    node->runAction(
        RepeatForever::create(Sequence::create(DelayTime::create(0.5), CallFunc::create([&] { ++beats; }))));
    // A beat each 0.5 s makes 20 in 10 s, the one due at exactly 10.0 included.
    runTo(10.0);
    EXPECT_EQ(beats, 20);
    node->stopAllActions();
    runTo(20.0);
    EXPECT_EQ(beats, 20);
}

TEST_F(ActionTest, StopByTagRedirectsAMovingNodeInsteadOfMovingItTwice) {
    constexpr int kMoveTag = 9;
    auto tile = Node::create();
    tile->setPosition(100, 1300);
    auto drop = MoveTo::create(0.36, {100, 100});
    drop->setTag(kMoveTag);
    tile->runAction(std::move(drop));
    auto pulse = ScaleTo::create(1.0, 2.0f); // untagged: must keep running
    tile->runAction(std::move(pulse));
    // Half of the 0.36 s has gone, so y is halfway from 1300 to 100, at 700.
    runTo(0.18);
    EXPECT_EQ(tile->getPosition(), Vec2(100, 700));

    // Without this, both moves would set the position, and the first, due to end at 0.36 s, could
    // pull the tile back to (100, 100).
    tile->stopActionByTag(kMoveTag);
    auto redirect = MoveTo::create(0.1, {300, 300});
    redirect->setTag(kMoveTag);
    tile->runAction(std::move(redirect));
    EXPECT_NE(tile->getActionByTag(kMoveTag), nullptr);
    runTo(0.28);
    EXPECT_EQ(tile->getPosition(), Vec2(300, 300));
    runTo(1.0);
    EXPECT_EQ(tile->getPosition(), Vec2(300, 300)) << "the first move came back";
    EXPECT_EQ(tile->getScaleX(), 2.0f);
    EXPECT_EQ(tile->getActionByTag(kMoveTag), nullptr);
}

TEST_F(ActionTest, AnActionMayStopItselfOrRemoveItsNode) {
    Scene* scene = runEmptyScene();
    auto node = Node::create();
    scene->addChild(node);
    bool after = false;
    // The first call stops the very sequence that is running it, so the step after it must not
    // follow.
    node->runAction(Sequence::create(CallFunc::create([&] { node->stopAllActions(); }),
                                     CallFunc::create([&] { after = true; })));
    runTo(0.1);
    EXPECT_FALSE(after) << "a stopped sequence went on";

    std::weak_ptr<Node> watch = node;
    int ranAfterRemoval = 0;
    node->runAction(Sequence::create(DelayTime::create(0.2), RemoveSelf::create(),
                                     CallFunc::create([&] { ++ranAfterRemoval; })));
    // Leaves the scene as the node's owner, so RemoveSelf at 0.1 + 0.2 = 0.3 s should free it; the
    // weak pointer tells whether it did.
    node.reset();
    runTo(0.31);
    EXPECT_TRUE(watch.expired()) << "a removed node outlived its frame";
    EXPECT_EQ(scene->getChildrenCount(), 0u);
    EXPECT_EQ(ranAfterRemoval, 0) << "actions of a removed node kept running";
}

TEST_F(ActionTest, NodeTimersEndWithTheNode) {
    auto node = Node::create();
    int once = 0, repeats = 0;
    node->scheduleOnce([&] { ++once; }, 0.5);
    node->schedule([&] { ++repeats; }, 0.1);
    // Repeats fall at 0.1, 0.2 and 0.3 s; the single timer, due at 0.5 s, is still waiting when
    // the node goes.
    runTo(0.35);
    EXPECT_EQ(repeats, 3);
    node.reset();
    runTo(2.0);
    EXPECT_EQ(once, 0);
    EXPECT_EQ(repeats, 3);
}

TEST_F(ActionTest, ReparentingKeepsActionsTimersAndListeners) {
    Scene* scene = runEmptyScene();
    auto panel = Layer::create();
    auto zone = Layer::create();
    scene->addChild(panel);
    scene->addChild(zone, 5);
    auto stars = Node::create();
    stars->setContentSize({100, 100});
    panel->addChild(stars);
    int ticks = 0, touches = 0;
    stars->schedule([&] { ++ticks; }, 0.1);
    stars->runAction(MoveTo::create(0.5, {50, 0}));
    auto l = TouchListener::create();
    l->onTouchBegan = [&](Touch*, Event*) { return ++touches, true; };
    stars->addTouchListener(l);
    Node* raw = stars.get();
    stars.reset(); // only the tree owns it now

    // The panel holds the last reference here. The move must hand it over without letting the node
    // die on the way, or its timer, action and listener would go too.
    raw->reparent(zone.get(), 200);
    raw->reparent(raw, 0); // refused: it cannot contain itself
    runTo(0.5);
    EXPECT_EQ(raw->getParent(), zone.get());
    EXPECT_EQ(raw->getLocalZOrder(), 200);
    EXPECT_EQ(raw->getPosition(), Vec2(50, 0));
    EXPECT_EQ(ticks, 5);
    m_driver->tap({60, 10});
    EXPECT_EQ(touches, 1);
    EXPECT_EQ(panel->getChildrenCount(), 0u);
}
