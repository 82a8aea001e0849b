/*
 * Checks that the director keeps a stack of scenes, switches between them at once or through a
 * timed fade, and holds an overlay above them. The scenes append their hook calls to a string
 * owned by the test, so one comparison proves both which hooks ran and in what order. Time moves
 * when a test advances the driver, which lets it stop at an exact moment within a fade. What is
 * shown is judged by the pixel at the centre of the 720 x 1280 screen or by the draw list, and
 * input by counters in the listeners.
 */
#include "Director.h"
#include "EngineTestEnv.h"

#include <string>

using namespace engine;

using DirectorTest = EngineTestEnv;

namespace {
// A scene that logs its hooks and keeps some state of its own.
class LoggingScene : public Scene {
public:
    LoggingScene(std::string name, std::string& log) : m_name(std::move(name)), m_log(log) {}
    // The hooks call the base class first, so an entry appears in the log after the engine's own
    // part of that hook has run.
    void onEnter() override {
        Scene::onEnter();
        m_log += m_name + ".enter ";
    }
    void onEnterTransitionDidFinish() override {
        Scene::onEnterTransitionDidFinish();
        m_log += m_name + ".shown ";
    }
    void onExitTransitionDidStart() override {
        Scene::onExitTransitionDidStart();
        m_log += m_name + ".leaving ";
    }
    void onExit() override {
        Scene::onExit();
        m_log += m_name + ".exit ";
    }
    int state = 0;

private:
    std::string m_name;
    std::string& m_log;
};

// The colour layer lets a pixel tell which scene is on the screen. Scenes of one test share the
// log by reference, which puts their hooks into a single sequence.
std::shared_ptr<LoggingScene> coloured(const std::string& name, std::string& log, Color4B c) {
    auto s = std::make_shared<LoggingScene>(name, log);
    s->addChild(LayerColor::create(c));
    return s;
}
} // namespace

TEST_F(DirectorTest, PushAndPopKeepTheSceneBelowAndReplaceDestroysTheOldOne) {
    Director* d = Director::getInstance();
    std::string log;
    auto play = coloured("play", log, {255, 0, 0, 255});
    d->runWithScene(play);
    auto tile = Node::create();
    tile->setPosition(10, 20);
    play->addChild(tile);
    play->state = 3; // paused, say
    tile->runAction(MoveTo::create(1.0, {110, 20}));
    // Half of the one-second move is done here, with the tile at x = 60. The remaining 50 units
    // have to be covered while another scene lies on top.
    m_driver->advance(0.5);

    // Without a duration the switch is immediate: the next render already shows the new colour,
    // with no time advanced.
    d->pushScene(coloured("rank", log, {0, 0, 255, 255}));
    EXPECT_EQ(d->getSceneCount(), 2u);
    m_backend->render();
    EXPECT_EQ(m_backend->pixelAt({360, 640}), (Color4B{0, 0, 255, 255}));
    EXPECT_FALSE(play->isRunning());
    m_driver->advance(1.0);
    d->popScene();
    EXPECT_EQ(d->getRunningScene(), play.get());
    EXPECT_EQ(play->state, 3);
    // The colour layer and the tile: covering the scene must not cost it any children.
    EXPECT_EQ(play->getChildrenCount(), 2u);
    EXPECT_EQ(tile->getPosition(), Vec2(110, 20)) << "actions of the scene below go on while it is covered";
    EXPECT_EQ(log, "play.enter play.shown play.leaving play.exit rank.enter rank.shown "
                   "rank.leaving rank.exit play.enter play.shown ");

    d->popScene(); // nothing below: ignored
    EXPECT_EQ(d->getRunningScene(), play.get());
    EXPECT_TRUE(logContains("popScene"));

    // The test gives up its own reference, or the scene could not expire however well the director
    // let go of it. A frame runs before the check, so the release need not happen inside
    // replaceScene itself.
    std::weak_ptr<Scene> old = play;
    play.reset();
    d->replaceScene(coloured("start", log, {0, 255, 0, 255}));
    m_driver->frame();
    EXPECT_TRUE(old.expired());
    EXPECT_EQ(d->getSceneCount(), 1u);
}

