// The ranking screen: the rows around the player for the current mode, the player's own name,
// position and score, and the one-time choice of a display name.
#pragma once
#include "CNetOper.h"
#include "Node.h"
#include "Widget.h"

#include <list>
#include <memory>
#include <string>
#include <vector>

class TextFieldTTFWithCursor;

class RankScene : public engine::Layer {
public:
    // One row as the player sees it.
    struct ShownRow {
        int position = 0;
        std::string name; // as shown (shortened)
        int score = 0;
        std::string medal; // medal picture file name, empty for none
        bool own = false;
    };

    static constexpr const char* kLayoutFile = "RankLayer.json";
    static constexpr const char* kTableName = "rank";
    static constexpr const char* kNoName = "----";
    // Request states.
    static constexpr int kIdle = -100;
    static constexpr int kQueued = 0;
    static constexpr int kDeferred = -1;
    // Rows: the first one's centre this far up the list panel, then one every kRowStep down.
    static constexpr float kFirstRowY = 660;
    static constexpr float kRowStep = 76;
    static constexpr size_t kMaxRows = 9; // what the list panel has room for
    static constexpr float kLoadingY = 355;
    static constexpr float kLoadingFontSize = 30;
    static constexpr float kOfflineLineGap = 48; // between the offline text's two lines
    static constexpr float kNameFontSize = 32;
    static constexpr float kNumberFontSize = 26;
    // A name longer than kLongName bytes shows its first kShortName bytes (whole characters) + "...".
    static constexpr size_t kLongName = 11;
    static constexpr size_t kShortName = 9;
    static constexpr double kDialogMoveSeconds = 0.2;
    static constexpr double kNameCheckSeconds = 0.1;
    static constexpr float kEnglishTitleShift = 15;
    static constexpr float kInputFontSize = 30;

    RankScene();
    ~RankScene() override;

    // A new scene (named "rank") holding one ranking layer.
    static std::shared_ptr<engine::Scene> createScene();

    void onEnter() override;
    void update(double dt) override;

    // The rows shown now, top to bottom (for the scripted driver).
    [[nodiscard]] std::vector<ShownRow> shownRows() const { return m_rows; }
    [[nodiscard]] int requestStatus() const { return m_status; }
    // A request has gone out and its rows have not come (also when it could not be sent).
    [[nodiscard]] bool isWaiting() const { return m_status != kIdle; }
    // The request came to nothing: the list says so and a tap on it asks again. Rows that still
    // come (an earlier request's) are drawn all the same.
    [[nodiscard]] bool isOffline() const { return m_offline; }

    // The name as a row shows it: repaired UTF-8, and a long one cut at a whole character.
    [[nodiscard]] static std::string shortName(const std::string& name);

private:
    void build();
    void requestRows();
    void showLoading();
    void showOffline();
    void retry();
    void drawRows(const std::list<_cmd_res_my_position>& records);
    void drawRow(size_t index, const _cmd_res_my_position& record);
    void clearList();

    void openRename();
    void raiseDialog();
    void lowerDialog();
    void closeRename();
    void confirmRename();
    void checkNameStored();
    void removeRenameButton();
    void leave();

    engine::ui::Widget* m_root = nullptr;
    engine::ui::Button* m_btnBack = nullptr;
    engine::ui::Layout* m_rankPanel = nullptr;
    engine::ui::Button* m_btnModifyName = nullptr;
    engine::ui::Text* m_labMyName = nullptr;
    engine::ui::Text* m_labMyRank = nullptr;
    engine::ui::Text* m_labMyScore = nullptr;
    engine::ui::Layout* m_listPanel = nullptr;
    engine::ui::Layout* m_modifyNamePanel = nullptr;
    engine::ui::Widget* m_modifyDialog = nullptr;
    engine::ui::Layout* m_inputPanel = nullptr;
    TextFieldTTFWithCursor* m_input = nullptr;

    int m_status = kIdle;
    unsigned int m_failuresBefore = 0; // the worker's failed ranking requests when this one went
    bool m_offline = false;
    bool m_drawn = false;
    int m_userId = 0;
    bool m_renaming = false;              // the dialog is closing after a confirmed name
    engine::Label* m_myRowName = nullptr; // the player's own row's name, once drawn
    Scheduler::TimerId m_nameCheck = Scheduler::kNoTimer;
    bool m_leaving = false;
    std::vector<ShownRow> m_rows;
};
