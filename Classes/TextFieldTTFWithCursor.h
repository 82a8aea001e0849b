// The rename dialog's input field: an editable label with the keyboard, a blinking cursor
// picture just right of the text, and a byte limit whose excess is refused with a toast.
#pragma once
#include "Node.h"
#include "TextField.h"

#include <memory>
#include <string>

class TextFieldTTFWithCursor : public engine::ui::TextField {
public:
    static constexpr size_t kMaxLength = 30; // bytes
    static constexpr int kCursorZ = 10;
    static constexpr double kBlinkHalfSeconds = 0.5;
    static constexpr float kCursorGap = 2;

    // The field is added to `panel` (centred, as large as it); the cursor picture, tinted with
    // cursorColor, is added to the panel too. A null panel gives a field without a cursor.
    static std::shared_ptr<TextFieldTTFWithCursor>
    createTestFieldTTFWithCursor(const std::string& text, const std::string& placeholder, float fontSize,
                                 engine::Node* panel, const std::string& cursorPicture,
                                 engine::Color3B cursorColor);

    // A text longer than kMaxLength bytes is refused (toast); otherwise it is shown and the
    // cursor follows its right edge.
    void setString(const std::string& text) override;

    [[nodiscard]] engine::Sprite* cursor() const { return m_cursor; }

private:
    void placeCursor();

    engine::Node* m_panel = nullptr;
    engine::Sprite* m_cursor = nullptr; // owned by the panel
};
