// The play screen as a player meets it: the board drawn where the game has it, touches on drawn
// tiles, the mode and language layout, the animations' timings, the buttons and panels with the
// state table, the Back key, the gold button, the sound switch and the guide on first entry.
#include "PlayScreenFixture.h"

#include "Audio.h"
#include "BoardSprites.h"
#include "Director.h"
#include "GameItem.h"
#include "GameItemUI.h"
#include "GameKeys.h"
#include "ShareMenu.h"
#include "SettingsStore.h"
#include "SoundSwitch.h"
#include "StarBoard.h"
#include "StarSprite.h"
#include "UserHelper.h"

#include <cmath>
#include <filesystem>
#include <functional>

using namespace engine;

namespace {
// A level that lasts: pairs stacked in columns 0 to 3 and a block of colour 4 on the right.
const std::string kCalmBoard = columns({"0011", "2233", "0011", "2233", "", "", "44", "44"});

std::string modeName(const GAME_SET* mode) {
    return mode->key;
}

// Pointers to the global modes, so that a case table can pick one out by comparing addresses.
const GAME_SET* const kAllModes[] = {&GAME_SET_MODE_STANDARD, &GAME_SET_MODE_CLEAR_4C,
                                     &GAME_SET_MODE_CLEAR_3C, &GAME_SET_MODE_CLEAR_INC};

// Looks through the direct children only and returns null when no item dialog was added yet.
GameItemUI* itemDialog(const PlayScene* play) {
    for (const auto& child : play->getChildren()) {
        if (auto* dialog = dynamic_cast<GameItemUI*>(child.get())) {
            return dialog;
        }
    }
    return nullptr;
}
} // namespace

TEST_F(PlayScreenTest, OneScreenBetweenCreationAndHome) {
    EXPECT_EQ(PlayScene::getInstance(), nullptr);
    EXPECT_TRUE(logContains("error scene is null"));
    PlayScene* first = open(GAME_SET_MODE_STANDARD, {kCalmBoard});
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getTag(), PlayScene::kSceneTag);
    EXPECT_EQ(running()->getTag(), PlayScene::kSceneTag);
    EXPECT_EQ(running()->getName(), "play");
    // Asking again while a scene exists must not build a second one, or the instance and the
    // running scene would part.
    EXPECT_EQ(PlayScene::createScene().get(), running()); // the same scene again
    EXPECT_EQ(PlayScene::getInstance(), first);
    first->goHome();
    // The instance is given up as soon as goHome is called, while the start screen is only
    // expected to be running after the transition.
    EXPECT_EQ(PlayScene::getInstance(), nullptr);
    advance(1.1);
    EXPECT_EQ(running()->getName(), "start");
}

// Plays random boards, as none are queued, and compares the position read from the sprites with
// the rules' own before each tap. A game ends at game over or after 80 turns, and a turn that
// closes the revive offer counts as one.
TEST_F(PlayScreenTest, TheDrawnBoardFollowsTheGameThroughWholeGamesInEveryMode) {
    for (const GAME_SET* mode : kAllModes) {
        SCOPED_TRACE(modeName(mode));
        Director::getInstance()->reset();
        // The saved level outlives a director reset, so it is cleared along with the level global
        // before each mode.
        SettingsStore::getInstance()->setInt(mode->keySaveLevel, 0);
        Cur_Level = 1;
        open(*mode);
        settle();
        int taps = 0;
        for (; taps < 80 && rules().getGameState() != STATE_GAME_OVER; ++taps) {
            ASSERT_EQ(play()->drawnBoard(), rules().board().toPositionString())
                << "after " << taps << " taps";
            if (rules().isReviveOffered()) {
                closeReviveOffer();
                continue;
            }
            int cell = groupCell();
            // Runs only when no group was found: it stops at the first occupied cell, and cell
            // stays -1 on an empty board, so that no tap is sent.
            for (int c = 0; cell < 0 && c < kBoardCells; ++c) {
                cell = rules().board().getStarByIndex(c) != nullptr ? c : -1; // a blast, or nothing
            }
            if (cell >= 0) {
                tapCell(cell / kBoardRows, cell % kBoardRows);
            }
            settle();
        }
        EXPECT_EQ(play()->drawnBoard(), rules().board().toPositionString());
        // A game that ended at once would have compared next to nothing.
        EXPECT_GT(taps, 3);
    }
}