// The first half of the fade darkens the old scene and the second half brightens the new one. At
// 0.25 s half the light is left, so red 200 shows as 100; at 0.75 s green is back at 100 on its
// way to 200.
TEST_F(DirectorTest, FadeOfOneSecondSwitchesAtHalfTimeThroughBlack) {
    Director* d = Director::getInstance();
    std::string log;
    d->runWithScene(coloured("start", log, {200, 0, 0, 255}));
    log.clear();
    auto play = coloured("play", log, {0, 200, 0, 255});
    d->replaceScene(play, 1.0);
    EXPECT_TRUE(d->isInTransition());
    // The old scene hears at once that it is leaving, but its exit waits for the switch at half
    // time.
    EXPECT_EQ(log, "start.leaving ");

    struct Step {
        double at;
        const char* running;
        Color4B pixel;
    };
    const Step steps[] = {
        {0.25, "start", {100, 0, 0, 255}}, {0.499999, "start", {0, 0, 0, 255}}, {0.5, "play", {0, 0, 0, 255}},
        {0.75, "play", {0, 100, 0, 255}},  {1.0, "play", {0, 200, 0, 255}},
    };
    Scheduler& s = d->getScheduler();
    for (const Step& st : steps) {
        // The table holds absolute times while advance takes a difference: after 0.25, the step to
        // 0.499999 advances by 0.249999. This needs a clock that stands at 0 when the fade starts.
        m_driver->advance(st.at - s.now());
        SCOPED_TRACE(st.at);
        // Comparing two truth values covers both halves: for a "start" row the running scene must
        // not be the new one.
        EXPECT_EQ(d->getRunningScene() == play.get(), std::string(st.running) == "play");
        Color4B p = m_backend->pixelAt({360, 640});
        // The tolerance of 2 absorbs rounding in the blending.
        EXPECT_NEAR(p.r, st.pixel.r, 2);
        EXPECT_NEAR(p.g, st.pixel.g, 2);
        EXPECT_NEAR(p.b, st.pixel.b, 2);
    }
    EXPECT_FALSE(d->isInTransition());
    EXPECT_EQ(log, "start.leaving start.exit play.enter play.shown ");
}

TEST_F(DirectorTest, NoTouchesOrKeysDuringAFadeAndAChangeDuringAFadeCompletesTheFirst) {
    Director* d = Director::getInstance();
    std::string log;
    d->runWithScene(coloured("a", log, {1, 1, 1, 255}));
    auto b = coloured("b", log, {2, 2, 2, 255});
    int touches = 0, keys = 0;
    auto touch = TouchListener::create();
    touch->onTouchBegan = [&](Touch*, Event*) { return ++touches, true; };
    b->addTouchListener(touch);
    auto key = KeyListener::create();
    key->onKeyPressed = [&](KeyCode, Event*) { ++keys; };
    b->addKeyListener(key);
    d->pushScene(b, 1.0);
    // Past half time, so b is already the running scene and would hear the input if the fade did
    // not hold it back.
    m_driver->advance(0.75);
    EXPECT_FALSE(m_driver->tap({10, 10}));
    m_driver->pressKey(KeyCode::Escape);
    EXPECT_EQ(touches + keys, 0);
    m_driver->advance(0.25);
    EXPECT_TRUE(m_driver->tap({10, 10}));
    m_driver->pressKey(KeyCode::Escape);
    EXPECT_EQ(touches + keys, 2);

    log.clear();
    d->popScene(1.0);
    m_driver->advance(0.2);
    d->replaceScene(coloured("c", log, {3, 3, 3, 255}), 1.0); // the pop completes first
    // At 0.2 s the pop had not reached its switch, so the second change forces b's exit and a's
    // entry first. There is no entry from c, as its own fade has just begun.
    EXPECT_EQ(log, "b.leaving b.exit a.enter a.shown a.leaving ");
    EXPECT_EQ(d->getSceneCount(), 1u);
}

