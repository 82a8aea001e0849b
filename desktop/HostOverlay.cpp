/*
 * Draws a short-lived toast and a two-button panel as children of one overlay node, from generated
 * box images and text widgets. Text is broken to a maximum width first, and the measured label
 * sizes then set the size of the box. The node tree holds what is shown; m_toast and m_panel are
 * plain pointers and must be cleared when their node leaves it. Button taps and the Back keys both
 * end in choose, which closes the panel before it runs the action.
 */
#include "HostOverlay.h"

#include "Action.h"
#include "Director.h"
#include "Events.h"
#include "Image.h"
#include "Widget.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

using namespace engine;

namespace {
constexpr Color4B kToastColor{24, 24, 28, 215};
constexpr Color4B kPanelColor{40, 44, 52, 245};
constexpr Color4B kButtonColor{86, 146, 220, 255};
constexpr Color4B kButtonAltColor{110, 116, 128, 255};
constexpr uint8_t kBackdropAlpha = 150;
constexpr float kToastPadX = 36;
constexpr float kToastPadY = 22;
constexpr float kCornerRadius = 24;
constexpr float kPanelPad = 40;
constexpr float kLineGap = 10;
// Two buttons and their gap take 240 + 40 + 240 = 520 units, exactly the panel's 600 less a
// padding of 40 on both sides.
constexpr float kButtonWidth = 240;
constexpr float kButtonHeight = 88;
constexpr float kButtonGap = 40;
constexpr int kPanelZ = 10;
constexpr int kToastZ = 20;

// A filled box with rounded corners, one design unit a pixel, edges smoothed over one pixel.
std::shared_ptr<Image> roundedBox(int w, int h, float radius, Color4B color) {
    // Weak entries let boxes of the same size and colour share an image while something still
    // holds it; after that, lock fails and it is drawn anew.
    static std::map<std::tuple<int, int, int, uint32_t>, std::weak_ptr<Image>> cache;
    const uint32_t packed =
        (uint32_t(color.r) << 24) | (uint32_t(color.g) << 16) | (uint32_t(color.b) << 8) | color.a;
    // Built before the sizes and the radius are clamped, so that the lookup and the store below
    // agree on the key.
    auto key = std::make_tuple(w, h, static_cast<int>(radius), packed);
    if (auto cached = cache[key].lock()) {
        return cached;
    }
    w = std::max(1, w);
    h = std::max(1, h);
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
    if (s == nullptr) {
        return nullptr;
    }
    // With the radius capped at half the shorter side, the bounds of the two std::clamp calls
    // below stay in order; a low bound above the high one is undefined behaviour.
    radius = std::min({radius, w / 2.0f, h / 2.0f});
    for (int y = 0; y < h; ++y) {
        auto* row = static_cast<uint8_t*>(s->pixels) + y * s->pitch;
        for (int x = 0; x < w; ++x) {
            // Distance outside the rounded corner's circle, for pixels in a corner square.
            const float px = x + 0.5f, py = y + 0.5f;
            // Finds the nearest point of the inner rectangle inset by the radius. With radius 24,
            // pixel (0, 0) is measured from (24, 24): hypot(23.5, 23.5) is about 33.2, so d is 9.2
            // and the pixel is clear. Halfway down the left edge d is 23.5 - 24 = -0.5, which is
            // full cover.
            const float cx = std::clamp(px, radius, w - radius);
            const float cy = std::clamp(py, radius, h - radius);
            const float d = std::hypot(px - cx, py - cy) - radius;
            const float cover = std::clamp(0.5f - d, 0.0f, 1.0f);
            uint8_t* p = row + x * 4;
            p[0] = color.r;
            p[1] = color.g;
            p[2] = color.b;
            p[3] = static_cast<uint8_t>(std::lround(color.a * cover));
        }
    }
    auto image = std::make_shared<Image>(s);
    cache[key] = image;
    return image;
}

std::shared_ptr<Sprite> boxSprite(Size size, Color4B color) {
    auto sprite = Sprite::create();
    sprite->setImage(roundedBox(static_cast<int>(std::ceil(size.width)),
                                static_cast<int>(std::ceil(size.height)), kCornerRadius, color));
    sprite->setAnchorPoint({0, 0});
    sprite->setContentSize(size);
    return sprite;
}

float textWidth(const std::string& text, float fontSize) {
    auto label = Label::create(text, "", fontSize);
    return label->getContentSize().width;
}

// Steps to the next UTF-8 character by passing over continuation bytes, whose top bits are 10: for
// the bytes C3 A9 it goes from 0 to 2. The index must be below the size.
size_t utf8Next(const std::string& s, size_t i) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
        ++i;
    }
    return i;
}

