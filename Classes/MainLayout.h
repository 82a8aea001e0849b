// Small helpers of the play screen's layout file "MainLayer.json": find a widget by name (a
// missing one is logged and answered null), and set text, visibility and offsets on widgets that
// may be missing.
#pragma once
#include "Log.h"
#include "Widget.h"

#include <string>

namespace mainlayout {

inline constexpr const char* kFile = "MainLayer.json";

template <class T = engine::ui::Widget> T* widget(const engine::Node* root, const char* name) {
    T* found = engine::ui::findWidget<T>(root, name);
    if (found == nullptr) {
        logPrint("%s: widget '%s' missing", kFile, name);
    }
    return found;
}

inline void setText(engine::ui::Text* text, const std::string& value) {
    if (text != nullptr) {
        text->setString(value);
    }
}

inline void setShown(engine::Node* node, bool shown) {
    if (node != nullptr) {
        node->setVisible(shown);
    }
}

inline void moveBy(engine::Node* node, float dx, float dy) {
    if (node != nullptr) {
        node->setPosition(node->getPositionX() + dx, node->getPositionY() + dy);
    }
}

} // namespace mainlayout