TEST_F(PlayScreenTest, BoardCellsAreSeventyTwoUnitsFromTheOriginWithRowZeroAtTheBottom) {
    // The offset has to be configured before the screen opens, because its geometry is examined
    // straight after.
    host->setOnlineConfig("AdOffset", "30");
    open(GAME_SET_MODE_STANDARD, {kCalmBoard});
    const BoardGeometry& g = play()->geometry();
    EXPECT_EQ(g.cell(), 72);
    EXPECT_EQ(g.tile(), 68);
    // The bottom edge is 140 + 30 = 170, and half a cell adds 36, so row 0 is centred at y 206.
    // Column 9 is centred at 9 * 72 + 36 = 684.
    EXPECT_EQ(g.cellCenter(0, 0), Vec2(36, 140 + 30 + 36));
    EXPECT_EQ(g.cellCenter(9, 9), Vec2(684, 170 + 36 + 9 * 72));
    settle();
    const StarTile* tile = rules().board().getStar(3, 2);
    ASSERT_NE(tile, nullptr);
    const StarSprite* sprite = play()->spriteOf(tile->getUid());
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->getPosition(), g.cellCenter(3, 2));
    // Scale times picture width gives the drawn width, so the check holds whatever size the tile
    // picture has.
    EXPECT_NEAR(sprite->getScaleX() * sprite->getContentSize().width, 68, 1e-3);
    EXPECT_EQ(sprite->getMyCol(), 3);
    EXPECT_EQ(sprite->getMyRow(), 2);
    EXPECT_EQ(sprite->getMyID(), tile->getMyID());
    auto* bars = find("bars");
    ASSERT_NE(bars, nullptr);
    EXPECT_EQ(bars->getPositionY(), 170);
}

TEST_F(PlayScreenTest, NewTilesEnterFromAboveAndReachTheirCellsAfterTheBanner) {
    open(GAME_SET_MODE_STANDARD, {kCalmBoard});
    auto* banner = find("pl_next");
    ASSERT_NE(banner, nullptr);
    // The banner slides from -720 to 0 in the first half second, so 0.25 s finds it at -360. It
    // rests until 1.5 s, is at 640 on its way out at 1.75 s, and by 2.01 s is hidden and back at
    // its start.
    const struct {
        double at; // since the screen opened
        bool shown;
        Vec2 position;
    } banners[] = {{0.25, true, {-360, 0}},
                   {0.5, true, {0, 0}},
                   {1.5, true, {0, 0}},
                   {1.75, true, {640, 0}},
                   {2.01, false, {-720, 0}}};
    double now = 0;
    for (const auto& b : banners) {
        SCOPED_TRACE(b.at);
        // The times count from the opening, so only the difference to the previous row is
        // advanced: 0.25, 0.25, 1.0, 0.25 and 0.26 s.
        advance(b.at - now);
        now = b.at;
        EXPECT_EQ(banner->isVisible(), b.shown);
        EXPECT_NEAR(banner->getPositionX(), b.position.x, 1.0);
    }
    // The board was built at 2.0 s: every tile starts at y 1300 above its column.
    const StarTile* tile = rules().board().getStar(0, 0);
    ASSERT_NE(tile, nullptr);
    const StarSprite* sprite = play()->spriteOf(tile->getUid());
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->getPositionX(), 36);
    // The clock stands at 2.01 s, a little after the drop began, so the tile may already be
    // somewhat below 1300.
    EXPECT_GT(sprite->getPositionY(), 1200);
    // The drawn board is read from where the sprites are, so it cannot match the rules until the
    // tiles have landed.
    EXPECT_NE(play()->drawnBoard(), rules().board().toPositionString());
    // From 2.01 s this is 0.35 s more, by which time the whole board must stand in its cells, not
    // just this tile.
    advance(2.36 - now);
    EXPECT_EQ(sprite->getPosition(), play()->geometry().cellCenter(0, 0));
    EXPECT_EQ(play()->drawnBoard(), rules().board().toPositionString());
}

TEST_F(PlayScreenTest, ATapHitsATileWhereItIsDrawnWhileItIsStillMoving) {
    // Popping column 0 closes columns 1 to 3 to the left; the pair of colour 1 is still gliding
    // into column 0 when input comes back.
    const std::string board = columns({"00", "11", "22", "33"});
    const struct {
        bool atDrawnPosition;
        bool hits;
    } cases[] = {{true, true}, {false, false}};
    // Both turns play the same moves up to the second tap; one aims at the sprite, the other at
    // the centre of the cell the rules already give it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.atDrawnPosition);
        Director::getInstance()->reset();
        open(GAME_SET_MODE_STANDARD, {board});
        settle();
        tapCell(0, 0);
        // Single frames are used because settle adds half a second after input returns, and the
        // glide would be over by then.
        for (int frames = 0; frames < 120 && !rules().isWaitingForMove(); ++frames) {
            m_driver->frame();
        }
        ASSERT_TRUE(rules().isWaitingForMove());
        const StarTile* moving = rules().board().getStar(0, 0);
        ASSERT_NE(moving, nullptr);
        const Vec2 drawn = play()->spriteOf(moving->getUid())->getPosition();
        const Vec2 cell = play()->geometry().cellCenter(0, 0);
        // Half a cell is 36 and half a tile 34, so beyond this distance the cell's centre is clear
        // of the tile and the two taps really differ.
        ASSERT_GT(drawn.x - cell.x, 36) << "the tile has already arrived";
        const int before = rules().getScore();
        m_driver->tap(c.atDrawnPosition ? drawn : cell);
        settle();
        // The score rises only if the tap removed a group, which makes it the sign of a hit.
        EXPECT_EQ(rules().getScore() > before, c.hits);
    }
}

