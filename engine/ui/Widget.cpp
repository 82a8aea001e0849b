/*
 * Turns touches into widget callbacks and draws the basic controls. A touch enters through the
 * listener at onTouchBegan(), and each move a plain widget gets is first offered up its parent
 * chain; an ancestor that accepts is kept in m_takenBy and receives the rest of that touch.
 * PageView relies on this to turn a press on one of its children into a page drag. Controls with a
 * picture or text take their size from it until setContentSize() is called on them, which sets
 * m_sizeSet and fixes the size from then on.
 */
#include "Widget.h"

#include "Action.h"
#include "Log.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace engine::ui {

namespace {
// Tags the page-scrolling action so that a new scroll, a jump or a drag can stop the one still
// running.
constexpr int kScrollTag = 0x5C011;

// A widget that clips its children to its own rectangle.
bool clipToBox(const Node& n, Rect& worldRect, bool& inverted) {
    worldRect = n.getWorldBoundingBox();
    inverted = false;
    return true;
}

} // namespace

Widget::Widget() {
    setAnchorPoint({0.5f, 0.5f});
}

Widget::~Widget() = default;

void Widget::setTouchEnabled(bool enabled) {
    m_touchEnabled = enabled;
    // The listener is created on the first enable and afterwards only switched on and off, so
    // repeated calls do not register a second one.
    if (enabled && !m_listener) {
        m_listener = TouchListener::create();
        m_listener->setSwallowTouches(m_swallow);
        m_listener->onTouchBegan = [this](Touch* t, Event*) { return onTouchBegan(*t); };
        // The rest of a touch goes to the ancestor that took it over, if one did; its end also
        // ends the takeover.
        auto owner = [this] { return m_takenBy != nullptr ? m_takenBy : this; };
        auto lastOwner = [this] {
            // The takeover is cleared before the handler runs, so a callback fired from it already
            // finds m_takenBy null.
            Widget* taker = std::exchange(m_takenBy, nullptr);
            return taker != nullptr ? taker : this;
        };
        m_listener->onTouchMoved = [owner](Touch* t, Event*) { owner()->onTouchMoved(*t); };
        m_listener->onTouchEnded = [lastOwner](Touch* t, Event*) { lastOwner()->onTouchEnded(*t); };
        m_listener->onTouchCancelled = [lastOwner](Touch* t, Event*) { lastOwner()->onTouchCancelled(*t); };
        addTouchListener(m_listener);
    }
    if (m_listener) {
        m_listener->setEnabled(enabled);
    }
}

void Widget::setSwallowTouches(bool swallow) {
    m_swallow = swallow;
    if (m_listener) {
        m_listener->setSwallowTouches(swallow);
    }
}

bool Widget::hitTest(Vec2 world) const {
    return getWorldBoundingBox().containsPoint(world);
}

bool Widget::interceptChildTouch(TouchEventType, Widget*, const Touch&) {
    return false;
}

bool Widget::offerToAncestors(TouchEventType type, const Touch& touch) {
    // Goes from the nearest ancestor outwards, skipping nodes that are not widgets. The first to
    // accept ends the walk, so of two nested page views the inner one gets the drag.
    for (Node* p = getParent(); p != nullptr; p = p->getParent()) {
        if (auto* w = dynamic_cast<Widget*>(p); w != nullptr && w->interceptChildTouch(type, this, touch)) {
            m_takenBy = w;
            return true;
        }
    }
    return false;
}

void Widget::send(TouchEventType type) {
    if (m_callback) {
        m_callback(this, type);
    }
}

void Widget::setHighlighted(bool h) {
    // Moves call this repeatedly with the same value; the check keeps onPressStateChanged() to
    // real changes.
    if (h != m_highlighted) {
        m_highlighted = h;
        onPressStateChanged();
    }
}

bool Widget::onTouchBegan(const Touch& touch) {
    if (!m_enabled || !m_touchEnabled || !hitTest(touch.location)) {
        return false;
    }
    m_takenBy = nullptr;
    m_beganAt = touch.location;
    // PageView notes the starting point in this call. Without it, the first move would be measured
    // from where an earlier drag began.
    offerToAncestors(TouchEventType::Began, touch);
    m_takenBy = nullptr; // an ancestor only watches the beginning
    setHighlighted(true);
    send(TouchEventType::Began);
    return true;
}

void Widget::onTouchMoved(const Touch& touch) {
    // On takeover the widget's own callback gets Canceled as its last event for this touch,
    // because later moves and the end go to the ancestor.
    if (offerToAncestors(TouchEventType::Moved, touch)) {
        setHighlighted(false);
        send(TouchEventType::Canceled);
        return;
    }
    // Sliding off the widget drops the pressed look and sliding back restores it, while the touch
    // stays with the widget throughout.
    setHighlighted(hitTest(touch.location));
    send(TouchEventType::Moved);
}

