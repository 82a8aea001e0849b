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

// Calls fn when Back is released while the node is on screen.
void onBackReleased(engine::Node& node, std::function<void()> fn);

// A modal node's Back: the press goes no further, and the release goes no further whenever
// onBack (called on the release) returns true, whether the screen below acts on the press or
// on the release.
void holdBackKey(engine::Node& node, std::function<bool()> onBack);