std::shared_ptr<ui::Text> textWidget(const std::string& name, const std::string& text, float fontSize) {
    auto t = ui::Text::create(text, "", fontSize);
    t->setName(name);
    t->setTextColor({255, 255, 255});
    t->setAnchorPoint({0.5f, 0.5f});
    return t;
}

// A plain button: a rounded box with a centred title.
std::shared_ptr<ui::Layout> button(const std::string& name, const std::string& label, Color4B color,
                                   std::function<void()> onTap) {
    auto b = ui::Layout::create();
    b->setName(name);
    b->setContentSize({kButtonWidth, kButtonHeight});
    b->setAnchorPoint({0.5f, 0.5f});
    b->addChild(boxSprite({kButtonWidth, kButtonHeight}, color), -1);
    auto title = textWidget(name + "_title", label, HostOverlay::kPanelFontSize);
    title->setPosition(kButtonWidth / 2, kButtonHeight / 2);
    b->addChild(title);
    b->setTouchEnabled(true);
    b->addTouchEventListener([onTap = std::move(onTap)](ui::Widget*, ui::TouchEventType type) {
        if (type == ui::TouchEventType::Ended && onTap) {
            onTap();
        }
    });
    return b;
}
} // namespace

// Cuts lines from the front of each paragraph until nothing is left. An empty paragraph adds no
// line, so "a\n\nb" gives two lines and an empty text gives an empty list.
std::vector<std::string> wrapText(const std::string& text, float fontSize, float maxWidth) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        std::string para = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        while (!para.empty()) {
            if (textWidth(para, fontSize) <= maxWidth) {
                lines.push_back(para);
                para.clear();
                break;
            }
            // The longest prefix that fits, at least one character; back to a space if there is one.
            size_t fit = utf8Next(para, 0);
            // Grows the prefix by whole characters and stops at the first one that is too wide.
            // The first character is accepted unmeasured, so a very narrow maxWidth can be
            // exceeded, but the loop still moves on.
            for (size_t i = fit; i < para.size(); i = utf8Next(para, i)) {
                size_t next = utf8Next(para, i);
                if (textWidth(para.substr(0, next), fontSize) > maxWidth) {
                    break;
                }
                fit = next;
            }
            size_t cut = fit;
            // The search starts at fit itself, so a space just after the prefix counts: in "hello
            // world" with fit at 5 the cut is 5, and with fit at 7 it goes back to the same space.
            // A space at index 0 is refused, as the line would be empty.
            size_t space = para.rfind(' ', fit);
            if (space != std::string::npos && space > 0 && fit < para.size()) {
                cut = space;
            }
            lines.push_back(para.substr(0, cut));
            size_t rest = cut;
            while (rest < para.size() && para[rest] == ' ') {
                ++rest;
            }
            para = para.substr(rest);
        }
        if (nl == std::string::npos) {
            break;
        }
        start = nl + 1;
    }
    return lines;
}

std::shared_ptr<HostOverlay> HostOverlay::create() {
    auto overlay = std::make_shared<HostOverlay>();
    overlay->setName("host_overlay");
    auto keys = KeyListener::create();
    HostOverlay* self = overlay.get();
    keys->onKeyPressed = [self](KeyCode key, Event* e) {
        if (self->m_panel != nullptr && (key == KeyCode::Escape || key == KeyCode::Backspace)) {
            e->stopPropagation();
            self->choose(false);
        } else if (self->m_panel != nullptr) {
            e->stopPropagation(); // the game below does not hear keys while a panel is up
        }
    };
    overlay->addKeyListener(keys);
    return overlay;
}