void Widget::onTouchEnded(const Touch& touch) {
    m_endedAt = touch.location;
    // Where the finger lifts decides the result: inside the box it counts as Ended, outside as
    // Canceled. The end point and the highlight are updated before the callback, so it sees the
    // final state.
    bool inside = hitTest(touch.location);
    setHighlighted(false);
    send(inside ? TouchEventType::Ended : TouchEventType::Canceled);
}

void Widget::onTouchCancelled(const Touch& touch) {
    m_endedAt = touch.location;
    setHighlighted(false);
    send(TouchEventType::Canceled);
}

Layout::Layout() {
    setAnchorPoint({0, 0});
}

void Layout::setBackGroundImage(const std::string& picture) {
    m_backgroundName = picture;
    m_background = TextureCache::getInstance()->addImage(picture);
}

void Layout::setBackGroundColor(Color3B color, uint8_t opacity) {
    m_hasColor = true;
    m_bgColor = {color.r, color.g, color.b, opacity};
}

bool Layout::clipRect(Rect& worldRect, bool& inverted) const {
    // With clipping off, clipToBox() is not run and both output arguments keep their old values.
    return m_clip && clipToBox(*this, worldRect, inverted);
}

void Layout::draw(DrawList& out, const Affine& world, float opacity) {
    Size s = getContentSize();
    Rect dest = world.applyRect({0, 0, s.width, s.height});
    if (m_hasColor) {
        DrawCommand c;
        c.kind = DrawCommand::Kind::FillRect;
        c.dest = dest;
        c.color = m_bgColor;
        // The fill's own alpha and the inherited opacity multiply: alpha 128 at opacity 0.5 passes
        // about 0.25 to alphaOf(). getColor() tints only the picture, not this fill.
        c.color.a = alphaOf(opacity * static_cast<float>(m_bgColor.a) / 255.0f);
        out.add(std::move(c));
    }
    if (m_background) {
        out.add(pictureCommand(m_background, dest, getColor(), opacity));
    }
}

Button::Button() {
    m_title = Label::create("", "", 24);
    addChild(m_title, 1);
    setTouchEnabled(true);
}

std::shared_ptr<Button> Button::create(const std::string& normal, const std::string& pressed,
                                       const std::string& disabled) {
    auto b = std::make_shared<Button>();
    b->loadTextures(normal, pressed, disabled);
    return b;
}

void Button::loadTextures(const std::string& normal, const std::string& pressed,
                          const std::string& disabled) {
    loadTextureNormal(normal);
    loadTexturePressed(pressed);
    loadTextureDisabled(disabled);
}

void Button::loadTextureNormal(const std::string& name) {
    m_normalName = name;
    m_normal = TextureCache::getInstance()->addImage(name);
    fitToPicture();
}

void Button::loadTexturePressed(const std::string& name) {
    m_pressed = TextureCache::getInstance()->addImage(name);
}

void Button::loadTextureDisabled(const std::string& name) {
    m_disabled = TextureCache::getInstance()->addImage(name);
}

void Button::fitToPicture() {
    // The base setter is named explicitly because Button's override would set m_sizeSet, and later
    // pictures could no longer resize the button. The title is centred again in either case.
    if (!m_sizeSet && m_normal) {
        Widget::setContentSize(sizeOf(m_normal.get()));
    }
    Size s = getContentSize();
    m_title->setPosition(s.width / 2, s.height / 2);
}

void Button::setContentSize(Size s) {
    // Must be set before fitToPicture(), which would otherwise put the picture's size back over s.
    m_sizeSet = true;
    Widget::setContentSize(s);
    fitToPicture();
}

void Button::setTitleText(const std::string& text) {
    m_title->setString(text);
}

std::string Button::getTitleText() const {
    return m_title->getString();
}

void Button::setTitleFontSize(float size) {
    m_title->setFontSize(size);
}

void Button::setTitleColor(Color3B color) {
    m_title->setColor(color);
}

void Button::draw(DrawList& out, const Affine& world, float opacity) {
    // A disabled or dimmed button uses the disabled picture if it has one, else the normal one,
    // and does not show the pressed picture even while highlighted. If the chosen picture is null,
    // nothing is drawn for the background.
    const std::shared_ptr<Image>* pic = &m_normal;
    if (!isEnabled() || !isBright()) {
        if (m_disabled) {
            pic = &m_disabled;
        }
    } else if (isHighlighted() && m_pressed) {
        pic = &m_pressed;
    }
    if (*pic) {
        Size s = getContentSize();
        out.add(pictureCommand(*pic, world.applyRect({0, 0, s.width, s.height}), getColor(), opacity));
    }
}

ImageView::ImageView() = default;

