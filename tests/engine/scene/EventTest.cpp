/*
 * Follows touches and keys from the driver to the listeners on nodes, and checks who hears them,
 * in which order and for how long. Touches are offered in drawing order from the top down; a
 * listener that claims one owns it until it ends or is cancelled, and a swallowing owner keeps it
 * from those below. Keys go to the running scene unless a text field takes them, and a release
 * follows its press. Listeners write to a shared log, so the expected strings fix the order of
 * delivery as well as the receivers. The last test lets handlers remove the nodes they belong to.
 */
#include "Director.h"
#include "EngineTestEnv.h"
#include "TextField.h"

#include <functional>
#include <string>

using namespace engine;

using EventTest = EngineTestEnv;

namespace {
// Builds a listener that logs each phase of a touch under a name. The value of claims is what
// onTouchBegan returns, and so decides whether the later phases arrive. The name is captured by
// copy because the lambdas outlive this call, while the log is captured by reference and belongs
// to the caller.
std::shared_ptr<TouchListener> recorder(std::string& log, const std::string& name, bool claims,
                                        bool swallows) {
    auto l = TouchListener::create();
    l->setSwallowTouches(swallows);
    l->onTouchBegan = [&log, name, claims](Touch*, Event*) {
        log += name + ".began ";
        return claims;
    };
    l->onTouchMoved = [&log, name](Touch*, Event*) { log += name + ".moved "; };
    l->onTouchEnded = [&log, name](Touch*, Event*) { log += name + ".ended "; };
    l->onTouchCancelled = [&log, name](Touch*, Event*) { log += name + ".cancelled "; };
    return l;
}
} // namespace

