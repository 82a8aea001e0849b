// The start screen: title, the mode buttons, the clear-mode sub-menu, share, sound switch and
// feedback. A mode button resumes that mode's saved game or starts it at level 1.
#pragma once
#include "Node.h"
#include "Widget.h"

#include <memory>
#include <string>

struct GAME_SET;

class StartScene : public engine::Layer {
public:
    static constexpr const char* kLayoutFile = "StartLayer.json";
    static constexpr const char* kBackground = "start_bg.png";
    static constexpr const char* kTitlePicture = "img_name.png";
    static constexpr const char* kMusicOn = "ico_music_on.png";
    static constexpr const char* kMusicOff = "ico_music_off.png";
    static constexpr double kFadeSeconds = 1.0;
    static constexpr int kCommentReturnSeconds = 600;
    static constexpr const char* kModeEvent = "gamemode";

    // Menu states: nothing touched yet, after the standard button, after the clear button.
    static constexpr int kMenuNone = 0;
    static constexpr int kMenuStandard = 1;
    static constexpr int kMenuClear = 2;

    StartScene();

    // A new scene (named "start") holding one start layer.
    static std::shared_ptr<engine::Scene> createScene();

    void onEnter() override;

    [[nodiscard]] int menuState() const { return m_menuState; }

private:
    void build();
    void startCallback(engine::ui::Widget* sender);
    void menus2Callback();
    void shareCallback();
    void musicCallback();
    void feedbackCallback();
    void onBackKey();
    // Sets Is_Continue / Cur_Level from the mode's saved level and replaces the scene.
    void startMode(const GAME_SET& mode);
    void showMusicPicture();

    std::shared_ptr<engine::ui::Widget> m_root;
    engine::ui::Layout* m_menus = nullptr;
    engine::ui::Layout* m_menus2 = nullptr;
    engine::ui::Layout* m_menus3 = nullptr;
    engine::ui::Button* m_btnClassic = nullptr;
    engine::ui::Button* m_btnClear = nullptr;
    engine::ui::Button* m_btn3c = nullptr;
    engine::ui::Button* m_btn4c = nullptr;
    engine::ui::Button* m_btnInc = nullptr;
    engine::ui::Button* m_btnShare = nullptr;
    engine::ui::Button* m_btnMusic = nullptr;
    engine::ui::Button* m_btnFeedback = nullptr;
    int m_menuState = kMenuNone;
    bool m_leaving = false; // a mode has started; the screen is on its way out
};
