// What the desktop host draws above every scene: the toast, the quit question and the share
// panel. It is the director's overlay node; its widgets carry "host_" names so that the scripted
// driver can tap and read them like the game's own.
#pragma once
#include "Node.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class HostOverlay : public engine::Node {
public:
    static constexpr double kToastSeconds = 2.0;     // shown in all, the fade included
    static constexpr double kToastFadeSeconds = 0.5; // the fade at its end
    static constexpr float kToastBottom = 170;       // design units from the bottom edge
    static constexpr float kToastMaxWidth = 600;
    static constexpr float kToastFontSize = 30;
    static constexpr float kPanelWidth = 600;
    static constexpr float kPanelFontSize = 34;

    struct Choice {
        std::string name;  // widget name
        std::string label; // shown text
        std::function<void()> action;
    };

    static std::shared_ptr<HostOverlay> create();

    // A new toast replaces the one shown.
    void showToast(const std::string& text);
    [[nodiscard]] bool hasToast() const { return m_toast != nullptr; }

    struct Line {
        std::string name; // widget name
        std::string text;
    };

    // A modal panel: a dimmed backdrop that takes every touch, a box with the lines of text and
    // two buttons side by side. A button closes the panel, then runs its action; Back (Escape or
    // Backspace) chooses the second. A new panel replaces the one shown (without its actions).
    void showPanel(const std::string& name, const std::vector<Line>& lines, Choice first, Choice second);
    void closePanel();
    [[nodiscard]] bool hasPanel() const { return m_panel != nullptr; }

private:
    void choose(bool first);
    Node* m_toast = nullptr;
    Node* m_panel = nullptr;
    std::function<void()> m_first;
    std::function<void()> m_second;
};

// The lines a text breaks into so that none is wider than maxWidth at the font size (at spaces
// where it can, else between characters; "\n" always breaks).
[[nodiscard]] std::vector<std::string> wrapText(const std::string& text, float fontSize, float maxWidth);