// Compares the same pixels before and after the hammer is armed, then taps outside the board to
// see that the hammer is not spent, and at last uses it on a tile.
TEST_F(PlayScreenTest, TheItemOverlayDimsAllButTheBoardAndIgnoresItsRim) {
    open(GAME_SET_MODE_STANDARD, {kCalmBoard});
    settle();
    // The same points before and after: dimmed to 105/255 everywhere but the board and its rim.
    // (A white ground shows where the background picture is not built.)
    find("root")->addChild(LayerColor::create({255, 255, 255, 255}, 720, 1280), -1);
    const BoardGeometry& g = play()->geometry();
    // The points 3 units outside the board belong to its undimmed rim and those 8 units outside do
    // not, which pins the rim's width between the two.
    const struct {
        Vec2 at;
        bool dimmed;
    } pixels[] = {{{360, 1000}, true},
                  {{360, g.bottom - 3}, false},
                  {{360, g.bottom - 8}, true},
                  {{360, g.bottom + 720 + 3}, false},
                  {{360, g.bottom + 720 + 8}, true}};
    auto brightness = [this](Vec2 at) {
        const Color4B c = m_backend->pixelAt(at);
        return c.r + c.g + c.b;
    };
    // The fixture turned off rendering per frame, so pixels are only fresh after an explicit
    // render.
    m_backend->render();
    std::vector<int> before;
    for (const auto& p : pixels) {
        before.push_back(brightness(p.at));
    }
    rules().doBreak();
    auto* overlay = running()->findByName("item_overlay");
    ASSERT_NE(overlay, nullptr);
    ASSERT_TRUE(overlay->isVisible());
    m_backend->render();
    for (size_t i = 0; i < std::size(pixels); ++i) {
        ASSERT_GT(before[i], 60) << "too dark to see a dimming at y " << pixels[i].at.y;
        // A white pixel sums to 765 and is dimmed to 315, well under the limit of 573, while an
        // untouched one stays at 765. The three quarters leave room for rounding and for other
        // ground colours.
        EXPECT_EQ(brightness(pixels[i].at) < before[i] * 3 / 4, pixels[i].dimmed) << pixels[i].at.y;
    }

    const int tiles = rules().board().tileCount();
    // Two points lie on the bright rim below and above the board, the third at the screen's right
    // edge at a height the table above has dimmed. None of them may remove a tile or put the
    // hammer away.
    const Vec2 rims[] = {{36, g.bottom - 3}, {36, g.bottom + 720 + 3}, {720 - 1, 1000}};
    for (Vec2 rim : rims) {
        m_driver->tap(rim);
    }
    settle(1);
    EXPECT_EQ(rules().board().tileCount(), tiles);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(rules().getItemOverlay(), ItemOverlay::Hammer);

    tapCell(0, 0);
    EXPECT_FALSE(overlay->isVisible());
    settle();
    // The tile at (0, 0) has a twin above it, so an ordinary tap would have taken two tiles; the
    // hammer takes one.
    EXPECT_EQ(rules().board().tileCount(), tiles - 1);
    // One charge of 10 in total: the three taps on the rim cost nothing.
    EXPECT_EQ(MyUserHelper::getInstance()->getTotalUserGold(), 300 - 10);
}

TEST_F(PlayScreenTest, ANewGameFromThePausePanelTakesTheColourPanelAndTheOverlayAway) {
    open(GAME_SET_MODE_STANDARD, {kCalmBoard});
    settle();
    rules().doMagicColor();
    // With the recolour item armed, touching a tile chooses it and opens the colour panel instead
    // of popping its group.
    tapCell(0, 0);
    auto* panel = find("pl_stars");
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->isShownInTree());
    auto* own = find<ui::Button>("btn_star_b"); // the tile at (0, 0) is blue
    ASSERT_NE(own, nullptr);
    // A tile cannot be changed to the colour it already has, so that button is disabled and faded
    // while the others stay usable.
    EXPECT_FALSE(own->isEnabled());
    EXPECT_EQ(own->getOpacity(), 100);
    EXPECT_TRUE(find<ui::Button>("btn_star_g")->isEnabled());
    tapWidget(find("btn_pause")); // under the overlay: it takes no touch
    EXPECT_EQ(rules().getGameState(), STATE_PLAYING);
    // The key is not blocked by the overlay, so the game can be paused with the colour panel still
    // open. That is the state the new game has to clear up.
    m_driver->pressKey(KeyCode::Escape);
    ASSERT_EQ(rules().getGameState(), STATE_PAUSED);
    ASSERT_TRUE(tapWidget(findIn("pl_pause", "btn_newgame")));
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(running()->findByName("item_overlay")->isVisible());
    EXPECT_FALSE(find("pl_pause")->isVisible());
    settle();
    EXPECT_TRUE(rules().isWaitingForMove());
}

