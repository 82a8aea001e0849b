// Fixture of the level-flow and item tests: a game of a chosen mode on the virtual clock, a view
// that records what the player sees, a recording host, and boards written column by column.
#pragma once
#include "BoardColumns.h"
#include "CFileRD.h"
#include "EconomyTesting.h"
#include "GameSet.h"
#include "LangDict.h"
#include "PlayRules.h"
#include "RecordingHost.h"
#include "Scheduler.h"
#include "SettingsStore.h"
#include "TestEnv.h"
#include "UserHelper.h"

#include <memory>
#include <string>
#include <vector>

class FlowRecorder : public PlayView {
public:
    struct Timed {
        double at;
        std::string what;
    };

    void showScoreTip(const std::string& text) override { messages.push_back(text); }
    void showToast(const std::string& text) override {
        messages.push_back(text);
        toasts.push_back(text);
    }
    void playSound(const char* file) override { sounds.emplace_back(file); }
    void onTileRemoved(const StarTile& tile, int points, bool single, const char* sound) override {
        (void)tile, (void)points, (void)single;
        removalSounds.emplace_back(sound != nullptr ? sound : "");
    }
    void showSuccessStamp(bool flying) override { stamps.push_back(flying ? "flying" : "corner"); }
    void hideSuccessStamp() override { stamps.push_back("hidden"); }
    void showBurst(int column, int row, int colour) override {
        bursts.push_back(
            {now(), std::to_string(column) + "," + std::to_string(row) + ":" + std::to_string(colour)});
    }
    void showBonusLabel(const std::string& text, double wait) override {
        bonusLabels.push_back({wait, text});
    }
    void showScore(int score, int best) override {
        scoreShown.push_back({now(), std::to_string(score) + "/" + std::to_string(best)});
    }
    void showHP(int hp, bool animated) override {
        hpShown.push_back(std::to_string(hp) + (animated ? "!" : ""));
    }
    void showReviveOffer() override { reviveAt.push_back(now()); }
    void showGameOver(int rewardGold) override { gameOvers.push_back(rewardGold); }
    void showItemButtons(const std::array<bool, 5>& enabled) override { buttons = enabled; }
    void showColorPanel(int ownColour) override { colorPanel = ownColour; }
    void showItemOverlay(ItemOverlay shown) override { overlay = shown; }

    [[nodiscard]] static double now() { return Scheduler::main().now(); }

    std::vector<std::string> messages; // score tips and toasts in order
    std::vector<std::string> toasts;
    std::vector<std::string> sounds;
    std::vector<std::string> removalSounds; // the sound of every tile taken off by a move
    std::vector<std::string> stamps;
    std::vector<Timed> bursts;
    std::vector<Timed> bonusLabels; // "at" holds the label's wait
    std::vector<Timed> scoreShown;
    std::vector<std::string> hpShown;
    std::vector<int> gameOvers;
    std::vector<double> reviveAt;
    std::array<bool, 5> buttons{};
    int colorPanel = -1;
    ItemOverlay overlay = ItemOverlay::None;
};

// n lone tiles in column 1 and up, alternating colours 1 and 2 in a checkerboard, so that no two
// neighbours match; with a pair of colour 0 in column 0 the first tap ends the level.
inline std::string pairThenLoneTiles(int n) {
    std::vector<std::string> cols{"00"};
    for (int column = 1; n > 0; ++column) {
        std::string col;
        for (int row = 0; row < kBoardRows && n > 0; ++row, --n) {
            col += static_cast<char>('1' + (column + row) % 2);
        }
        cols.push_back(col);
    }
    return columns(cols);
}

class FlowTestBase : public TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        resetEconomyForTests();
        resetAppLangDictForTests();
        initAppLangDict();
        host = std::make_unique<RecordingHost>();
        CurGameSet = GAME_SET_MODE_STANDARD;
        Cur_Level = 1;
        Cur_LevelScore = 0;
        Is_Continue = false;
        setGold(1000);
    }
    void TearDown() override {
        game.reset();
        host.reset();
        resetEconomyForTests();
        TestEnv::TearDown();
    }

    static void setGold(int gold) { MyUserHelper::getInstance()->setTotalUserGold(gold); }
    [[nodiscard]] static int gold() { return MyUserHelper::getInstance()->getTotalUserGold(); }
    static void settle() { Scheduler::main().runUntilIdle(600.0); }
    static void advance(double seconds) { Scheduler::main().advance(seconds); }

    // A new game of the mode whose first boards are the given positions (random after them).
    void start(const GAME_SET& mode, const std::vector<std::string>& boards = {}) {
        CurGameSet = mode;
        Cur_Level = 1;
        Is_Continue = false;
        game = std::make_unique<PlayRules>(view);
        for (const std::string& board : boards) {
            game->queueBoard(board);
        }
        game->initGame();
        settle();
    }

    // The app closed and opened again on the same mode: resumes a saved game if there is one.
    void restart(const std::vector<std::string>& boards = {}) {
        game.reset();
        SettingsStore::getInstance()->reload();
        Is_Continue = SettingsStore::getInstance()->getInt(CurGameSet.keySaveLevel, 0) > 0;
        if (!Is_Continue) {
            Cur_Level = 1;
        }
        view = FlowRecorder();
        game = std::make_unique<PlayRules>(view);
        for (const std::string& board : boards) {
            game->queueBoard(board);
        }
        game->initGame();
        settle();
    }

    // The payload on disk (after the game object has written what was pending).
    [[nodiscard]] std::string savedPayload() {
        game.reset();
        CFileRD file(std::string(CurGameSet.key) + ".data");
        char* buffer = nullptr;
        int length = 0;
        std::string out;
        if (file.Read(&buffer, &length) && buffer != nullptr) {
            out.assign(buffer, static_cast<size_t>(length));
        }
        CFileRD::ReleaseBuff(buffer);
        return out;
    }

    [[nodiscard]] std::string board() const { return game->board().toPositionString(); }
    [[nodiscard]] static int setting(const char* key) {
        return SettingsStore::getInstance()->getInt(key, -99);
    }

    FlowRecorder view;
    std::unique_ptr<PlayRules> game;
    std::unique_ptr<RecordingHost> host;
};