void HostOverlay::showToast(const std::string& text) {
    if (m_toast != nullptr) {
        m_toast->removeFromParent();
        m_toast = nullptr;
    }
    std::vector<std::string> lines = wrapText(text, kToastFontSize, kToastMaxWidth);
    if (lines.empty()) {
        lines.push_back("");
    }
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        joined += (i ? "\n" : "") + lines[i];
    }
    auto label = textWidget("host_toast", joined, kToastFontSize);
    Size ts = label->getContentSize();
    Size box{ts.width + 2 * kToastPadX, ts.height + 2 * kToastPadY};
    auto toast = Node::create();
    toast->setContentSize(box);
    toast->setPosition((Director::kDesignWidth - box.width) / 2, kToastBottom);
    toast->addChild(boxSprite(box, kToastColor));
    label->setPosition(box.width / 2, box.height / 2);
    toast->addChild(label);
    m_toast = toast.get();
    addChild(toast, kToastZ);
    Node* mine = toast.get();
    // Waits 2.0 - 0.5 = 1.5 seconds, fades for 0.5, then clears m_toast before the node removes
    // itself, so the pointer does not outlast it.
    toast->runAction(Sequence::create(DelayTime::create(kToastSeconds - kToastFadeSeconds),
                                      FadeTo::create(kToastFadeSeconds, 0), CallFunc::create([this, mine] {
                                          // A newer toast may be on record by now, and its pointer
                                          // must not be wiped.
                                          if (m_toast == mine) {
                                              m_toast = nullptr;
                                          }
                                      }),
                                      RemoveSelf::create()));
}

void HostOverlay::showPanel(const std::string& name, const std::vector<Line>& lines, Choice first,
                            Choice second) {
    closePanel();
    const Size design{Director::kDesignWidth, Director::kDesignHeight};
    auto root = LayerColor::create({0, 0, 0, kBackdropAlpha}, design.width, design.height);
    root->setName(name);
    auto modal = TouchListener::create();
    modal->setSwallowTouches(true);
    modal->onTouchBegan = [](Touch*, Event*) { return true; };
    root->addTouchListener(modal);

    // The text lines, each wrapped to the panel, then the buttons.
    std::vector<std::shared_ptr<ui::Text>> texts;
    float textHeight = 0;
    const float inner = kPanelWidth - 2 * kPanelPad;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string joined;
        std::vector<std::string> wrapped = wrapText(lines[i].text, kPanelFontSize, inner);
        for (size_t k = 0; k < wrapped.size(); ++k) {
            joined += (k ? "\n" : "") + wrapped[k];
        }
        auto t = textWidget(lines[i].name, joined, kPanelFontSize);
        // The gap comes before every line but the first. The loop that places the texts must count
        // it the same way, or they drift out of the measured height.
        textHeight += t->getContentSize().height + (i ? kLineGap * 2 : 0);
        texts.push_back(t);
    }
    // Two texts 40 high take 40 + 20 + 40 = 100, so the box is 40 + 100 + 40 + 88 + 40 = 308 high.
    // The texts end at 168 and the buttons reach up to 128, which leaves the middle padding of 40.
    const float height = kPanelPad + textHeight + kPanelPad + kButtonHeight + kPanelPad;
    auto box = Node::create();
    box->setContentSize({kPanelWidth, height});
    box->setPosition((design.width - kPanelWidth) / 2, (design.height - height) / 2);
    box->addChild(boxSprite({kPanelWidth, height}, kPanelColor));
    float y = height - kPanelPad;
    for (size_t i = 0; i < texts.size(); ++i) {
        float h = texts[i]->getContentSize().height;
        y -= (i ? kLineGap * 2 : 0);
        texts[i]->setPosition(kPanelWidth / 2, y - h / 2);
        y -= h;
        box->addChild(texts[i]);
    }
    const float by = kPanelPad + kButtonHeight / 2;
    const float half = (kButtonWidth + kButtonGap) / 2;
    // The buttons call choose instead of holding the actions themselves, so a tap and the Back
    // keys share one path and one place that closes the panel.
    auto firstButton = button(first.name, first.label, kButtonColor, [this] { choose(true); });
    firstButton->setPosition(kPanelWidth / 2 - half, by);
    box->addChild(firstButton);
    auto secondButton = button(second.name, second.label, kButtonAltColor, [this] { choose(false); });
    secondButton->setPosition(kPanelWidth / 2 + half, by);
    box->addChild(secondButton);
    root->addChild(box);
    // Stored after the closePanel call above, which would have cleared them.
    m_first = std::move(first.action);
    m_second = std::move(second.action);
    m_panel = root.get();
    addChild(root, kPanelZ);
}

void HostOverlay::closePanel() {
    if (m_panel != nullptr) {
        m_panel->removeFromParent();
        m_panel = nullptr;
    }
    m_first = nullptr;
    m_second = nullptr;
}

void HostOverlay::choose(bool first) {
    // The action is moved out first because closePanel clears both members. It runs last so that
    // it can open a new panel without having it closed at once. With no panel up both members are
    // empty and nothing runs.
    std::function<void()> action = first ? std::move(m_first) : std::move(m_second);
    closePanel();
    if (action) {
        action();
    }
}