std::shared_ptr<ImageView> ImageView::create(const std::string& picture) {
    auto v = std::make_shared<ImageView>();
    v->loadTexture(picture);
    return v;
}

void ImageView::loadTexture(const std::string& picture) {
    m_name = picture;
    m_image = TextureCache::getInstance()->addImage(picture);
    // A picture that did not load leaves the previous size in place.
    if (!m_sizeSet && m_image) {
        Widget::setContentSize(sizeOf(m_image.get()));
    }
}

void ImageView::setContentSize(Size s) {
    m_sizeSet = true;
    Widget::setContentSize(s);
}

void ImageView::draw(DrawList& out, const Affine& world, float opacity) {
    if (m_image) {
        Size s = getContentSize();
        out.add(pictureCommand(m_image, world.applyRect({0, 0, s.width, s.height}), getColor(), opacity));
    }
}

Text::Text() {
    m_label = Label::create("", "", 24);
    addChild(m_label);
}

std::shared_ptr<Text> Text::create(const std::string& text, const std::string& fontName, float fontSize) {
    auto t = std::make_shared<Text>();
    // The font goes straight to the label and setString() comes last, so its one layout pass
    // measures the text in the final font.
    t->m_label->setFontName(fontName);
    t->m_label->setFontSize(fontSize);
    t->setString(text);
    return t;
}

void Text::setString(const std::string& text) {
    m_label->setString(text);
    layoutLabel();
}

void Text::setFontSize(float size) {
    m_label->setFontSize(size);
    layoutLabel();
}

void Text::setTextHorizontalAlignment(TextHAlignment a) {
    m_align = a;
    layoutLabel();
}

void Text::setContentSize(Size s) {
    m_sizeSet = true;
    Widget::setContentSize(s);
    layoutLabel();
}

void Text::layoutLabel() {
    Size ls = m_label->getContentSize();
    // Calling Text's own setContentSize() here would set m_sizeSet and stop the widget from
    // following later text.
    if (!m_sizeSet) {
        Widget::setContentSize(ls);
    }
    Size s = getContentSize();
    // The label's anchor and its place across the widget are the same fraction of the width.
    const float f = m_align == TextHAlignment::Left ? 0.0f : m_align == TextHAlignment::Right ? 1.0f : 0.5f;
    // In a widget 200 wide, Right gives f = 1 and puts the label's right edge at x = 200; the
    // centred case gives 0.5 and puts its middle at 100.
    m_label->setAnchorPoint({f, 0.5f});
    m_label->setPosition(s.width * f, s.height / 2);
}

DigitText::DigitText() = default;

std::shared_ptr<DigitText> DigitText::create(const std::string& text, const std::string& picture,
                                             int glyphWidth, int glyphHeight, char firstChar) {
    auto d = std::make_shared<DigitText>();
    d->setProperty(text, picture, glyphWidth, glyphHeight, firstChar);
    return d;
}

void DigitText::setProperty(const std::string& text, const std::string& picture, int glyphWidth,
                            int glyphHeight, char firstChar) {
    // The old strip has to leave the tree first, or it would stay there as a child beside the new
    // one.
    if (m_strip) {
        removeChild(m_strip.get());
    }
    m_strip = DigitStrip::create(text, picture, glyphWidth, glyphHeight, firstChar);
    m_strip->setAnchorPoint({0, 0});
    addChild(m_strip);
    setContentSize(m_strip->getContentSize());
}

void DigitText::setString(const std::string& text) {
    // Before setProperty() has made a strip there is nowhere to keep the text, so it is dropped.
    if (m_strip) {
        m_strip->setString(text);
        setContentSize(m_strip->getContentSize());
    }
}

const std::string& DigitText::getString() const {
    // Static because the function returns a reference, which must outlive the call.
    static const std::string kEmpty;
    return m_strip ? m_strip->getString() : kEmpty;
}

PageView::PageView() {
    setAnchorPoint({0, 0});
    // Pages sit side by side in this node and scrolling moves only the node, so a page's own
    // position changes only in placePages().
    m_container = Node::create();
    addChild(m_container);
    setTouchEnabled(true);
}

void PageView::addPage(std::shared_ptr<Layout> page) {
    if (!page) {
        return;
    }
    // The raw pointer is taken before std::move empties page. The container holds the page through
    // its shared pointer, so m_pages must be cleared whenever the container is.
    m_pages.push_back(page.get());
    m_container->addChild(std::move(page));
    placePages();
}

void PageView::removeAllPages() {
    m_container->removeAllChildren();
    m_pages.clear();
    // Assigned directly, not through setIndex(), so emptying the view does not fire the page-turn
    // callback.
    m_current = 0;
    m_container->setPosition(0, 0);
}