TEST_F(PlayScreenTest, TheModeDecidesHammerTargetsAndHpIcon) {
    // The lambda runs at once: it opens a standard screen only to note where the icon stands. That
    // screen stays open for the next line, and the loop's first reset removes it.
    const Vec2 hpAt = [this] {
        open(GAME_SET_MODE_STANDARD, {kCalmBoard});
        return find("img_destroy")->getPosition();
    }();
    const Vec2 undoAt = find("btn_undo")->getPosition();
    for (const GAME_SET* mode : kAllModes) {
        SCOPED_TRACE(modeName(mode));
        Director::getInstance()->reset();
        open(*mode, {kCalmBoard});
        const bool standard = mode->kind == kGameKindStandard;
        EXPECT_EQ(find("btn_break")->isVisible(), standard);
        EXPECT_EQ(find("pl_target")->isVisible(), standard);
        EXPECT_EQ(find("pl_next_target")->isVisible(), standard);
        EXPECT_EQ(find("img_destroy")->isVisible(), !standard);
        // The clear modes place the icon 10 units further right and up than the standard layout
        // does.
        EXPECT_EQ(find("img_destroy")->getPosition(), standard ? hpAt : hpAt + Vec2(10, 10));
        EXPECT_EQ(find("btn_undo")->getPosition(), undoAt); // the item row keeps its line in every mode
        EXPECT_EQ(find<ui::Text>("txt_gameover")->getString(),
                  standard ? "Does not reach the target score" : "Does not remove all");
    }
}

TEST_F(PlayScreenTest, OutsideChineseTheBannerTargetAndTheScoreMoveOver) {
    Vec2 zhTarget, zhCurrent;
    // Chinese has to come first: its positions are the reference that the English turn is compared
    // with.
    for (const char* lang : {"zh", "en"}) {
        SCOPED_TRACE(lang);
        Director::getInstance()->reset();
        // The language changes between the reset and the opening, so that no open screen loses its
        // textures and the next one is built from the new paths.
        useLanguage(lang);
        open(GAME_SET_MODE_STANDARD, {kCalmBoard});
        const Vec2 target = find("pl_next_target")->getPosition();
        const Vec2 current = find("pl_current")->getPosition();
        if (std::string(lang) == "zh") {
            zhTarget = target, zhCurrent = current;
            EXPECT_EQ(find<ui::Text>("current_lb")->getString(), "当前分数");
            EXPECT_EQ(find<ui::Text>("txt_colortip")->getString(), "选择变宠物");
        } else {
            // The target stands 100 units further left and the current score 50 further right than
            // in the Chinese layout.
            EXPECT_EQ(target, zhTarget - Vec2(100, 0));
            EXPECT_EQ(current, zhCurrent + Vec2(50, 0));
            EXPECT_EQ(find<ui::Text>("txt_colortip")->getString(), "Select Target Pet");
        }
    }
}

// Takes the band's pixels while a tile passes behind it and again when the board is at rest. A
// tile drawn in front would make the two differ, so anything else that changes in the band has to
// be kept still.
TEST_F(PlayScreenTest, PetsDroppingInStayBehindTheTopBand) {
    SettingsStore::getInstance()->setInt(gamekeys::kBuyItemCount.name, 1); // no pulsing lucky button
    // Whether a tile is drawn (its centre) over the top band: above the item row's lower edge.
    constexpr float kBandBottom = 915;
    // A std::function is needed because the lambda calls itself by name to walk the whole node
    // tree.
    std::function<bool(const Node&)> anyOverBand = [&](const Node& n) {
        if (dynamic_cast<const StarSprite*>(&n) != nullptr && n.isVisible()) {
            const float y = n.getParent()->convertToWorldSpace(n.getPosition()).y;
            // A centre above 945 puts a tile of half height 34 almost wholly over the band's edge
            // at 915, and 1250 keeps most of it below the top of the screen at 1280.
            if (y > kBandBottom + 30 && y < 1250) {
                return true;
            }
        }
        for (const auto& child : n.getChildren()) {
            if (anyOverBand(*child)) {
                return true;
            }
        }
        return false;
    };
    auto band = [this] {
        m_backend->render();
        std::vector<Color4B> out;
        // One sample per 5 units each way gives 73 rows of 144 points, close enough together that
        // a tile 68 wide cannot slip between them.
        for (float y = kBandBottom; y < 1280; y += 5) {
            for (float x = 2; x < 720; x += 5) {
                out.push_back(m_backend->pixelAt({x, y}));
            }
        }
        return out;
    };
    // Counts the samples whose colour differs, leaving alpha aside. Both lists come from band, so
    // they have the same length and order.
    auto differing = [](const std::vector<Color4B>& a, const std::vector<Color4B>& b) {
        size_t n = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            n += (a[i].r != b[i].r || a[i].g != b[i].g || a[i].b != b[i].b) ? 1 : 0;
        }
        return n;
    };
    // The band mid-drop against the band once every tile stands in its cell.
    auto checkDrop = [&](const char* what) {
        SCOPED_TRACE(what);
        bool dropping = false;
        for (int frame = 0; frame < 240 && !dropping; ++frame) {
            m_driver->frame();
            dropping = anyOverBand(*running());
        }
        // Without a tile over the band the comparison would pass without having tested anything.
        // The assertion leaves only this lambda, not the test.
        ASSERT_TRUE(dropping) << "no tile passed the band's height";
        const std::vector<Color4B> mid = band();
        settle();
        EXPECT_EQ(differing(mid, band()), 0u);
    };
    // The standard mode comes last because the undo part below goes on with the screen this loop
    // leaves open.
    for (const GAME_SET* mode : {&GAME_SET_MODE_CLEAR_4C, &GAME_SET_MODE_STANDARD}) {
        SCOPED_TRACE(modeName(mode));
        Director::getInstance()->reset();
        open(*mode, {kCalmBoard});
        checkDrop("the level's board");
    }
    // (In the standard mode: a clear mode's undo also bumps the HP icon in the band.)
    tapCell(6, 0); // two moves: undo goes back to the board after the first
    settle();
    tapCell(0, 0);
    settle();
    // The score display lies in the compared area, so labels still on their way would count as
    // differences.
    advance(2); // the points have landed
    const int gold = MyUserHelper::getInstance()->getTotalUserGold();
    rules().doUndo(); // the board is built again from its saved position
    m_driver->frame();
    // The price taken from the wallet is the proof that the undo was accepted; a refused one would
    // drop no tiles.
    ASSERT_LT(MyUserHelper::getInstance()->getTotalUserGold(), gold) << "no undo";
    checkDrop("undo");
}

