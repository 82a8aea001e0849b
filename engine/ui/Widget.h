// Widgets of the screens: touchable nodes with began / moved / ended / cancelled events, an
// enabled and a bright state, and a hit test; a layout panel with an optional background
// picture; buttons, images, texts, digit texts and a horizontal page view. Screens load them
// from layout files (LayoutLoader.h) and find them by name.
#pragma once
#include "Director.h"
#include "Events.h"
#include "Node.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace engine::ui {

enum class TouchEventType { Began, Moved, Ended, Canceled };

class Widget : public Node {
public:
    using TouchCallback = std::function<void(Widget* sender, TouchEventType type)>;

    Widget();
    ~Widget() override;
    static std::shared_ptr<Widget> create() { return std::make_shared<Widget>(); }

    // A touch-enabled widget claims touches that begin on it (and swallows them by default).
    void setTouchEnabled(bool enabled);
    [[nodiscard]] bool isTouchEnabled() const { return m_touchEnabled; }
    void setSwallowTouches(bool swallow);
    // A disabled widget lets touches through and (for buttons) shows its disabled picture.
    virtual void setEnabled(bool enabled) { m_enabled = enabled; }
    [[nodiscard]] bool isEnabled() const { return m_enabled; }
    virtual void setBright(bool bright) { m_bright = bright; }
    [[nodiscard]] bool isBright() const { return m_bright; }
    [[nodiscard]] bool isHighlighted() const { return m_highlighted; }
    void addTouchEventListener(TouchCallback cb) { m_callback = std::move(cb); }
    // Ended is sent when the touch is released on the widget, Canceled when elsewhere.
    [[nodiscard]] virtual bool hitTest(Vec2 world) const;

    // An ancestor may take over a touch that began on one of its children (a page view being
    // swiped); the child then gets Canceled.
    virtual bool interceptChildTouch(TouchEventType type, Widget* child, const Touch& touch);

protected:
    virtual void onPressStateChanged() {}
    virtual bool onTouchBegan(const Touch& touch);
    virtual void onTouchMoved(const Touch& touch);
    virtual void onTouchEnded(const Touch& touch);
    virtual void onTouchCancelled(const Touch& touch);
    void send(TouchEventType type);
    void setHighlighted(bool h);

private:
    bool offerToAncestors(TouchEventType type, const Touch& touch);
    Widget* m_takenBy = nullptr; // the ancestor that took over the current touch
    bool m_touchEnabled = false;
    bool m_swallow = true;
    bool m_enabled = true;
    bool m_bright = true;
    bool m_highlighted = false;
    Vec2 m_beganAt;
    Vec2 m_endedAt;
    TouchCallback m_callback;
    std::shared_ptr<TouchListener> m_listener;
};

// A panel; its background picture (if any) is stretched over its size.
class Layout : public Widget {
public:
    Layout();
    static std::shared_ptr<Layout> create() { return std::make_shared<Layout>(); }
    void setBackGroundImage(const std::string& picture);
    [[nodiscard]] const std::string& getBackGroundImageName() const { return m_backgroundName; }
    void setBackGroundColor(Color3B color, uint8_t opacity = 255);
    void setClippingEnabled(bool clip) { m_clip = clip; }
    bool clipRect(Rect& worldRect, bool& inverted) const override;

protected:
    void draw(DrawList& out, const Affine& world, float opacity) override;

private:
    std::string m_backgroundName;
    std::shared_ptr<Image> m_background;
    bool m_hasColor = false;
    Color4B m_bgColor;
    bool m_clip = false;
};

// Pictures for a state left empty fall back to the normal one. Its size follows the normal
// picture unless a size was set.
class Button : public Widget {
public:
    Button();
    static std::shared_ptr<Button> create(const std::string& normal = "", const std::string& pressed = "",
                                          const std::string& disabled = "");
    void loadTextures(const std::string& normal, const std::string& pressed, const std::string& disabled);
    void loadTextureNormal(const std::string& name);
    void loadTexturePressed(const std::string& name);
    void loadTextureDisabled(const std::string& name);
    void setTitleText(const std::string& text);
    [[nodiscard]] std::string getTitleText() const;
    void setTitleFontSize(float size);
    void setTitleColor(Color3B color);
    void setContentSize(Size s) override;
    [[nodiscard]] const std::string& getNormalTextureName() const { return m_normalName; }

protected:
    void draw(DrawList& out, const Affine& world, float opacity) override;

private:
    void fitToPicture();
    std::string m_normalName;
    std::shared_ptr<Image> m_normal;
    std::shared_ptr<Image> m_pressed;
    std::shared_ptr<Image> m_disabled;
    std::shared_ptr<Label> m_title;
    bool m_sizeSet = false;
};