TEST_F(DirectorTest, OverlayIsDrawnLastAskedFirstAndOutlivesSceneChanges) {
    Director* d = Director::getInstance();
    std::string log;
    d->runWithScene(coloured("a", log, {1, 1, 1, 255}));
    int sceneTouches = 0, sceneKeys = 0, overlayKeys = 0;
    auto sceneTouch = TouchListener::create();
    sceneTouch->onTouchBegan = [&](Touch*, Event*) { return ++sceneTouches, true; };
    d->getRunningScene()->addTouchListener(sceneTouch);
    auto sceneKey = KeyListener::create();
    sceneKey->onKeyPressed = [&](KeyCode, Event*) { ++sceneKeys; };
    d->getRunningScene()->addKeyListener(sceneKey);

    // A panel over the left half that swallows its touches and stops Escape.
    auto overlay = Node::create();
    auto panel = LayerColor::create({9, 9, 9, 255}, 360, 1280);
    overlay->addChild(panel);
    int overlayTouches = 0;
    auto touch = TouchListener::create();
    touch->setSwallowTouches(true);
    // The listener is offered touches outside the panel too, so it has to decline those at x = 360
    // and beyond itself; returning false passes them on to the scene.
    touch->onTouchBegan = [&](Touch* t, Event*) {
        if (t->getLocation().x >= 360) {
            return false;
        }
        return ++overlayTouches, true;
    };
    panel->addTouchListener(touch);
    auto key = KeyListener::create();
    key->onKeyPressed = [&](KeyCode k, Event* e) {
        if (k == KeyCode::Escape) {
            ++overlayKeys;
            e->stopPropagation();
        }
    };
    panel->addKeyListener(key);
    d->setOverlay(overlay);

    EXPECT_TRUE(m_driver->tap({100, 100}));
    EXPECT_TRUE(m_driver->tap({500, 100}));
    m_driver->pressKey(KeyCode::Escape);
    m_driver->pressKey(KeyCode::Enter);
    // Of two taps and two keys, the overlay takes the left tap and Escape, and the scene gets the
    // right tap and Enter.
    EXPECT_EQ(overlayTouches, 1);
    EXPECT_EQ(sceneTouches, 1);
    EXPECT_EQ(overlayKeys, 1);
    EXPECT_EQ(sceneKeys, 1);

    // Drawn after the scene and after a fade's darkening; still there and touchable mid-fade.
    d->replaceScene(coloured("b", log, {2, 2, 2, 255}), 1.0);
    m_driver->advance(0.25);
    DrawList list;
    d->buildDrawList(list);
    ASSERT_FALSE(list.commands().empty());
    // The panel's own colour value, unscaled, in the last command: the fade has not darkened it.
    EXPECT_EQ(list.commands().back().color.r, 9);
    EXPECT_TRUE(m_driver->tap({100, 100}));
    EXPECT_EQ(overlayTouches, 2);
    m_driver->advance(1.0);
    EXPECT_EQ(d->getOverlay(), overlay.get());

    d->pushScene(coloured("c", log, {3, 3, 3, 255}));
    std::vector<Scene*> stack = d->getSceneStack();
    ASSERT_EQ(stack.size(), 2u);
    // The stack is listed from the top, so the running scene comes first.
    EXPECT_EQ(stack[0], d->getRunningScene());

    d->setOverlay(nullptr);
    // Scene c has no touch listener, so with the overlay gone nothing claims the tap.
    EXPECT_FALSE(m_driver->tap({100, 100}));
    EXPECT_EQ(overlayTouches, 2);
}