TEST_F(PlayScreenTest, PopsTakeThePetsColourAndFlyingPointsAreOutlined) {
    open(GAME_SET_MODE_STANDARD, {kCalmBoard});
    settle();
    tapCell(6, 0); // the block of four of colour 4
    // Early enough that the first effects still exist. The tiles of a group go one after another,
    // so the checks below ask for at least one and not for four.
    advance(0.05);
    int pops = 0, labels = 0;
    for (const auto& child : running()->findByName("game_zone")->getChildren()) {
        // Effects and labels share the game zone with the tiles, and the z order is what tells
        // them apart.
        if (child->getLocalZOrder() == BoardSprites::kPopZOrder) {
            ++pops;
            EXPECT_EQ(child->getColor(), (Color3B{kStarColors[4].r, kStarColors[4].g, kStarColors[4].b}));
        } else if (auto* label = dynamic_cast<Label*>(child.get());
                   label != nullptr && child->getLocalZOrder() == BoardSprites::kPointsZOrder) {
            ++labels;
            EXPECT_EQ(label->getOutlineWidth(), BoardSprites::kPointsOutline);
        }
    }
    EXPECT_GE(pops, 1);
    EXPECT_GE(labels, 1);
}

// The rules count points when a tile pops, while the label waits for the flying points, so the two
// are checked at different times.
TEST_F(PlayScreenTest, TheScoreShownWaitsForThePointsToLand) {
    open(GAME_SET_MODE_STANDARD, {kCalmBoard});
    settle();
    auto* score = find<ui::Text>("current_num");
    ASSERT_NE(score, nullptr);
    ASSERT_EQ(play()->getScoreLabel(), score);
    tapCell(0, 0); // a pair: 5 for the first tile, 15 for the second
    // Only the first tile has been counted so far; the second brings the total to 5 + 15 = 20.
    EXPECT_EQ(rules().getScore(), 5);
    int labels = 0;
    for (const auto& child : running()->findByName("game_zone")->getChildren()) {
        auto* label = dynamic_cast<Label*>(child.get());
        if (label != nullptr && label->getLocalZOrder() == PlayScene::kPointsZOrder) {
            ++labels;
            EXPECT_EQ(label->getAnchorPoint(), Vec2(1.0f, 0.5f));
            EXPECT_EQ(label->getFontSize(), 40);
        }
    }
    EXPECT_EQ(labels, 1); // the second tile leaves 0.1 s later
    advance(0.4);
    // The rules are already ahead, but the first points are still in flight and the label keeps
    // its old value.
    EXPECT_EQ(score->getString(), "0");
    settle();
    advance(1.0); // drop 0.4 s, climb, rise 0.4 s
    EXPECT_EQ(score->getString(), "20");
    EXPECT_EQ(find<ui::Text>("best_num")->getString(), "20");
    EXPECT_EQ(find<ui::Text>("scoreTipLabel")->getString(), "2 pets 20 Points");
}

TEST_F(PlayScreenTest, ABlastBumpsTheHpIconAndChangesTheNumberAtItsLargest) {
    // Columns 0 and 1 hold lone tiles, so the tap must blast; the pair in column 2 keeps a normal
    // move on the board.
    open(GAME_SET_MODE_CLEAR_4C, {columns({"0", "1", "22"})});
    settle();
    auto* icon = find("img_destroy");
    auto* hp = find<ui::Text>("txt_destroy_num");
    ASSERT_EQ(hp->getString(), "10");
    tapCell(0, 0); // a lone tile: blast for one HP
    // The icon is near its peak of 1.5 at 0.15 s, the number has changed by 0.17 s, and the icon
    // is back at its own size by 0.32 s.
    advance(0.15);
    EXPECT_NEAR(icon->getScale(), 1.5, 0.05);
    advance(0.02);
    EXPECT_EQ(hp->getString(), "9");
    advance(0.15);
    EXPECT_FLOAT_EQ(icon->getScale(), 1.0f);
}

