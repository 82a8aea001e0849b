/*
 * Shows a mode's guide as full-screen pages with a row of dots. The mode kind and system language
 * give a folder, the number of entries in it gives the number of pages, and build() makes one page
 * and one dot for each. Page view events redraw the highlighted dot, while taps move forward until
 * the last page closes the overlay. Closing only hides it: the overlay stays a child of its
 * parent, which owns it.
 */
#include "CGuideUI.h"

#include "Director.h"
#include "FileUtils.h"
#include "GameSet.h"
#include "Log.h"
#include "TanvoliCommon.h"

#include <cstdio>

using engine::ui::Layout;
using engine::ui::PageView;
using engine::ui::TouchEventType;
using engine::ui::Widget;

namespace {
// The game's resource root folder.
constexpr const char* kResRoot = "res-animal";
constexpr const char* kStandardFolder = "/guide_standard";
constexpr const char* kClearFolder = "/guide_clear";
// Dots stand one twentieth of the visible height above the bottom.
constexpr float kDotHeightFraction = 1.0f / 20.0f;

// Maps 0..255 to 0..1, so an alpha of 170 becomes about 0.67. The float divisor avoids integer
// division, which would give 0 for everything below 255.
engine::Color4F toFloat(engine::Color4B c) {
    return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
}
} // namespace

CGuideUI::CGuideUI() = default;

// Each entry in the folder counts as a page, so it must hold nothing but the numbered pictures:
// five entries mean 1 to 5, and a stray file would add a page without a picture.
std::shared_ptr<CGuideUI> CGuideUI::create(const std::string& folder, std::function<void()> onClose,
                                           const std::string& /*closeImage*/, const std::string& extension) {
    std::string dir = folder;
    if (dir.empty() || dir.back() != '/') {
        dir += '/';
    }
    // The folder's name without its "/" ("" for the asset root itself, never the machine's root).
    const std::string listed = dir.substr(0, dir.size() - 1);
    const size_t entries = FileUtils::getInstance()->listAssetFolder(listed).size();
    logPrint("guide folder %s: %zu entries", listed.c_str(), entries);
    // No overlay is made and onClose is dropped without being called, so a caller that waits for
    // it must check for nullptr.
    if (entries == 0) {
        logPrint("guide folder %s cannot be listed or is empty: no guide", listed.c_str());
        return nullptr;
    }
    auto guide = std::make_shared<CGuideUI>();
    guide->m_onClose = std::move(onClose);
    if (!guide->build(dir, extension, static_cast<int>(entries))) {
        return nullptr;
    }
    return guide;
}

bool CGuideUI::build(const std::string& folder, const std::string& extension, int pages) {
    const engine::Size visible = engine::Director::getInstance()->getVisibleSize();
    setContentSize(visible);
    m_pageCount = pages;

    auto view = PageView::create();
    view->setAnchorPoint({0, 0});
    view->setPosition(0, 0);
    view->setContentSize(visible);
    view->setName("pv_guide");
    view->addEventListener([this](PageView*) { drawHighlight(); });
    m_pageView = view.get();
    addChild(view);

    // Pages are numbered from 1 to match the picture names, while dots and page view indexes count
    // from 0.
    for (int i = 1; i <= pages; ++i) {
        char picture[512];
        std::snprintf(picture, sizeof picture, "%s%d.%s", folder.c_str(), i, extension.c_str());
        auto page = Layout::create();
        page->setBackGroundImage(picture);
        page->setContentSize(visible);
        page->setTag(i);
        page->setName("guide_page_" + std::to_string(i));
        page->setTouchEnabled(true);
        page->addTouchEventListener([this](Widget*, TouchEventType type) {
            if (type == TouchEventType::Ended) {
                onPageTapped();
            }
        });
        view->addPage(page);
    }

    // The row of dots is centred on the middle of the screen, one dot per page.
    const float firstOffset = -static_cast<float>(pages - 1) / 2.0f;
    for (int i = 0; i < pages; ++i) {
        // Three pages on a 720-wide screen start at offset -1, giving x 315, 360 and 405; an even
        // count puts the middle of the screen between two dots.
        const engine::Vec2 centre{visible.width * 0.5f + (static_cast<float>(i) + firstOffset) * kDotSpacing,
                                  visible.height * kDotHeightFraction};
        auto dot = engine::DrawNode::create();
        dot->drawDot(centre, kDotRadius, toFloat(kDotColour));
        dot->setTag(i);
        addChild(dot);
        m_dotCentres[i] = centre;
    }
    // Comes after the loop because the highlight takes its place from m_dotCentres.
    drawHighlight();
    return true;
}