class ImageView : public Widget {
public:
    ImageView();
    static std::shared_ptr<ImageView> create(const std::string& picture = "");
    void loadTexture(const std::string& picture);
    [[nodiscard]] const std::string& getTextureName() const { return m_name; }
    void setContentSize(Size s) override;

protected:
    void draw(DrawList& out, const Affine& world, float opacity) override;

private:
    std::string m_name;
    std::shared_ptr<Image> m_image;
    bool m_sizeSet = false;
};

enum class TextHAlignment { Left, Center, Right };

// Text in the system font; its size follows the text unless a size was set (the text is then
// placed in it by the alignment, centred vertically).
class Text : public Widget {
public:
    Text();
    static std::shared_ptr<Text> create(const std::string& text = "", const std::string& fontName = "",
                                        float fontSize = 24);
    void setString(const std::string& text);
    [[nodiscard]] const std::string& getString() const { return m_label->getString(); }
    void setFontSize(float size);
    [[nodiscard]] float getFontSize() const { return m_label->getFontSize(); }
    void setFontName(const std::string& name) { m_label->setFontName(name); }
    void setTextColor(Color3B c) { m_label->setColor(c); }
    void setTextHorizontalAlignment(TextHAlignment a);
    void setContentSize(Size s) override;
    [[nodiscard]] Label* getLabel() const { return m_label.get(); }

private:
    void layoutLabel();
    std::shared_ptr<Label> m_label;
    TextHAlignment m_align = TextHAlignment::Center;
    bool m_sizeSet = false;
};

// Digits (or other characters) from a glyph strip picture.
class DigitText : public Widget {
public:
    DigitText();
    static std::shared_ptr<DigitText> create(const std::string& text, const std::string& picture,
                                             int glyphWidth, int glyphHeight, char firstChar);
    void setProperty(const std::string& text, const std::string& picture, int glyphWidth, int glyphHeight,
                     char firstChar);
    void setString(const std::string& text);
    [[nodiscard]] const std::string& getString() const;

private:
    std::shared_ptr<DigitStrip> m_strip;
};

// Pages side by side, one shown at a time. Pages turn by scrollToPage or by a swipe of more
// than a sixth of the width (a shorter drag springs back); a touch that moves less than a few
// units stays a tap for the page. The page-turn event comes each time the current index changes.
class PageView : public Widget {
public:
    static constexpr double kScrollSeconds = 0.3;
    static constexpr float kDragStart = 10.0f;
    static constexpr float kTurnFraction = 1.0f / 6.0f;

    PageView();
    static std::shared_ptr<PageView> create() { return std::make_shared<PageView>(); }
    void addPage(std::shared_ptr<Layout> page);
    void removeAllPages();
    [[nodiscard]] const std::vector<Layout*>& getPages() const { return m_pages; }
    [[nodiscard]] size_t getPageCount() const { return m_pages.size(); }
    [[nodiscard]] int getCurrentPageIndex() const { return m_current; }
    // Animated; an index out of range is clamped.
    void scrollToPage(int index);
    void setCurrentPageIndex(int index);
    void addEventListener(std::function<void(PageView*)> onTurn) { m_onTurn = std::move(onTurn); }
    void setContentSize(Size s) override;
    bool interceptChildTouch(TouchEventType type, Widget* child, const Touch& touch) override;
    bool clipRect(Rect& worldRect, bool& inverted) const override;
    // Where the pages stand now (x of the first page's left edge).
    [[nodiscard]] float getScrollOffset() const { return m_container->getPositionX(); }

protected:
    bool onTouchBegan(const Touch& touch) override;
    void onTouchMoved(const Touch& touch) override;
    void onTouchEnded(const Touch& touch) override;
    void onTouchCancelled(const Touch& touch) override;

private:
    void placePages();
    void setIndex(int index);
    void release(Vec2 at);
    [[nodiscard]] float pageX(int index) const;
    // The nearest page index (there is at least one page).
    [[nodiscard]] int clampPage(int index) const;
    std::shared_ptr<Node> m_container;
    std::vector<Layout*> m_pages;
    int m_current = 0;
    bool m_dragging = false;
    Vec2 m_dragFrom;
    std::function<void(PageView*)> m_onTurn;
};

// The first widget of that name anywhere under root, or nullptr.
template <class T = Widget> [[nodiscard]] T* findWidget(const Node* root, const std::string& name) {
    return root != nullptr ? dynamic_cast<T*>(root->findByName(name)) : nullptr;
}

} // namespace engine::ui