TEST_F(PlayScreenTest, TheLuckyButtonPulsesUntilAnItemButtonIsPressed) {
    open(GAME_SET_MODE_STANDARD, {kCalmBoard});
    auto* lucky = find("btn_lucky");
    advance(0.75); // half-way through the first growth
    // Half of the first growth gives 1.1, so a full one reaches 1.2.
    EXPECT_NEAR(lucky->getScale(), 1.1, 0.01);
    settle();
    ASSERT_TRUE(tapWidget(find("btn_magiccolor")));
    EXPECT_EQ(lucky->getScale(), 1.0f);
    // A scale of 1 could also be met in passing, so the actions must be gone as well.
    EXPECT_EQ(lucky->getNumberOfRunningActions(), 0u);
    // The press is stored in the settings, which a director reset leaves alone; the second opening
    // below depends on that.
    EXPECT_EQ(gamekeys::read(gamekeys::kBuyItemCount), 1);
    ASSERT_NE(itemDialog(play()), nullptr);
    EXPECT_TRUE(itemDialog(play())->isVisible());

    // Once an item button was ever pressed, a new level does not pulse.
    Director::getInstance()->reset();
    open(GAME_SET_MODE_STANDARD, {kCalmBoard});
    advance(0.75);
    EXPECT_EQ(find("btn_lucky")->getScale(), 1.0f);
}

// Each of the six states is tried with the button and with the key, twelve runs, each on a new
// screen so that no earlier effect carries over.
TEST_F(PlayScreenTest, PauseBackAndHomeFollowTheStateTable) {
    enum Effect { Nothing, Pauses, GoesHome };
    const struct {
        int state;
        Effect pauseButton;
        Effect backKey;
    } cases[] = {{STATE_CREATED, Nothing, Nothing},    {STATE_STARTING, Nothing, Nothing},
                 {STATE_PLAYING, Pauses, Pauses},      {STATE_PAUSED, Nothing, GoesHome},
                 {STATE_LEVEL_OVER, Nothing, Nothing}, {STATE_GAME_OVER, Nothing, GoesHome}};
    for (const auto& c : cases) {
        for (bool back : {false, true}) {
            SCOPED_TRACE(std::to_string(c.state) + (back ? " back" : " pause"));
            Director::getInstance()->reset();
            open(GAME_SET_MODE_STANDARD, {kCalmBoard});
            settle();
            // The state is forced once the board is at rest, because several of these states could
            // not be reached by playing in a few steps.
            play()->setGameState(c.state);
            if (back) {
                m_driver->pressKey(KeyCode::Escape);
            } else {
                ASSERT_TRUE(tapWidget(find("btn_pause")));
            }
            const Effect effect = back ? c.backKey : c.pauseButton;
            // Forcing the paused state does not open the panel, so it may be visible only where
            // the input itself paused the game.
            EXPECT_EQ(find("pl_pause")->isVisible(), effect == Pauses);
            advance(1.1);
            EXPECT_EQ(running()->getName(), effect == GoesHome ? "start" : "play");
            // After going home there is no play scene left to ask, so the state is read only when
            // nothing should have happened.
            if (effect == Nothing) {
                EXPECT_EQ(rules().getGameState(), c.state);
            }
        }
    }
}

TEST_F(PlayScreenTest, BackTwiceWhilePlayingPausesThenGoesHomeKeepingTheSave) {
    open(GAME_SET_MODE_STANDARD, {kCalmBoard});
    settle();
    tapCell(0, 0);
    settle();
    // Backspace and Escape both act as the Back key, so one of each is used here.
    m_driver->pressKey(KeyCode::Backspace);
    EXPECT_EQ(rules().getGameState(), STATE_PAUSED);
    EXPECT_TRUE(find("pl_pause")->isVisible());
    m_driver->pressKey(KeyCode::Escape);
    EXPECT_EQ(PlayScene::getInstance(), nullptr);
    advance(1.1);
    EXPECT_EQ(running()->getName(), "start");
    // The default of 0 differs from the expected 1, so a save that was lost would show.
    EXPECT_EQ(SettingsStore::getInstance()->getInt(GAME_SET_MODE_STANDARD.keySaveLevel, 0), 1);
    m_driver->pressKey(KeyCode::Other); // other keys are not the play screen's
}

