// An editable text label: attached, it has the (on-screen or desktop) keyboard and typed text is
// inserted through an insert hook that may refuse it; empty, it shows its placeholder.
#pragma once
#include "Director.h"
#include "Widget.h"

#include <functional>
#include <memory>
#include <string>

namespace engine::ui {

class TextField : public Widget, public TextInputTarget {
public:
    // Answers false to refuse the insertion (the text stays as it was).
    using InsertHook = std::function<bool(const std::string& current, const std::string& inserted)>;

    TextField();
    ~TextField() override;
    static std::shared_ptr<TextField> create(const std::string& placeholder, const std::string& fontName,
                                             float fontSize);

    virtual void setString(const std::string& text);
    [[nodiscard]] const std::string& getString() const { return m_text; }
    void setPlaceHolder(const std::string& text);
    void setTextColor(Color3B c);
    void setPlaceHolderColor(Color3B c);
    void setInsertHook(InsertHook hook) { m_hook = std::move(hook); }
    [[nodiscard]] Label* getLabel() const { return m_label.get(); }
    void setContentSize(Size s) override;

    // The keyboard.
    bool attachWithIME();
    bool detachWithIME();
    [[nodiscard]] bool isAttached() const;

    void insertText(const std::string& utf8) override;
    // Removes the last character (a whole UTF-8 sequence).
    void deleteBackward() override;

private:
    void refresh();
    std::shared_ptr<Label> m_label;
    std::string m_text;
    std::string m_placeholder;
    Color3B m_textColor{255, 255, 255};
    Color3B m_placeholderColor{160, 160, 160};
    InsertHook m_hook;
};

} // namespace engine::ui