float PageView::pageX(int index) const {
    // Negative because the container moves left to reveal later pages: at width 320, page 2 lies
    // at x = 640 and the container goes to -640.
    return -static_cast<float>(index) * getContentSize().width;
}

void PageView::placePages() {
    Size s = getContentSize();
    for (size_t i = 0; i < m_pages.size(); ++i) {
        m_pages[i]->setAnchorPoint({0, 0});
        m_pages[i]->setPosition(static_cast<float>(i) * s.width, 0);
        m_pages[i]->setContentSize(s);
    }
    m_container->setPosition(pageX(m_current), 0);
}

void PageView::setContentSize(Size s) {
    Widget::setContentSize(s);
    placePages();
}

void PageView::setIndex(int index) {
    if (index != m_current) {
        // Stored before the callback so that the callback reads the new page.
        m_current = index;
        if (m_onTurn) {
            m_onTurn(this);
        }
    }
}

void PageView::scrollToPage(int index) {
    if (m_pages.empty()) {
        return;
    }
    index = clampPage(index);
    // Two moves running at once would both set the container's position.
    m_container->stopActionByTag(kScrollTag);
    auto move = MoveTo::create(kScrollSeconds, {pageX(index), 0});
    move->setTag(kScrollTag);
    m_container->runAction(std::move(move));
    // The index changes when the scroll starts, so the callback runs before the page has arrived.
    // Springing back to the current page fires nothing.
    setIndex(index);
}

void PageView::setCurrentPageIndex(int index) {
    if (m_pages.empty()) {
        return;
    }
    index = clampPage(index);
    m_container->stopActionByTag(kScrollTag);
    m_container->setPosition(pageX(index), 0);
    setIndex(index);
}

int PageView::clampPage(int index) const {
    // Needs at least one page: with none, the upper bound is -1, below the lower bound, which
    // std::clamp does not permit. Both callers return early for that case. With three pages, 5
    // becomes 2 and -1 becomes 0.
    return std::clamp(index, 0, static_cast<int>(m_pages.size()) - 1);
}

bool PageView::clipRect(Rect& worldRect, bool& inverted) const {
    return clipToBox(*this, worldRect, inverted);
}

bool PageView::interceptChildTouch(TouchEventType type, Widget*, const Touch& touch) {
    switch (type) {
    case TouchEventType::Began:
        m_dragFrom = touch.location;
        m_dragging = false;
        return false;
    case TouchEventType::Moved:
        // Only sideways travel counts, so a vertical move stays with the child.
        if (std::fabs(touch.location.x - m_dragFrom.x) > kDragStart) {
            m_dragging = true;
            m_container->stopActionByTag(kScrollTag);
            // Handled at once so that the move that crosses the threshold already shifts the
            // pages. Returning true then makes the child send the rest of the touch here.
            onTouchMoved(touch);
            return true;
        }
        return false;
    default:
        return false;
    }
}

bool PageView::onTouchBegan(const Touch& touch) {
    if (!Widget::onTouchBegan(touch)) {
        return false;
    }
    m_dragFrom = touch.location;
    m_dragging = false;
    return true;
}

void PageView::onTouchMoved(const Touch& touch) {
    float dx = touch.location.x - m_dragFrom.x;
    if (!m_dragging && std::fabs(dx) > kDragStart) {
        m_dragging = true;
        m_container->stopActionByTag(kScrollTag);
    }
    if (m_dragging) {
        // Measured from the current page's resting place, not from the last move, so steps do not
        // add up: width 320, page 1 and dx = -50 give -370.
        m_container->setPosition(pageX(m_current) + dx, 0);
    }
    send(TouchEventType::Moved);
}

void PageView::onTouchEnded(const Touch& touch) {
    if (m_dragging) {
        // Scrolls first, so the callback sees the new page, and reports Canceled so that a drag is
        // not taken for a tap.
        release(touch.location);
        send(TouchEventType::Canceled);
        return;
    }
    Widget::onTouchEnded(touch);
}

void PageView::onTouchCancelled(const Touch& touch) {
    if (m_dragging) {
        // Passing the starting point makes dx zero, so release() scrolls to the page already
        // current.
        release(m_dragFrom); // spring back
    }
    Widget::onTouchCancelled(touch);
}

void PageView::release(Vec2 at) {
    m_dragging = false;
    float dx = at.x - m_dragFrom.x;
    float limit = getContentSize().width * kTurnFraction;
    int target = m_current;
    // One drag turns at most one page, however far it went. If the limit were 80, dx = -100 would
    // go to the next page and dx = -60 would return to this one. Past the first or last page,
    // scrollToPage() clamps the target back.
    if (dx < -limit) {
        ++target;
    } else if (dx > limit) {
        --target;
    }
    scrollToPage(target);
}

} // namespace engine::ui
