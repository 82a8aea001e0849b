/*
 * Sends simulated touches, typing and time steps through the fixture's driver and then reads back
 * the state of a button, a page view and a text field. Each test starts from an empty scene,
 * attaches its widgets to it and registers callbacks that write to local variables, so what fired
 * can be compared with what was expected. Those callbacks hold references to the locals and must
 * not run after the test body ends.
 */
#include "EngineTestEnv.h"
#include "LayoutLoader.h"
#include "TextField.h"

#include <string>

using namespace engine;
using namespace engine::ui;

using WidgetTest = EngineTestEnv;

namespace {
std::string typeName(TouchEventType t) {
    switch (t) {
    case TouchEventType::Began:
        return "began";
    case TouchEventType::Moved:
        return "moved";
    case TouchEventType::Ended:
        return "ended";
    case TouchEventType::Canceled:
        return "canceled";
    }
    return "?";
}
} // namespace

TEST_F(WidgetTest, ButtonEndsOnlyWhenReleasedOnItAndADisabledOneLetsTheTouchThrough) {
    Scene* scene = runEmptyScene();
    auto root = LayoutLoader::load("SampleLayer.json");
    scene->addChild(root);
    auto* ok = findWidget<Button>(root.get(), "btn_ok");
    std::string log;
    ok->addTouchEventListener(
        [&](Widget* w, TouchEventType t) { log += w->getName() + "." + typeName(t) + " "; });
    auto below = TouchListener::create();
    // The comma expression logs the call and then returns true to claim the touch. "below " is
    // missing from the first two logs because the button takes those touches first.
    below->onTouchBegan = [&](Touch*, Event*) { return log += "below ", true; };
    scene->addTouchListener(below);

    const Rect box = ok->getWorldBoundingBox();
    const Vec2 centre{box.midX(), box.midY()};
    EXPECT_TRUE(m_driver->tapWidget("btn_ok"));
    EXPECT_EQ(log, "btn_ok.began btn_ok.ended ");

    log.clear();
    m_driver->touchDown(centre);
    EXPECT_TRUE(ok->isHighlighted());
    // 300 units up lies outside the button, so the highlight drops during the move and the release
    // there reports canceled instead of ended.
    m_driver->touchMove({centre.x, centre.y + 300});
    EXPECT_FALSE(ok->isHighlighted());
    m_driver->touchUp({centre.x, centre.y + 300});
    EXPECT_EQ(log, "btn_ok.began btn_ok.moved btn_ok.canceled ");

    log.clear();
    // Disabled and hidden are tried one after the other with the same raw tap. Each tap must reach
    // the listener underneath once, which gives "below below ".
    ok->setEnabled(false);
    m_driver->tap(centre);
    ok->setEnabled(true);
    ok->setVisible(false);
    m_driver->tap(centre);
    EXPECT_EQ(log, "below below ");
    EXPECT_FALSE(m_driver->tapWidget("btn_ok")) << "a hidden widget cannot be tapped by name";
}

namespace {
// The guide's shape: full-screen pages that take touches; a tap turns to the next page.
struct Guide {
    // Borrowed pointer: the scene keeps the view alive once buildGuide has returned.
    PageView* view = nullptr;
    std::vector<int> turns;
    int closed = 0;
};

// The callbacks keep a reference to g, so it must outlive every touch sent to the pages.
void buildGuide(Scene* scene, int pages, Guide& g) {
    auto view = PageView::create();
    view->setContentSize({720, 1280});
    g.view = view.get();
    for (int i = 0; i < pages; ++i) {
        auto page = Layout::create();
        page->setName("page" + std::to_string(i + 1));
        page->setTouchEnabled(true);
        page->addTouchEventListener([&g](Widget*, TouchEventType t) {
            if (t != TouchEventType::Ended) {
                return;
            }
            // The index is read at tap time, not taken from the page that was built. With three
            // pages, 0 and 1 scroll on, while 2 counts as closing.
            int i = g.view->getCurrentPageIndex();
            if (i < static_cast<int>(g.view->getPageCount()) - 1) {
                g.view->scrollToPage(i + 1);
            } else {
                ++g.closed;
            }
        });
        view->addPage(page);
    }
    view->addEventListener([&g](PageView* v) { g.turns.push_back(v->getCurrentPageIndex()); });
    scene->addChild(view);
}
} // namespace

