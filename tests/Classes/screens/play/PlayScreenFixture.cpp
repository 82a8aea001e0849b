/*
 * Brings up a play screen under test and plays it in virtual time. Settings, wallet, tick and mode
 * globals are put to known values before each case, because the screen reads them through
 * singletons and globals. open queues boards and runs the scene, the tap helpers send touches
 * through the driver, and settle advances frames until the rules can take the next move. The rules
 * accessor dereferences the current scene, so it needs an open play screen.
 */
#include "PlayScreenFixture.h"

#include "CReviveLayer.h"
#include "Director.h"
#include "EconomyClock.h"
#include "EconomyTesting.h"
#include "EngineTestEnv.h"
#include "FileUtils.h"
#include "GameItem.h"
#include "Image.h"
#include "LangDict.h"
#include "Language.h"
#include "SettingsStore.h"
#include "SoundSwitch.h"
#include "StarBoard.h"
#include "UserHelper.h"

#include <filesystem>

using namespace engine;

void PlayScreenTest::SetUp() {
    EngineTestEnv::SetUp();
    m_backend->setRenderEachFrame(false); // cases that look at pixels render when they look
    resetEconomyForTests();
    econclock::setTickForTests(1000);
    newHost(true);
    useLanguage("en");
    MyUserHelper::getInstance()->setTotalUserGold(300);
    Is_OpenSound = true;
    CurGameSet = GAME_SET_MODE_STANDARD;
    Cur_Level = 1;
    Cur_LevelScore = 0;
    Is_Continue = false;
}

// The scenes go first, while the host they call still exists; the base environment goes last
// because the steps above still use it.
void PlayScreenTest::TearDown() {
    Director::getInstance()->reset();
    host.reset();
    resetEconomyForTests();
    EngineTestEnv::TearDown();
}

void PlayScreenTest::newHost(bool adsWall, std::set<std::string> missing) {
    // The old host is destroyed before the new one is constructed; assignment alone would have
    // both alive for a moment.
    host.reset();
    host = std::make_unique<RecordingHost>(std::move(missing));
    host->setSupportsAdsWall(adsWall);
}

void PlayScreenTest::useLanguage(const std::string& code) {
    syslang::set(code);
    resetAppLangDictForTests();
    initAppLangDict();
    // A code other than zh takes the en folders, though the text tables are still given the code
    // itself.
    const std::string lang = code == "zh" ? "zh" : "en";
    const std::string assets = TAPFOLD_BUILD_ASSETS;
    std::vector<std::string> paths;
    for (const char* root : {"/res-animal/", "/PublicRes/"}) {
        paths.push_back(assets + root + lang + "/");
        paths.push_back(assets + root + "pub/");
    }
    paths.push_back(TAPFOLD_SOURCE_LAYOUTS "/"); // until the asset pipeline copies the layouts
    // Stand-in tiles where the art is not built yet, so that the board can be seen.
    bool tilesBuilt = false;
    for (const std::string& path : paths) {
        tilesBuilt = tilesBuilt || std::filesystem::exists(path + "star_b.png");
    }
    if (!tilesBuilt) {
        const std::string stand = dir() + "standin/";
        std::filesystem::create_directories(stand);
        if (writeSamplePictures(stand)) {
            const char* names[] = {"b", "g", "p", "r", "y"};
            for (const char* n : names) {
                // The error code overload does not throw, so a failed copy leaves that one picture
                // out and the case goes on.
                std::error_code ec;
                std::filesystem::copy_file(stand + "tile_" + n + ".png", stand + "star_" + n + ".png",
                                           std::filesystem::copy_options::overwrite_existing, ec);
            }
            paths.push_back(stand);
        }
    }
    FileUtils::getInstance()->setSearchPaths(paths);
    // Pictures have the same names in both languages, so textures cached from the former paths
    // must not be used again.
    TextureCache::getInstance()->removeAll();
}

// The mode is set before the scene is created, and the boards are queued before it runs and deals
// its first level. createScene returns an existing scene, so a second call needs a director reset
// or goHome first.
PlayScene* PlayScreenTest::open(const GAME_SET& mode, const std::vector<std::string>& boards) {
    CurGameSet = mode;
    auto scene = PlayScene::createScene();
    for (const std::string& board : boards) {
        PlayScene::getInstance()->rules()->queueBoard(board);
    }
    Director::getInstance()->runWithScene(scene);
    return PlayScene::getInstance();
}

Scene* PlayScreenTest::running() const {
    return Director::getInstance()->getRunningScene();
}

void PlayScreenTest::settle(double seconds) {
    const double step = 0.05;
    for (double t = 0; t < seconds; t += step) {
        PlayScene* p = PlayScene::getInstance();
        if (p == nullptr || p->rules()->isWaitingForMove() || p->getGameState() == STATE_GAME_OVER) {
            break;
        }
        m_driver->advance(step);
    }
    m_driver->advance(0.5); // the last moves end, the flying labels land
}

bool PlayScreenTest::tapWidget(ui::Widget* w) {
    if (w == nullptr || !w->isShownInTree()) {
        return false;
    }
    const Rect r = w->getWorldBoundingBox();
    m_driver->tap({r.midX(), r.midY()});
    // True says that a tap was sent, not that the widget took it: an overlay above may still catch
    // it.
    return true;
}

void PlayScreenTest::tapCell(int column, int row) {
    m_driver->tap(play()->geometry().cellCenter(column, row));
}

int PlayScreenTest::groupCell() const {
    const StarBoard& board = rules().board();
    for (int cell = 0; cell < kBoardCells; ++cell) {
        // Cells are numbered column by column: with ten rows, cell 23 is column 2, row 3. Looking
        // up and right is enough, since the lower or left tile of a pair is tested against the
        // other.
        const StarTile* t = board.getStarByIndex(cell);
        if (t == nullptr) {
            continue;
        }
        const int c = cell / kBoardRows, r = cell % kBoardRows;
        const StarTile* up = r + 1 < kBoardRows ? board.getStar(c, r + 1) : nullptr;
        const StarTile* right = c + 1 < kBoardColumns ? board.getStar(c + 1, r) : nullptr;
        if ((up != nullptr && up->getMyID() == t->getMyID()) ||
            (right != nullptr && right->getMyID() == t->getMyID())) {
            return cell;
        }
    }
    return -1;
}

void PlayScreenTest::closeReviveOffer() {
    for (const auto& child : play()->getChildren()) {
        if (dynamic_cast<CReviveLayer*>(child.get()) != nullptr) {
            // Removal changes the list being walked, so the loop must end here.
            child->removeFromParent();
            break;
        }
    }
    play()->gameOver(0);
}
