// Fixture of the play-screen tests: the engine test environment (offscreen backend, driver on the
// virtual clock) with the launch steps the screen relies on (asset search paths of the build's
// asset tree, text tables, wallet, sound switch, recording host and audio), and helpers to open
// the screen on a mode with chosen boards and to play it.
#pragma once
#include "BoardColumns.h"
#include "EngineTestEnv.h"
#include "GameSet.h"
#include "PlayRules.h"
#include "PlayScene.h"
#include "RecordingHost.h"
#include "Widget.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

class PlayScreenTest : public EngineTestEnv {
protected:
    void SetUp() override;
    void TearDown() override;

    // Puts the asset search paths of a language (the text tables follow it).
    void useLanguage(const std::string& code);
    // The host again, without the named methods or with an offer wall.
    void newHost(bool adsWall, std::set<std::string> missing = {});

    // A play screen on the mode, running; its first boards are these positions (random after).
    PlayScene* open(const GAME_SET& mode, const std::vector<std::string>& boards = {});
    // Frames until the game waits for a move (or is over, or seconds pass), then until every tile
    // stands in its cell.
    void settle(double seconds = 30.0);
    void advance(double seconds) { m_driver->advance(seconds); }

    [[nodiscard]] PlayScene* play() const { return PlayScene::getInstance(); }
    [[nodiscard]] PlayRules& rules() const { return *play()->rules(); }
    [[nodiscard]] engine::Scene* running() const;
    template <class T = engine::ui::Widget> [[nodiscard]] T* find(const std::string& name) const {
        return engine::ui::findWidget<T>(running(), name);
    }
    template <class T = engine::ui::Widget>
    [[nodiscard]] T* findIn(const std::string& panel, const std::string& name) const {
        return engine::ui::findWidget<T>(find(panel), name);
    }
    // A tap at the centre of the widget as placed (false when it is missing or hidden).
    bool tapWidget(engine::ui::Widget* w);
    // A touch on the cell's centre (the game decides what it does).
    void tapCell(int column, int row);
    // What the revive offer's close button does: the offer leaves, the game is over.
    void closeReviveOffer();
    // A cell whose tile has a neighbour of its colour, -1 when none.
    [[nodiscard]] int groupCell() const;

    std::unique_ptr<RecordingHost> host;
};

