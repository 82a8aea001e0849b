/*
 * Sets up an editable label in a panel and keeps a blinking picture at the end of its text. Text
 * passes through one setter, which checks the byte length, lets the base class store the text and
 * then moves the cursor to the label's new right edge.
 */
#include "TextFieldTTFWithCursor.h"

#include "Action.h"
#include "LangDict.h"
#include "TanvoliCommon.h"

std::shared_ptr<TextFieldTTFWithCursor> TextFieldTTFWithCursor::createTestFieldTTFWithCursor(
    const std::string& text, const std::string& placeholder, float fontSize, engine::Node* panel,
    const std::string& cursorPicture, engine::Color3B cursorColor) {
    auto field = std::make_shared<TextFieldTTFWithCursor>();
    field->getLabel()->setFontName("");
    field->getLabel()->setFontSize(fontSize);
    field->setPlaceHolder(placeholder);
    field->m_panel = panel;
    if (panel != nullptr) {
        engine::Size s = panel->getContentSize();
        field->setAnchorPoint({0.5f, 0.5f});
        field->setPosition(s.width / 2, s.height / 2);
        field->setContentSize(s);
        panel->addChild(field);
        auto cursor = engine::Sprite::create(cursorPicture);
        cursor->setColor(cursorColor);
        // An empty starting text never reaches placeCursor, so the cursor needs this first
        // position.
        cursor->setPosition(s.width / 2, s.height / 2);
        field->m_cursor = cursor.get();
        panel->addChild(cursor, kCursorZ);
        cursor->runAction(engine::RepeatForever::create(engine::Sequence::create(
            engine::FadeOut::create(kBlinkHalfSeconds), engine::FadeIn::create(kBlinkHalfSeconds))));
    }
    // The starting text meets the same limit: one that is too long shows the toast and leaves the
    // field empty.
    if (!text.empty()) {
        field->setString(text);
    }
    return field;
}

void TextFieldTTFWithCursor::setString(const std::string& text) {
    // size() counts bytes, not characters: ten three-byte characters make 30 and pass, an eleventh
    // makes 33 and is refused, leaving the earlier text in place.
    if (text.size() > kMaxLength) {
        tanvoli::common::showToast(Ln_Rank_MaxNewName);
        return;
    }
    // The base class goes first because placeCursor measures the label with its new text.
    engine::ui::TextField::setString(text);
    placeCursor();
}

void TextFieldTTFWithCursor::placeCursor() {
    if (m_cursor == nullptr || m_panel == nullptr) {
        return;
    }
    // The label is centred in the field; its right edge and middle, in the panel's coordinates.
    engine::Label* label = getLabel();
    engine::Rect box = label->getWorldBoundingBox();
    engine::Vec2 right = m_panel->convertToNodeSpace({box.maxX(), box.midY()});
    if (getString().empty()) {
        right.x = m_panel->getContentSize().width / 2; // the empty field shows no text
    }
    // A right edge at 200 puts the cursor's position at 202.
    m_cursor->setPosition(right.x + kCursorGap, right.y);
}
