/*
 * Turns raw touch and key events into plain callbacks for screens and dialogs. Each helper
 * attaches a listener to the node or widget it is given, and that listener owns the callback, so
 * whatever the callback captures must live as long as the listener can fire.
 */
#include "ScreenInput.h"

bool isBackKey(engine::KeyCode key) {
    return key == engine::KeyCode::Escape || key == engine::KeyCode::Backspace;
}

void onRelease(engine::ui::Widget* widget, std::function<void()> fn) {
    if (widget == nullptr) {
        return;
    }
    widget->addTouchEventListener([fn = std::move(fn)](engine::ui::Widget*, engine::ui::TouchEventType type) {
        if (type == engine::ui::TouchEventType::Ended) {
            fn();
        }
    });
}

void swallowTouches(engine::Node& node) {
    auto swallow = engine::TouchListener::create();
    swallow->setSwallowTouches(true);
    // Answering true claims the touch; the swallow flag then keeps it from listeners below.
    swallow->onTouchBegan = [](engine::Touch*, engine::Event*) { return true; };
    node.addTouchListener(swallow);
}

void onBackPressed(engine::Node& node, std::function<void()> fn) {
    auto keys = engine::KeyListener::create();
    keys->onKeyPressed = [fn = std::move(fn)](engine::KeyCode key, engine::Event* event) {
        if (isBackKey(key)) {
            // Stopped before fn runs, because fn may take the node off the screen.
            event->stopPropagation();
            fn();
        }
    };
    node.addKeyListener(keys);
}

void holdBackKey(engine::Node& node, std::function<void()> onBack) {
    auto keys = engine::KeyListener::create();
    keys->onKeyPressed = [onBack = std::move(onBack)](engine::KeyCode key, engine::Event* event) {
        if (isBackKey(key)) {
            event->stopPropagation();
            onBack();
        }
    };
    node.addKeyListener(keys);
}