TEST_F(PlayScreenTest, GameOverShowsThePanelThenHomeAndTheSameModeStartsAtLevelOne) {
    setShareMenu(nullptr);
    // One pair and ten lone tiles: the level is lost after the first tap.
    open(GAME_SET_MODE_STANDARD, {columns({"00", "1212121212"})});
    settle();
    tapCell(0, 0);
    settle();
    // A lost level offers a revive before the game is over, so the offer has to be turned down
    // first.
    ASSERT_TRUE(rules().isReviveOffered());
    closeReviveOffer();
    EXPECT_EQ(rules().getGameState(), STATE_GAME_OVER);
    EXPECT_TRUE(find("pl_over")->isVisible());
    EXPECT_TRUE(find("img_gameOver")->isShownInTree());
    auto* reward = find<ui::Text>("txt_gold_reward");
    EXPECT_TRUE(reward->isVisible());
    EXPECT_EQ(reward->getString(), "Reward 0 Gold");
    EXPECT_EQ(host->count("showInterstitialStatic"), 1u); // no rating dialog was shown

    tapWidget(findIn("pl_over", "btn_share"));
    EXPECT_TRUE(logContains("share"));
    ASSERT_TRUE(tapWidget(findIn("pl_over", "btn_gohome")));
    advance(1.1);
    ASSERT_EQ(running()->getName(), "start");
    // The default is -1, so the 0 must have been written by the game over and is not just a
    // missing entry.
    EXPECT_EQ(SettingsStore::getInstance()->getInt(GAME_SET_MODE_STANDARD.keySaveLevel, -1), 0);

    Is_Continue = false; // what the start screen makes of a mode without a saved level
    Cur_Level = 1;
    open(GAME_SET_MODE_STANDARD, {kCalmBoard});
    settle();
    EXPECT_EQ(find<ui::Text>("level_num")->getString(), "1");
    EXPECT_EQ(find<ui::Text>("current_num")->getString(), "0");
    EXPECT_FALSE(find("pl_over")->isVisible());
    // The reward line was shown by the game that ended, and the new screen must start with it
    // hidden.
    EXPECT_FALSE(find("txt_gold_reward")->isVisible());
}

TEST_F(PlayScreenTest, TheRankingComesOverThePausedScreenAndLeavesItAsItWas) {
    open(GAME_SET_MODE_STANDARD, {kCalmBoard});
    settle();
    PlayScene* before = play();
    const std::string board = rules().board().toPositionString();
    ASSERT_TRUE(tapWidget(find("btn_pause")));
    ASSERT_TRUE(tapWidget(findIn("pl_pause", "btn_ranklist")));
    EXPECT_TRUE(logContains("Show Ranking"));
    advance(1.1);
    ASSERT_EQ(running()->getName(), "rank");
    // The play time is reported when the ranking covers the screen, and a second time at the end
    // of the test when the player goes home.
    EXPECT_EQ(host->count("onEventDuration"), 1u); // the play time up to the ranking
    Director::getInstance()->popScene(1.0);
    advance(1.1);
    ASSERT_EQ(running()->getName(), "play");
    // The ranking was put on top of the play scene, so the very same object comes back, with its
    // panel, state and board.
    EXPECT_EQ(play(), before);
    EXPECT_TRUE(find("pl_pause")->isVisible());
    EXPECT_EQ(rules().getGameState(), STATE_PAUSED);
    EXPECT_EQ(rules().board().toPositionString(), board);
    EXPECT_EQ(play()->drawnBoard(), board);
    ASSERT_TRUE(tapWidget(findIn("pl_pause", "btn_continue")));
    EXPECT_EQ(rules().getGameState(), STATE_PLAYING);
    before->goHome();
    advance(1.1);
    EXPECT_EQ(host->count("onEventDuration"), 2u);
}

TEST_F(PlayScreenTest, TheGoldButtonFollowsTheWalletAndNeedsAnOfferWall) {
    for (bool wall : {true, false}) {
        SCOPED_TRACE(wall);
        Director::getInstance()->reset();
        // The host is replaced while no screen is open, so the new screen asks the new one whether
        // it has an offer wall.
        newHost(wall);
        open(GAME_SET_MODE_STANDARD, {kCalmBoard});
        auto* gold = find<ui::Button>("btn_add_gold");
        ASSERT_NE(gold, nullptr);
        EXPECT_EQ(gold->isEnabled(), wall);
        EXPECT_EQ(gold->getNormalTextureName() == "item_ico_gold_noadd.png", !wall);
        EXPECT_EQ(gold->getTitleText(), " 300");
        MyUserHelper::getInstance()->changeUserGold(25);
        // The title follows the wallet on the next frame, not at the moment the gold changes.
        m_driver->frame();
        EXPECT_EQ(gold->getTitleText(), " 325");
        settle();
        // Calls made while the screen opened are forgotten, so the count below belongs to this
        // tap.
        host->clear();
        tapWidget(gold);
        EXPECT_EQ(host->count("showAdsWallStatic"), wall ? 1u : 0u);
        // A director reset does not touch the wallet, and the next turn expects to read 300 again.
        MyUserHelper::getInstance()->setTotalUserGold(300);
    }
}

TEST_F(PlayScreenTest, TheSoundSwitchGovernsTheScreensEffects) {
    open(GAME_SET_MODE_STANDARD, {kCalmBoard});
    settle();
    auto* sound = find<ui::Button>("btn_sound");
    EXPECT_EQ(sound->getNormalTextureName(), "sound_on.png");
    ASSERT_TRUE(tapWidget(sound));
    EXPECT_FALSE(Is_OpenSound);
    // The default is the opposite of the expected value, so this holds only if the switch was
    // really saved. The check after switching back is made the same way.
    EXPECT_FALSE(SettingsStore::getInstance()->getBool("OpenSound", true));
    EXPECT_EQ(sound->getNormalTextureName(), "sound_off.png");
    // What was played before the switch went off is dropped, so that an empty record means silence
    // since then.
    Audio::getInstance()->recorder()->clear();
    tapCell(0, 0);
    settle();
    EXPECT_TRUE(Audio::getInstance()->recorder()->played().empty());
    ASSERT_TRUE(tapWidget(sound));
    EXPECT_TRUE(SettingsStore::getInstance()->getBool("OpenSound", false));
    // The first tap removed the pair of colour 0, so the pair of colour 1 has fallen into its
    // place and this tap has a group to pop.
    tapCell(0, 0);
    settle();
    const auto played = Audio::getInstance()->recorder()->played();
    EXPECT_EQ(played.size(), 2u);
    EXPECT_EQ(sound->getNormalTextureName(), "sound_on.png");
}

