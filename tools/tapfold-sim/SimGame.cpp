/*
 * Drives the real game rules without a screen. playGame seeds the shared random generator, then
 * loops: it lets the virtual clock run dry, reads the board and session, answers a revive offer,
 * buys an item or taps the strategy's cell, and checks each tap that stays in its level against
 * its own copy of the board. makeWorkerDir and then setUpProcess have to run before the first
 * game, because settings and texts belong to the process. The finished record travels as one JSON
 * line, written by toJsonLine and read back by fromJsonLine.
 */
#include "SimGame.h"

#include "DirLock.h"
#include "FileUtils.h"
#include "GameItem.h"
#include "LangDict.h"
#include "Language.h"
#include "Log.h"
#include "PUB_Func.h"
#include "PlayRules.h"
#include "Scheduler.h"
#include "SettingsStore.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <filesystem>

#include <unistd.h>

namespace sim {
namespace {

// One frame covers every chain of timers a move or a level end starts: the virtual clock then
// jumps from one due timer to the next instead of stepping sixty times a second.
constexpr double kFrameSeconds = 1000.0;
constexpr double kMaxSettleSeconds = 1e6;
constexpr int kMaxActions = 20000; // a game far longer than any is a fault, not a game

SimBoard fromGame(const StarBoard& board) {
    SimBoard out;
    for (int cell = 0; cell < kCells; ++cell) {
        if (const StarTile* tile = board.getStarByIndex(cell)) {
            out.set(cell, static_cast<int8_t>(tile->getMyID()));
        }
    }
    return out;
}

// Cells are numbered down one column after another, so division gives the column and the remainder
// the row: with ten rows, tap on cell 37 becomes "tap:3,7".
std::string cellText(const char* action, int cell) {
    return PUB_strformat("%s:%d,%d", action, cell / kRows, cell % kRows);
}

// What a simulated game does outside itself: a wallet of its own that refuses a debit below zero
// as the player's does; no statistics, no events, nothing sent.
class SimEffects : public GameEffects {
public:
    explicit SimEffects(int gold) : m_gold(gold) {}
    bool changeGold(int delta) override {
        // The sum is taken in long long so that a large debit cannot wrap before the test.
        // Spending down to exactly zero is allowed: 50 with -50 leaves 0, while 50 with -51 is
        // refused and leaves the wallet as it was.
        if (static_cast<long long>(m_gold) + delta < 0) {
            return false;
        }
        m_gold += delta;
        return true;
    }
    void offerGold() override {}
    void countGameStart(const char*) override {}
    void countGameOver(const char*) override {}
    void reportEvent(const char*, const char*) override {}
    int itemBarPresses() override { return 1; }
    void countItemBarPress() override {}
    void offerBestScore(int, int) override {}
    [[nodiscard]] int gold() const { return m_gold; }

private:
    int m_gold;
};

// Both limits must hold: uses so far below kItemUsesPerGame, and enough gold for the price at the
// item's current buy level. The retry does not pass through here; playGame checks only its price,
// once the game has offered it.
bool canBuy(const PlayRules& game, const SimEffects& wallet, int item) {
    return game.getBuyItem(item) < kItemUsesPerGame &&
           wallet.gold() >= GetItemPrice(GAME_ITEMS[item], game.getBuyItemLevel(item));
}

// Clear mode, only lone tiles left: a lone tile next to another colour takes that colour, so
// the pair is tapped instead of blasting. Returns the cell and the colour, or -1.
int magicColourTarget(const SimBoard& board, int colours, int& colour) {
    // Cells are scanned in index order and the first match wins, so the same board gives the same
    // purchase. Colours are not compared, because the caller asks only when no group is left and
    // touching tiles must then differ.
    for (int cell = 0; cell < kCells; ++cell) {
        if (board.at(cell) == kEmpty) {
            continue;
        }
        const int column = cell / kRows;
        const int row = cell % kRows;
        // The row tests keep cell + 1 and cell - 1 inside the column. With ten rows, cell 9 is the
        // end of column 0 and cell 10 the start of column 1: consecutive numbers, but not
        // neighbours. -1 marks a side beyond the edge.
        const int neighbours[4] = {row + 1 < kRows ? cell + 1 : -1, row > 0 ? cell - 1 : -1,
                                   column > 0 ? cell - kRows : -1, column + 1 < kColumns ? cell + kRows : -1};
        for (int n : neighbours) {
            if (n >= 0 && board.at(n) != kEmpty && board.at(n) < colours) {
                colour = board.at(n);
                return cell;
            }
        }
    }
    // No tile touches another of a usable colour; `colour` keeps the caller's value.
    return -1;
}

// Overrides nothing, so the rules run against whatever PlayView does by default.
class SilentView : public PlayView {};

} // namespace

// The caller owns the directory and has to remove it; the returned path ends in a slash. A
// /dev/shm that is absent or not writable sends the worker to the system's temporary directory.
std::string makeWorkerDir() {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path(ec);
    std::string pattern = (base / "tapfold-sim-XXXXXX").string();
    // mkdtemp writes the generated name over the six X characters, so it needs a mutable buffer
    // with its own terminating zero.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const char* made = ::mkdtemp(buf.data());
    return made != nullptr ? std::string(made) + "/" : std::string();
}

bool setUpProcess(const std::string& writableDir) {
    tflog::setQuiet(true);
    // The path goes in before the lock and the reload, since neither of them is given a directory.
    FileUtils::getInstance()->setWritablePath(writableDir);
    if (!DirLock::lockWritableDir("tapfold-sim", 0)) {
        return false;
    }
    SettingsStore::getInstance()->reload();
    // A fixed language, set before the dictionary is built, keeps the texts independent of the
    // machine's locale.
    syslang::set("en");
    initAppLangDict();
    return true;
}

// Keys are matched exactly, case included. The result points into the game's own table, so callers
// keep it without freeing it; an unknown key gives null.
const GAME_SET* modeByKey(const std::string& key) {
    for (const GAME_SET* mode : allGameSets()) {
        if (key == mode->key) {
            return mode;
        }
    }
    return nullptr;
}

// Each pass of the loop performs one action and settles the clock before the state is read again.
// An error ends the loop but still returns the moves, level and score reached so far, so the
// failing game can be examined.
GameRecord playGame(const GameSpec& spec, Strategy& strategy) {
    GameRecord rec;
    rec.mode = spec.mode->key;
    rec.strategy = strategy.name();
    rec.seed = spec.seed;

    // The same start as tapfold-replay --seed --gold: the seed, the wallet, a new game.
    PUB_SeedRand(static_cast<long>(spec.seed));
    SimEffects wallet(spec.gold);
    GameSession session;
    session.mode = *spec.mode;
    session.resume = false;
    session.level = 1;
    session.levelScore = 0;
    session.colours = spec.mode->colorCount;
    // One strategy object serves many games, so it is restarted from the game's seed here;
    // otherwise its choices would depend on the games played before.
    strategy.startGame(static_cast<uint64_t>(spec.seed));

    Scheduler clock;
    clock.setFrameInterval(kFrameSeconds);
    auto settle = [&clock] { clock.runUntilIdle(kMaxSettleSeconds); };
    SilentView view;
    PlayRules game(view, session, wallet, clock);
    game.setSaveFileEnabled(false); // no game here is ever resumed
    game.initGame();
    settle();

    const bool clear = spec.mode->kind == kGameKindClear;
    const bool items = spec.gold > 0;
    // The loop's own idea of the current level. The session moves on while the clock settles, and
    // the difference between the two is how a finished level is noticed.
    int level = session.level;
    // Levels start at 1, so 0 means that no lucky item has been bought yet.
    int luckyLevel = 0;
    // The cost is taken from the wallet's change instead of the price list: 500 gold before and
    // 380 after adds 120 to `spent`, and a purchase that takes nothing adds 0.
    auto buy = [&](const std::string& action, auto&& perform) {
        const int before = wallet.gold();
        perform();
        rec.moves.push_back(action);
        rec.spent += before - wallet.gold();
        settle();
    };

    while (game.getGameState() != STATE_GAME_OVER) {
        if (static_cast<int>(rec.moves.size()) >= kMaxActions) {
            rec.error = "too many actions";
            break;
        }
        // An open offer is answered before the waiting-for-move test, which treats a game that is
        // not waiting as an error.
        if (game.isReviveOffered()) {
            if (items && wallet.gold() >= GetItemPrice(GAME_ITEM_RETRY, game.getBuyItemLevel(ITEM_RETRY))) {
                // Recorded before the revive, while `level` still names the lost level.
                rec.revived.push_back(level);
                buy("revive", [&] { game.acceptRevive(true); });
                // The revive can leave the session on another level, so it is read again and the
                // level cap tested here as well as after a tap.
                level = session.level;
                if (spec.maxLevel > 0 && level > spec.maxLevel) {
                    rec.capped = true;
                    break;
                }
            } else {
                rec.moves.push_back("close");
                game.declineRevive();
                settle();
            }
            continue;
        }
        if (!game.isWaitingForMove()) {
            rec.error = "the game stopped without a move to make";
            break;
        }
        Situation now;
        now.board = fromGame(game.board());
        now.clearMode = clear;
        now.hp = game.getHP();
        now.score = game.getScore();
        now.target = game.getTarget();
        now.level = session.level;

        // Item policy: lucky before the first move of a standard level; in a clear level with only
        // lone tiles left, the magic colour makes a pair rather than spending HP.
        if (items && !clear && luckyLevel != session.level && now.board.tiles() == kCells && canBuy(game, wallet, ITEM_LUCKY)) {
            // Without this note a board that is still full after the purchase would make the next
            // pass buy again.
            luckyLevel = session.level;
            buy("lucky", [&] { game.useItem(ITEM_LUCKY); });
            continue;
        }
        // A single tile has no neighbour to take a colour from, hence more than one. When no
        // target is found, control falls through to the strategy, which may blast.
        if (items && clear && !now.board.hasMove() && now.board.tiles() > 1 && canBuy(game, wallet, ITEM_MAGIC_COLOR)) {
            int colour = 0;
            const int cell = magicColourTarget(now.board, session.colours, colour);
            if (cell >= 0) {
                buy(cellText("magic", cell) + "," + std::to_string(colour), [&] {
                    // The item is chosen first, then the tile, then the new colour; the clock
                    // settles only after all three.
                    game.useItem(ITEM_MAGIC_COLOR);
                    game.touchItemOverlay(cell / kRows, cell % kRows);
                    game.colorChangeCallback(colour);
                });
                continue;
            }
        }

        const int cell = strategy.choose(now);
        if (cell < 0 || now.board.at(cell) == kEmpty) {
            rec.error = "the strategy found no move on a board that waits for one";
            break;
        }
        // Worked out before the tap, because after settling the game's board may already belong to
        // the next level. A removal count of 1 means a lone tile was blasted, at the price of one
        // HP.
        SimBoard predicted = now.board;
        const bool blast = predicted.removeGroup(cell) == 1;
        rec.moves.push_back(cellText("tap", cell));
        game.tap(cell / kRows, cell % kRows);
        settle();

        // A revive offer counts as a level end too: the level is lost, whatever the answer will
        // be.
        const bool over = game.getGameState() == STATE_GAME_OVER || game.isReviveOffered();
        if (session.level != level || over) {
            rec.scores.push_back(game.getScore());
            // Tiles left and HP come from before the level change, the score from after it. With 3
            // HP and a blast as the last move, 2 is recorded, whatever the next level adds.
            rec.left.push_back(predicted.tiles());
            rec.hp.push_back(now.hp - (blast ? 1 : 0));
            // On a loss `level` stays put, so that the revive branch records the level that was
            // lost.
            if (!over) {
                level = session.level;
                if (spec.maxLevel > 0 && level > spec.maxLevel) {
                    rec.capped = true;
                    break;
                }
            }
        } else if (!(fromGame(game.board()) == predicted)) {
            // Within a level the copy and the real board have to agree after every tap; a
            // difference means the two follow different rules, so the game stops there.
            rec.error = "the board after " + rec.moves.back() + " is not the one predicted";
            break;
        }
    }
    rec.level = level;
    rec.score = game.getScore();
    return rec;
}

namespace {
template <class W> void intArray(W& w, const char* key, const std::vector<int>& values) {
    w.Key(key);
    w.StartArray();
    for (int v : values) {
        w.Int(v);
    }
    w.EndArray();
}
} // namespace

// Newlines and tabs inside strings are escaped and the writer adds no line breaks, so a record
// stays on one line, as the worker pipes need. `capped` and `error` appear only when set; the
// other keys are always present, with [] for an empty list.
std::string toJsonLine(const GameRecord& r) {
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> w(out);
    w.StartObject();
    w.Key("mode");
    w.String(r.mode.c_str());
    w.Key("strategy");
    w.String(r.strategy.c_str());
    w.Key("seed");
    w.Int64(r.seed);
    w.Key("level");
    w.Int(r.level);
    w.Key("score");
    w.Int(r.score);
    intArray(w, "scores", r.scores);
    intArray(w, "left", r.left);
    intArray(w, "hp", r.hp);
    intArray(w, "revived", r.revived);
    w.Key("spent");
    w.Int(r.spent);
    if (r.capped) {
        w.Key("capped");
        w.Bool(true);
    }
    w.Key("moves");
    w.StartArray();
    for (const std::string& m : r.moves) {
        w.String(m.c_str());
    }
    w.EndArray();
    if (!r.error.empty()) {
        w.Key("error");
        w.String(r.error.c_str());
    }
    w.EndObject();
    return out.GetString();
}

// The numbers, names and integer lists are required; moves, error and capped may be absent. On
// false the record can be partly overwritten, so it should not be used.
bool fromJsonLine(const std::string& line, GameRecord& r) {
    rapidjson::Document doc;
    doc.Parse(line.c_str());
    if (doc.HasParseError() || !doc.IsObject()) {
        return false;
    }
    auto text = [&](const char* key, std::string& out) {
        auto it = doc.FindMember(key);
        if (it == doc.MemberEnd() || !it->value.IsString()) {
            return false;
        }
        out = it->value.GetString();
        return true;
    };
    auto number = [&](const char* key, auto& out) {
        auto it = doc.FindMember(key);
        if (it == doc.MemberEnd() || !it->value.IsInt64()) {
            return false;
        }
        // The target decides the type: the seed stays 64-bit, while level, score and spent become
        // int.
        out = static_cast<std::remove_reference_t<decltype(out)>>(it->value.GetInt64());
        return true;
    };
    auto ints = [&](const char* key, std::vector<int>& out) {
        auto it = doc.FindMember(key);
        if (it == doc.MemberEnd() || !it->value.IsArray()) {
            return false;
        }
        out.clear();
        for (const auto& v : it->value.GetArray()) {
            if (!v.IsInt()) {
                return false;
            }
            out.push_back(v.GetInt());
        }
        return true;
    };
    if (!text("mode", r.mode) || !text("strategy", r.strategy) || !number("seed", r.seed) ||
        !number("level", r.level) || !number("score", r.score) || !ints("scores", r.scores) ||
        !ints("left", r.left) || !ints("hp", r.hp) || !ints("revived", r.revived) || !number("spent", r.spent)) {
        return false;
    }
    r.moves.clear();
    if (auto it = doc.FindMember("moves"); it != doc.MemberEnd() && it->value.IsArray()) {
        for (const auto& v : it->value.GetArray()) {
            if (v.IsString()) {
                r.moves.emplace_back(v.GetString());
            }
        }
    }
    // Cleared first because text() leaves its target alone when the key is missing, and a reused
    // record would keep an old error.
    r.error.clear();
    text("error", r.error);
    auto capped = doc.FindMember("capped");
    r.capped = capped != doc.MemberEnd() && capped->value.IsBool() && capped->value.GetBool();
    return true;
}

} // namespace sim
