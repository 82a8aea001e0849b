/*
 * Keeps the typed text and the placeholder as separate strings and shows one of them in a single
 * centred child label. Setters store their value and then call refresh(), which picks string and
 * colour again from whether the text is empty. Keyboard focus is held by the Director, so
 * isAttached() compares its current target with this field and no local flag can go stale.
 */
#include "TextField.h"

namespace engine::ui {

TextField::TextField() {
    m_label = Label::create("", "", 24);
    addChild(m_label);
}

TextField::~TextField() {
    // The Director was handed a raw this, so it must be told before the object goes.
    Director::getInstance()->detachTextInput(this);
}

std::shared_ptr<TextField> TextField::create(const std::string& placeholder, const std::string& fontName,
                                             float fontSize) {
    auto f = std::make_shared<TextField>();
    f->m_label->setFontName(fontName);
    f->m_label->setFontSize(fontSize);
    f->setPlaceHolder(placeholder);
    return f;
}

void TextField::setString(const std::string& text) {
    m_text = text;
    refresh();
}

void TextField::setPlaceHolder(const std::string& text) {
    m_placeholder = text;
    refresh();
}

void TextField::setTextColor(Color3B c) {
    m_textColor = c;
    refresh();
}

void TextField::setPlaceHolderColor(Color3B c) {
    m_placeholderColor = c;
    refresh();
}

void TextField::setContentSize(Size s) {
    Widget::setContentSize(s);
    refresh();
}

void TextField::refresh() {
    const bool empty = m_text.empty();
    m_label->setString(empty ? m_placeholder : m_text);
    m_label->setColor(empty ? m_placeholderColor : m_textColor);
    Size s = getContentSize();
    m_label->setPosition(s.width / 2, s.height / 2);
}

bool TextField::attachWithIME() {
    Director::getInstance()->attachTextInput(this);
    return true;
}

bool TextField::detachWithIME() {
    Director::getInstance()->detachTextInput(this);
    return true;
}

bool TextField::isAttached() const {
    return Director::getInstance()->textInputTarget() == this;
}

void TextField::insertText(const std::string& utf8) {
    // Empty input returns before the hook is asked; the hook sees the text as it was before the
    // insertion.
    if (utf8.empty() || (m_hook && !m_hook(m_text, utf8))) {
        return;
    }
    setString(m_text + utf8);
}

void TextField::deleteBackward() {
    if (m_text.empty()) {
        return;
    }
    // For "a" followed by the bytes C3 A9, end starts at 2, steps back over A9 and stops at 1,
    // leaving "a".
    size_t end = m_text.size() - 1;
    while (end > 0 && (static_cast<unsigned char>(m_text[end]) & 0xC0) == 0x80) {
        --end; // continuation bytes belong to the character that starts before them
    }
    setString(m_text.substr(0, end));
}

} // namespace engine::ui