TEST_F(PlayScreenTest, TheGuideOpensOnFirstEntryOnlyWithoutABestScoreInTheModeFamily) {
    // The three clear modes form one family: a best score in any of them spares the guide in the
    // others, while the standard mode counts only its own.
    const struct {
        const GAME_SET* mode;
        const GAME_SET* bestIn; // null: no best score anywhere
        bool guide;
    } cases[] = {{&GAME_SET_MODE_STANDARD, nullptr, true},
                 {&GAME_SET_MODE_STANDARD, &GAME_SET_MODE_STANDARD, false},
                 {&GAME_SET_MODE_STANDARD, &GAME_SET_MODE_CLEAR_4C, true},
                 {&GAME_SET_MODE_CLEAR_4C, nullptr, true},
                 {&GAME_SET_MODE_CLEAR_4C, &GAME_SET_MODE_CLEAR_3C, false},
                 {&GAME_SET_MODE_CLEAR_INC, &GAME_SET_MODE_CLEAR_4C, false},
                 {&GAME_SET_MODE_CLEAR_4C, &GAME_SET_MODE_CLEAR_INC, false},
                 {&GAME_SET_MODE_STANDARD, &GAME_SET_MODE_CLEAR_INC, true},
                 {&GAME_SET_MODE_CLEAR_3C, &GAME_SET_MODE_STANDARD, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(modeName(c.mode) + " best in " + (c.bestIn ? c.bestIn->key : "none"));
        Director::getInstance()->reset();
        for (const GAME_SET* m : kAllModes) {
            // The scores are written for all modes in each turn, since settings survive the reset.
            // With a null bestIn no mode matches and they are all 0.
            SettingsStore::getInstance()->setInt(m->keyBestScore, m == c.bestIn ? 500 : 0);
        }
        // Calls from the previous case must not be counted with this opening's.
        host->clear();
        open(*c.mode, {kCalmBoard});
        // Opening the guide takes the banner away; it comes back when the guide closes.
        EXPECT_EQ(host->count("hideBannerStatic"), c.guide ? 1u : 0u);
        EXPECT_EQ(host->count("showBannerStatic"), 1u);
        // Whether or not the guide is open, the rules have got equally far at this point.
        EXPECT_EQ(rules().getGameState(), STATE_STARTING);
    }
}

// Not a check: the moments a player sees, written to build/screens/ in both languages to be looked at.
TEST_F(PlayScreenTest, ScreenshotsOfTheMomentsAPlayerSees) {
    const std::string out = std::string(TAPFOLD_OUTPUT_DIR) + "/screens/";
    std::filesystem::create_directories(out);
    for (const char* lang : {"zh", "en"}) {
        Director::getInstance()->reset();
        // The search paths and texts are changed with no screen open, since a layout is built when
        // the scene is created.
        useLanguage(lang);
        const std::string name = out + "play_" + lang + "_";
        open(GAME_SET_MODE_STANDARD, {kCalmBoard});
        advance(1.0);
        m_backend->render();
        EXPECT_TRUE(m_driver->screenshot(name + "banner.png"));
        settle();
        tapCell(6, 0); // the block of four
        advance(0.45);
        m_backend->render();
        EXPECT_TRUE(m_driver->screenshot(name + "move.png"));
        settle();
        m_driver->pressKey(KeyCode::Escape);
        m_backend->render();
        EXPECT_TRUE(m_driver->screenshot(name + "pause.png"));
        // The second Escape goes home and gives up the instance, so the next open builds a new
        // scene without a director reset.
        m_driver->pressKey(KeyCode::Escape);
        advance(1.1);
        Cur_Level = 1;
        // Once the pair is gone the ten alternating tiles offer no group, so a single tap leads to
        // the game over panel.
        open(GAME_SET_MODE_STANDARD, {columns({"00", "1212121212"})});
        settle();
        tapCell(0, 0);
        settle();
        closeReviveOffer();
        advance(0.5);
        m_backend->render();
        EXPECT_TRUE(m_driver->screenshot(name + "gameover.png"));
        tapWidget(findIn("pl_over", "btn_gohome"));
        advance(1.1);
        open(GAME_SET_MODE_CLEAR_INC, {kCalmBoard});
        settle();
        rules().doMagicColor();
        // The armed recolour item makes this tap open the colour panel, which is the moment to be
        // pictured.
        tapCell(1, 1);
        advance(0.2);
        m_backend->render();
        EXPECT_TRUE(m_driver->screenshot(name + "clear_colours.png"));
    }
}