TEST_F(WidgetTest, PageViewTurnsByTapAndBySwipeWithItsEvent) {
    Scene* scene = runEmptyScene();
    Guide guide;
    buildGuide(scene, 3, guide);

    m_driver->tap({360, 640});
    // The index changes as soon as the turn starts; the offset reaches -720, one page width, only
    // after the scroll time has passed.
    EXPECT_EQ(guide.view->getCurrentPageIndex(), 1);
    m_driver->advance(PageView::kScrollSeconds);
    EXPECT_EQ(guide.view->getScrollOffset(), -720);

    m_driver->swipe({600, 640}, {300, 640}); // left, more than a sixth of the width
    EXPECT_EQ(guide.view->getCurrentPageIndex(), 2);
    EXPECT_EQ(guide.closed, 0) << "a swipe is not a tap on the page";
    m_driver->advance(PageView::kScrollSeconds);
    EXPECT_EQ(guide.view->getScrollOffset(), -1440);

    // A sixth of 720 is 120: this drag of 100 falls short, while the 300 of the earlier swipe was
    // enough.
    m_driver->swipe({300, 640}, {400, 640}); // too short: springs back
    m_driver->advance(PageView::kScrollSeconds);
    EXPECT_EQ(guide.view->getCurrentPageIndex(), 2);
    EXPECT_EQ(guide.view->getScrollOffset(), -1440);

    m_driver->swipe({300, 640}, {100, 640}); // past the last page: stays
    m_driver->swipe({100, 640}, {650, 640}); // right: back one
    EXPECT_EQ(guide.view->getCurrentPageIndex(), 1);
    m_driver->advance(PageView::kScrollSeconds);
    m_driver->tap({360, 640});
    m_driver->advance(PageView::kScrollSeconds);
    m_driver->tap({360, 640});
    EXPECT_EQ(guide.closed, 1);
    // Tap, swipe, swipe back, tap. The short swipe and the one past the end add no entry, so the
    // event fires only when the page changes.
    EXPECT_EQ(guide.turns, (std::vector<int>{1, 2, 1, 2}));
}

TEST_F(WidgetTest, TextFieldRefusesThroughItsHookAndShowsItsPlaceholder) {
    constexpr size_t kMaxBytes = 30;
    Scene* scene = runEmptyScene();
    auto field = TextField::create("your name", "", 30);
    field->setContentSize({400, 60});
    scene->addChild(field);
    int refused = 0;
    // Asked before the text goes in; false drops the whole piece. Sizes are bytes: 6 + 24 = 30
    // fits, 30 + 1 does not.
    field->setInsertHook([&](const std::string& current, const std::string& inserted) {
        bool fits = current.size() + inserted.size() <= kMaxBytes;
        refused += fits ? 0 : 1;
        return fits;
    });
    EXPECT_EQ(field->getLabel()->getString(), "your name");

    m_driver->typeText("ignored: nobody has the keyboard");
    EXPECT_EQ(field->getString(), "");
    field->attachWithIME();
    EXPECT_TRUE(field->isAttached());
    m_driver->typeText("玩家");                     // 6 bytes
    m_driver->typeText("abcdefghijklmnopqrstuvwx"); // 24 more: exactly 30
    m_driver->typeText("y");                        // one too many
    EXPECT_EQ(field->getString(), "玩家abcdefghijklmnopqrstuvwx");
    // The text typed before attaching is 32 bytes and would have been refused too, so a count of 1
    // also shows that the hook was not asked then.
    EXPECT_EQ(refused, 1);
    for (int i = 0; i < 24; ++i) {
        field->deleteBackward();
    }
    field->deleteBackward(); // a whole Chinese character, not one byte of it
    EXPECT_EQ(field->getString(), "玩");
    field->deleteBackward();
    // One deletion more than there are characters: on an empty field it does nothing.
    field->deleteBackward();
    EXPECT_EQ(field->getString(), "");
    EXPECT_EQ(field->getLabel()->getString(), "your name");
    field->detachWithIME();
    EXPECT_FALSE(field->isAttached());
}
