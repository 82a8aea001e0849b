// The guide overlay: the pages of a mode's guide in a page view with dots; a tap on the last page
// closes it. The play screen and its help button open it.
#pragma once
#include "Widget.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

class CGuideUI : public engine::Layer {
public:
    static constexpr int kZOrder = 99999;
    static constexpr float kDotRadius = 10;
    static constexpr float kDotSpacing = 45;
    // Dots read on dark and light pages alike: grey ones for the other pages, a white ring round
    // a blue core for the current one.
    static constexpr engine::Color4B kDotColour{150, 150, 170, 170};
    static constexpr engine::Color4B kHighlightRing{255, 255, 255, 255};
    static constexpr engine::Color4B kHighlightColour{80, 80, 120, 255};
    static constexpr float kHighlightCoreRadius = 6;

    CGuideUI();

    // The overlay, or nullptr when the folder cannot be listed or is empty. The close picture has
    // no use here; pages are "<folder>/1.<extension>" to "N.<extension>", N the folder's entries.
    static std::shared_ptr<CGuideUI> create(const std::string& folder, std::function<void()> onClose,
                                            const std::string& closeImage, const std::string& extension);

    [[nodiscard]] engine::ui::PageView* getPageView() const { return m_pageView; }
    void setPageView(engine::ui::PageView* view) { m_pageView = view; }
    [[nodiscard]] int getPageCount() const { return m_pageCount; }
    // Centre of the dot of a page (0-based), in the overlay's coordinates.
    [[nodiscard]] engine::Vec2 dotCentre(int page) const;
    // The page whose dot is highlighted, -1 before the first drawing.
    [[nodiscard]] int highlightedPage() const { return m_highlighted; }

    // Up and visible (finishing the guide only hides it).
    [[nodiscard]] bool isShown() const { return isVisible(); }
    // Hides the overlay and runs the close callback; nothing when it is already hidden.
    void close();

private:
    bool build(const std::string& folder, const std::string& extension, int pages);
    void drawHighlight();
    void onPageTapped();

    std::function<void()> m_onClose;
    engine::ui::PageView* m_pageView = nullptr;
    int m_pageCount = 0;
    std::map<int, engine::Vec2> m_dotCentres;
    engine::DrawNode* m_highlight = nullptr;
    int m_highlighted = -1;
};

// The folder of the guide of a mode kind: "res-animal/<zh|en>/guide_standard" or ".../guide_clear",
// "" for a kind of another number.
[[nodiscard]] std::string guideFolderForMode(int modeKind);
// The same for the mode being played (CurGameSet).
[[nodiscard]] std::string guideFolderForCurrentMode();

// The guide of a mode kind over parent (z-order 99999), or nullptr when there is none.
CGuideUI* showGuidUI(engine::Node* parent, std::function<void()> onClose, int modeKind);
// The same for the mode being played (CurGameSet).
CGuideUI* showGuidUI(engine::Node* parent, std::function<void()> onClose);
