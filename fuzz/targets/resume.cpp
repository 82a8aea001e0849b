// Resuming a game from a save payload through the real path: the first byte picks the mode and
// the level, the rest is the payload in the mode's save file; the game is resumed, settled, and
// then takes an undo and a tap as a player would.
#include "CFileRD.h"
#include "EconomyTesting.h"
#include "FuzzSupport.h"
#include "GameSet.h"
#include "LangDict.h"
#include "Language.h"
#include "PlayRules.h"
#include "Scheduler.h"
#include "SettingsStore.h"
#include "UserHelper.h"

#include <string>

namespace {
constexpr double kSettleSeconds = 600.0;
constexpr int kGold = 100000;

void settle() {
    Scheduler::main().runUntilIdle(kSettleSeconds);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    static const bool ready = [] {
        fuzzsupport::writableDir();
        syslang::set("en");
        initAppLangDict();
        return true;
    }();
    (void)ready;
    const GAME_SET& mode = *allGameSets()[data[0] % allGameSets().size()];
    const int level = 1 + (data[0] >> 2) % 40;
    CurGameSet = mode;
    Scheduler::main().reset();
    {
        CFileRD file(std::string(mode.key) + ".data");
        file.Write(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    }
    SettingsStore::getInstance()->setInt(mode.keySaveLevel, level);
    MyUserHelper::getInstance()->setTotalUserGold(kGold);
    Is_Continue = true;
    {
        PlayView view;
        PlayRules game(view);
        game.initGame();
        settle();
        game.doUndo();
        settle();
        for (int cell = 0; cell < kBoardCells; ++cell) {
            if (game.board().getStarByIndex(cell) != nullptr) {
                game.tap(cell / kBoardRows, cell % kBoardRows);
                break;
            }
        }
        settle();
    }
    Scheduler::main().reset();
    return 0;
}
