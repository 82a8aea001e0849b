// Touch and key wiring the screens and their dialogs share: a release callback on a widget,
// the Back key, and a modal layer that keeps touches and Back from the screen below.
#pragma once
#include "Events.h"
#include "Node.h"
#include "Widget.h"

#include <functional>

// Escape on the desktop, the phone's Back key (reported as Escape), or Backspace.
[[nodiscard]] bool isBackKey(engine::KeyCode key);

// Calls fn when a touch on the widget ends on it; a missing widget is passed over.
void onRelease(engine::ui::Widget* widget, std::function<void()> fn);

// Every touch that no child of the node takes ends at the node: nothing under it hears it.
void swallowTouches(engine::Node& node);

// Every screen and dialog acts on Back when it goes down; the engine hands the key's release
// only to whoever heard the press, so a press taken here reaches no other screen or overlay.

// Calls fn when Back is pressed while the node is on screen; the press goes no further.
void onBackPressed(engine::Node& node, std::function<void()> fn);

// A modal node's Back: onBack runs on the press, which goes no further while the node is up.
void holdBackKey(engine::Node& node, std::function<void()> onBack);