// An unknown page gives a default Vec2 instead of adding an entry to the map, as operator[] would.
engine::Vec2 CGuideUI::dotCentre(int page) const {
    auto it = m_dotCentres.find(page);
    return it != m_dotCentres.end() ? it->second : engine::Vec2{};
}

// Replaces the whole highlight node on each call. The ring has the radius of a grey dot and covers
// it; the core of radius 6, drawn second, leaves a white rim 4 wide.
void CGuideUI::drawHighlight() {
    if (m_highlight != nullptr) {
        removeChild(m_highlight);
        m_highlight = nullptr;
    }
    const int page = m_pageView != nullptr ? m_pageView->getCurrentPageIndex() : 0;
    auto dot = engine::DrawNode::create();
    dot->drawDot(dotCentre(page), kDotRadius, toFloat(kHighlightRing));
    dot->drawDot(dotCentre(page), kHighlightCoreRadius, toFloat(kHighlightColour));
    dot->setName("guide_highlight");
    m_highlight = dot.get();
    m_highlighted = page;
    // Z-order 1 puts the highlight above the grey dots, which are added without one.
    addChild(dot, 1);
}

void CGuideUI::onPageTapped() {
    if (m_pageView == nullptr || !isVisible()) {
        return;
    }
    const int current = m_pageView->getCurrentPageIndex();
    // With five pages, a tap at index 3 scrolls to 4, and a tap at index 4 closes the guide.
    if (current < m_pageCount - 1) {
        m_pageView->scrollToPage(current + 1);
    } else {
        close();
    }
}

void CGuideUI::close() {
    if (!isVisible()) {
        return;
    }
    // Hidden before the callback runs, so a callback that calls close() again stops at the check
    // above and is not run twice.
    setVisible(false);
    if (m_onClose) {
        m_onClose();
    }
}

// An empty result means the kind has no guide, and showGuidUI then returns nullptr.
std::string guideFolderForMode(int modeKind) {
    const char* modeFolder = modeKind == kGameKindStandard ? kStandardFolder
                             : modeKind == kGameKindClear  ? kClearFolder
                                                           : nullptr;
    if (modeFolder == nullptr) {
        return "";
    }
    char folder[256];
    std::snprintf(folder, sizeof folder, tanvoli::common::isChineseLanguage() ? "%s/zh%s" : "%s/en%s",
                  kResRoot, modeFolder);
    return folder;
}

std::string guideFolderForCurrentMode() {
    return guideFolderForMode(CurGameSet.kind);
}

// The mode is read at the moment of the call; a later change of CurGameSet does not affect an open
// guide.
CGuideUI* showGuidUI(engine::Node* parent, std::function<void()> onClose) {
    return showGuidUI(parent, std::move(onClose), CurGameSet.kind);
}

CGuideUI* showGuidUI(engine::Node* parent, std::function<void()> onClose, int modeKind) {
    const std::string folder = guideFolderForMode(modeKind);
    if (folder.empty() || parent == nullptr) {
        return nullptr;
    }
    auto guide = CGuideUI::create(folder, std::move(onClose), "", "jpg");
    if (!guide) {
        return nullptr;
    }
    guide->setLocalZOrder(CGuideUI::kZOrder);
    // The raw pointer stays valid after the local shared pointer ends because the parent now holds
    // the guide. Callers may use it only as long as the parent keeps that child.
    CGuideUI* shown = guide.get();
    parent->addChild(guide, CGuideUI::kZOrder);
    return shown;
}