// A touch passes below the overlay in three ways: the overlay claims without swallowing, declines,
// or is hidden. Swallowing takes effect with a claim: in the third case the overlay has it set but
// declines, and the board still gets the touch.
TEST_F(EventTest, TopmostFirstAndASwallowingOwnerHidesTheTouchFromTheBoard) {
    struct Case {
        const char* name;
        bool overlayShown, overlayClaims, overlaySwallows;
        const char* expected;
    };
    const Case cases[] = {
        {"swallowing overlay", true, true, true, "overlay.began overlay.ended "},
        {"overlay that lets it through", true, true, false,
         "overlay.began board.began overlay.ended board.ended "},
        {"overlay that declines", true, false, true, "overlay.began board.began board.ended "},
        {"hidden overlay", false, true, true, "board.began board.ended "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture prepares the director once for the whole test, so each case resets it to
        // start without the scene of the case before.
        Director::getInstance()->reset();
        Scene* scene = runEmptyScene();
        std::string log;
        auto board = Layer::create();
        auto overlay = Layer::create();
        // Registered after the overlay, drawn below it: drawing order decides, not registration.
        scene->addChild(overlay, 100);
        scene->addChild(board, 0);
        overlay->addTouchListener(recorder(log, "overlay", c.overlayClaims, c.overlaySwallows));
        board->addTouchListener(recorder(log, "board", true, false));
        overlay->setVisible(c.overlayShown);
        m_driver->tap({360, 640});
        EXPECT_EQ(log, c.expected);
    }
}

TEST_F(EventTest, TheOwnerOfATouchGetsItsMovesAndItsEndWhereverItGoes) {
    Scene* scene = runEmptyScene();
    std::string log;
    auto small = Node::create();
    small->setContentSize({10, 10});
    scene->addChild(small);
    auto l = recorder(log, "n", true, true);
    // Replaces the recorder's handler with one that claims by position. The node covers 10 x 10
    // units at the origin, so (50, 50) is declined and (5, 5) is claimed.
    l->onTouchBegan = [&](Touch* t, Event*) {
        bool inside = small->getWorldBoundingBox().containsPoint(t->getLocation());
        log += inside ? "n.began " : "n.declined ";
        return inside;
    };
    small->addTouchListener(l);
    m_driver->touchDown({50, 50});
    m_driver->touchMove({60, 60});
    m_driver->touchUp({60, 60});
    m_driver->touchDown({5, 5});
    m_driver->touchMove({500, 500});
    m_driver->touchUp({600, 600});
    // The declined touch yields no move or end, even though it was moved and lifted. The claimed
    // one keeps reporting far outside the node, at (500, 500) and (600, 600).
    EXPECT_EQ(log, "n.declined n.began n.moved n.ended ");

    log.clear();
    m_driver->touchDown({5, 5});
    Director::getInstance()->replaceScene(Scene::create()); // the scene goes away mid-touch
    m_driver->touchUp({5, 5});
    // The owner is told of the cancellation in place of an end, and the later lift adds nothing.
    EXPECT_EQ(log, "n.began n.cancelled ");
}

TEST_F(EventTest, AnInvertedClippingHoleLetsTouchesThroughOnlyWhereTheHoleIs) {
    Scene* scene = runEmptyScene();
    std::string log;
    auto board = Layer::create();
    scene->addChild(board);
    board->addTouchListener(recorder(log, "board", true, false));
    // Spans x from 100 to 400 and y from 200 to 500. The lower bounds belong to the hole and the
    // upper ones do not, which is why the corner (100, 200) reaches the board and (250, 500) does
    // not.
    const Rect hole{100, 200, 300, 300};
    auto clip = ClippingNode::create(hole, true);
    auto dim = LayerColor::create({0, 0, 0, 150});
    clip->addChild(dim);
    scene->addChild(clip, 100);
    // This listener sits on a child of the clipping node, so the stencil applies to it: in the
    // hole it is not offered the touch, and elsewhere it claims and swallows it.
    dim->addTouchListener(recorder(log, "overlay", true, true));

    const std::pair<Vec2, const char*> cases[] = {
        {{250, 350}, "board.began board.ended "},     // in the hole
        {{100, 200}, "board.began board.ended "},     // its lower left corner belongs to it
        {{99, 350}, "overlay.began overlay.ended "},  // just left of it
        {{250, 500}, "overlay.began overlay.ended "}, // its top edge does not
        {{700, 1200}, "overlay.began overlay.ended "},
    };
    for (const auto& [at, expected] : cases) {
        log.clear();
        m_driver->tap(at);
        EXPECT_EQ(log, expected) << "at " << at.x << "," << at.y;
    }

    // The clipping node's own listener is not below its stencil: it is offered touches in the hole
    // too, as an overlay that must catch every touch on the board needs.
    clip->addTouchListener(recorder(log, "clip", true, true));
    log.clear();
    m_driver->tap({250, 350});
    // The clip's listener swallows, so the board, which got this very touch in the loop above, now
    // hears nothing.
    EXPECT_EQ(log, "clip.began clip.ended ");

    // The drawing follows the same rectangle: a white layer shows around the hole, not in it.
    clip->removeAllChildren();
    auto white = LayerColor::create({255, 255, 255, 255});
    clip->addChild(white);
    m_backend->render();
    // Black is what is left where nothing is drawn: the board is a plain layer and the white one
    // is cut out here.
    EXPECT_EQ(m_backend->pixelAt({250, 350}), (Color4B{0, 0, 0, 255}));
    EXPECT_EQ(m_backend->pixelAt({99, 350}), (Color4B{255, 255, 255, 255}));
    EXPECT_EQ(m_backend->pixelAt({250, 501}), (Color4B{255, 255, 255, 255}));
}

// The covered scene has a listener as well; its name missing from the log shows that a push takes
// the keys away from it.
TEST_F(EventTest, KeysReachTheRunningSceneOnlyAndBackspaceEditsAnAttachedField) {
    Director* d = Director::getInstance();
    Scene* below = runEmptyScene();
    std::string log;
    auto listen = [&log](Node* n, const std::string& name) {
        auto k = KeyListener::create();
        k->onKeyPressed = [&log, name](KeyCode key, Event*) {
            log += name + (key == KeyCode::Escape      ? ".esc "
                           : key == KeyCode::Backspace ? ".back "
                                                       : ".other ");
        };
        n->addKeyListener(k);
    };
    listen(below, "below");
    auto top = Scene::create();
    listen(top.get(), "top");
    d->pushScene(top);
    m_driver->pressKey(KeyCode::Escape);
    m_driver->pressKey(KeyCode::Backspace);
    m_driver->pressKey(KeyCode::Enter);
    EXPECT_EQ(log, "top.esc top.back top.other ");

    log.clear();
    auto field = ui::TextField::create("", "", 30);
    top->addChild(field);
    field->setString("ab");
    field->attachWithIME();
    m_driver->pressKey(KeyCode::Backspace);
    EXPECT_EQ(field->getString(), "a");
    // The attached field uses up the Backspace, so the scene's listener must not hear it. After
    // detaching, the same key reaches the listener and leaves the text as it is.
    EXPECT_EQ(log, "");
    field->detachWithIME();
    m_driver->pressKey(KeyCode::Backspace);
    EXPECT_EQ(field->getString(), "a");
    EXPECT_EQ(log, "top.back ");
}

TEST_F(EventTest, AKeysReleaseGoesOnlyToTheListenersThatHeardItsPress) {
    Director* d = Director::getInstance();
    std::string log;
    // Logs both edges; a stopping listener may run an action on the press.
    auto listen = [&log](Node* n, const std::string& name, bool stops, std::function<void()> onPress = {}) {
        auto k = KeyListener::create();
        k->onKeyPressed = [&log, name, stops, onPress](KeyCode, Event* e) {
            log += name + ".down ";
            if (stops) {
                e->stopPropagation();
            }
            if (onPress) {
                onPress();
            }
        };
        k->onKeyReleased = [&log, name, stops](KeyCode, Event* e) {
            log += name + ".up ";
            if (stops) {
                e->stopPropagation();
            }
        };
        n->addKeyListener(k);
    };
    Scene* screen = runEmptyScene();
    listen(screen, "screen", false);
    auto dialog = Node::create();
    // The handler gets a raw pointer, because a shared one kept in the dialog's own listener would
    // keep the dialog alive.
    Node* raw = dialog.get();
    listen(raw, "dialog", true, [raw] { raw->removeFromParent(); });
    screen->addChild(dialog, 10);
    dialog.reset();

    m_driver->keyDown(KeyCode::Escape); // the dialog takes the press and closes
    m_driver->frame();
    m_driver->keyUp(KeyCode::Escape);
    // The dialog is gone before the release, and the screen never heard the press, which the
    // dialog had stopped. So neither logs an "up".
    EXPECT_EQ(log, "dialog.down ");
    log.clear();
    m_driver->pressKey(KeyCode::Escape);
    m_driver->keyUp(KeyCode::Escape); // a release with no press
    // The extra release adds nothing: pressKey had already delivered the one that belonged to the
    // press.
    EXPECT_EQ(log, "screen.down screen.up ");

    // The press changes the screen: the new screen does not hear the release.
    log.clear();
    auto next = Scene::create();
    listen(next.get(), "next", false);
    // A second listener on the same node. The first does not stop the key, so both log the press
    // before the scene is replaced.
    listen(screen, "leaver", true, [d, next] { d->replaceScene(next); });
    m_driver->keyDown(KeyCode::Backspace);
    m_driver->frame();
    m_driver->keyUp(KeyCode::Backspace);
    EXPECT_EQ(log, "screen.down leaver.down ");

    // A Backspace taken by a text field is not a press of anyone's.
    log.clear();
    auto field = ui::TextField::create("", "", 30);
    next->addChild(field);
    field->setString("ab");
    field->attachWithIME();
    m_driver->keyDown(KeyCode::Backspace);
    // Detaching between the two edges is the point: the field no longer stands in the way of the
    // release, yet no listener may get it, as none heard the press.
    field->detachWithIME();
    m_driver->keyUp(KeyCode::Backspace);
    EXPECT_EQ(field->getString(), "a");
    EXPECT_EQ(log, "");
}

// Runs the removal from three places: the start of a touch, its end, and a key press. The button
// fills the screen and the dialog lies above the scene's own listener, so a dialog that stayed
// behind would show up in the final log.
TEST_F(EventTest, AHandlerMayRemoveTheDialogItBelongsTo) {
    enum class When { Began, Ended, Key };
    for (When when : {When::Began, When::Ended, When::Key}) {
        SCOPED_TRACE(static_cast<int>(when));
        Director::getInstance()->reset();
        Scene* scene = runEmptyScene();
        std::string log;
        scene->addTouchListener(recorder(log, "board", true, false));
        auto dialog = LayerColor::create({10, 10, 10, 160});
        auto button = Node::create();
        button->setContentSize({720, 1280});
        dialog->addChild(button);
        Node* raw = dialog.get();
        auto close = recorder(log, "button", true, true);
        close->onTouchBegan = [&log, raw, when](Touch*, Event*) {
            log += "button.began ";
            if (when == When::Began) {
                raw->removeFromParent();
            }
            return true;
        };
        close->onTouchEnded = [&log, raw, when](Touch*, Event*) {
            log += "button.ended ";
            if (when == When::Ended) {
                raw->removeFromParent();
            }
        };
        button->addTouchListener(close);
        auto back = KeyListener::create();
        back->onKeyPressed = [raw, when](KeyCode, Event*) {
            if (when == When::Key) {
                raw->removeFromParent();
            }
        };
        button->addKeyListener(back);
        scene->addChild(dialog, 999);
        // With the test's own references dropped, the scene holds the dialog and the removal can
        // destroy it. The handlers capture raw and not dialog for the same reason: close and back
        // live to the end of the loop body and would otherwise keep it alive.
        std::weak_ptr<Node> watch = dialog;
        dialog.reset();
        button.reset();

        if (when == When::Key) {
            m_driver->pressKey(KeyCode::Escape);
        } else {
            m_driver->tap({360, 640});
        }
        m_driver->frame();
        EXPECT_TRUE(watch.expired());
        log.clear();
        m_driver->tap({360, 640});
        m_driver->pressKey(KeyCode::Escape);
        // The board gets the tap with no button entry before it, and Escape adds nothing, so both
        // listeners of the dialog are out of use.
        EXPECT_EQ(log, "board.began board.ended ");
    }
}
