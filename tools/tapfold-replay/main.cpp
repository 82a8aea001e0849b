// tapfold-replay: plays one game of the rules with no engine, from a seed or a saved board, and
// prints the game after set-up and after every action as one JSON object per line. Used to
// reproduce a player's report. See docs/tapfold-replay.md.
#include "DirLock.h"
#include "FileUtils.h"
#include "GameSet.h"
#include "LangDict.h"
#include "Language.h"
#include "Log.h"
#include "EconomyClock.h"
#include "GameKeys.h"
#include "UserHelper.h"
#include "PUB_Func.h"
#include "PlayRules.h"
#include "PositionString.h"
#include "PubCore.h"
#include "Scheduler.h"
#include "SettingsStore.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr double kMaxSecondsPerStep = 3600.0; // far beyond the longest chain of a level end
// Exit status 1 covers a directory that cannot be created or locked, and 2 a command line that
// parseOptions refuses.
constexpr int kExitMalformed = 2;
constexpr int kExitNoDirectory = 1;
// Another process on the same --dir: a replay takes a second or so, so waiting this long lets
// a queued run go after it; longer means something else holds the directory.
constexpr unsigned kDirLockWaitMs = 5000;

const char* const kUsage =
    "usage: tapfold-replay [--mode standard|clear4c|clear3c|clearInc] [--seed N] [--board POSITION]\n"
    "                      [--gold N] [--dir DIR] [--lang zh|en] ACTION...\n"
    "actions: tap:C,R magic:C,R,K lucky refresh undo hammer:C,R revive close newgame restart\n";

// Tap, Magic and Hammer name a cell on the board; the other kinds carry no coordinates.
enum class Kind { Tap, Magic, Lucky, Refresh, Undo, Hammer, Revive, Close, NewGame, Restart };

// One step of the replay. text keeps the argument as typed, since it becomes the "action" value of
// the printed object and the prefix of any complaint; numbers a kind does not use stay 0.
struct Action {
    std::string text;
    Kind kind;
    int column = 0;
    int row = 0;
    int colour = 0;
};

// What the command line asked for. An empty dir means a temporary directory, an empty board means
// no board was given, and an unset seed or gold is told apart from a given 0.
struct Options {
    const GAME_SET* mode = &GAME_SET_MODE_STANDARD;
    std::optional<long> seed;
    std::string board;
    std::optional<int> gold;
    std::string dir;
    std::string lang = "en";
    std::vector<Action> actions;
};

// Whole decimal number, optional leading '-', within [low, high].
bool parseInt(const std::string& text, long low, long high, long& out) {
    long long value = 0;
    if (!pubcore::parseIntStrict(text, low, high, value)) {
        return false;
    }
    // Both limits are longs, so a value held between them survives this narrowing unchanged.
    out = static_cast<long>(value);
    return true;
}

// "C,R" or "C,R,K" with every number in range.
bool parseCoordinates(const std::string& text, size_t count, std::vector<int>& out) {
    std::vector<std::string> parts;
    PUB_Split(text, ",", parts);
    // The count must match exactly, so "tap:3,4,1" is refused rather than having its third number
    // dropped.
    if (parts.size() != count) {
        return false;
    }
    // The upper limits go by position: column, row, colour. There are three of them, so count must
    // not exceed 3.
    const long highs[3] = {kBoardColumns - 1, kBoardRows - 1, kColorCount - 1};
    for (size_t i = 0; i < count; ++i) {
        long value = 0;
        if (!parseInt(parts[i], 0, highs[i], value)) {
            return false;
        }
        out.push_back(static_cast<int>(value));
    }
    return true;
}

// Tries the plain words first, then the prefixes that take numbers. An empty result covers both an
// unknown word and bad coordinates, and parseOptions reports the two with one message.
std::optional<Action> parseAction(const std::string& text) {
    struct Plain {
        const char* name;
        Kind kind;
    };
    static const Plain plain[] = {{"lucky", Kind::Lucky},    {"refresh", Kind::Refresh},
                                  {"undo", Kind::Undo},      {"revive", Kind::Revive},
                                  {"close", Kind::Close},    {"newgame", Kind::NewGame},
                                  {"restart", Kind::Restart}};
    for (const Plain& p : plain) {
        // The whole text has to match, so "undo:1" is not an undo, and with no such prefix below
        // it ends up as malformed.
        if (text == p.name) {
            return Action{text, p.kind};
        }
    }
    struct WithCells {
        const char* prefix;
        Kind kind;
        size_t count;
    };
    static const WithCells withCells[] = {
        {"tap:", Kind::Tap, 2}, {"magic:", Kind::Magic, 3}, {"hammer:", Kind::Hammer, 2}};
    for (const WithCells& w : withCells) {
        const std::string prefix = w.prefix;
        // An argument shorter than the prefix simply compares unequal here, so it needs no length
        // check of its own.
        if (text.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        std::vector<int> numbers;
        // Once a prefix has matched, wrong numbers end the search at once: "tap:3" is refused
        // without trying the remaining prefixes.
        if (!parseCoordinates(text.substr(prefix.size()), w.count, numbers)) {
            return std::nullopt;
        }
        // With "magic:3,4,2" this sets column 3 and row 4, and the next step sets colour 2. A tap
        // or hammer has only two numbers and leaves the colour at 0.
        Action action{text, w.kind, numbers[0], numbers[1]};
        if (w.count == 3) {
            action.colour = numbers[2];
        }
        return action;
    }
    return std::nullopt;
}

// Looks a mode up by its exact key and returns null for an unknown one. The caller gets a pointer
// to the listed set itself, not a copy.
const GAME_SET* modeByKey(const std::string& key) {
    for (const GAME_SET* mode : allGameSets()) {
        if (key == mode->key) {
            return mode;
        }
    }
    return nullptr;
}

// Returns false (after a message) when the command line cannot be run.
bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the argument after the option and moves i onto it, so the loop does not read that
        // value again as an option or action. out is untouched when nothing follows.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tapfold-replay: %s needs a value\n", arg.c_str());
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string text;
        long number = 0;
        if (arg == "--mode") {
            // An unknown key leaves options.mode null, which is harmless only because the false
            // result makes main stop before it dereferences the pointer.
            if (!value(text) || (options.mode = modeByKey(text)) == nullptr) {
                std::fprintf(stderr, "tapfold-replay: unknown mode \"%s\"\n", text.c_str());
                return false;
            }
        } else if (arg == "--seed") {
            if (!value(text) || !parseInt(text, LONG_MIN, LONG_MAX, number)) {
                std::fprintf(stderr, "tapfold-replay: --seed needs a whole number, not \"%s\"\n",
                             text.c_str());
                return false;
            }
            options.seed = number;
        } else if (arg == "--board") {
            if (!value(options.board) || !isPositionString(options.board)) {
                std::fprintf(stderr,
                             "tapfold-replay: --board needs a position: 100 entries of -1 or 0..%d "
                             "separated by commas, at least one tile\n",
                             kColorCount - 1);
                return false;
            }
        } else if (arg == "--gold") {
            // The upper limit is INT32_MAX so that the number still fits the int it is cast to
            // below.
            if (!value(text) || !parseInt(text, 0, INT32_MAX, number)) {
                std::fprintf(stderr, "tapfold-replay: --gold needs a number 0..%d, not \"%s\"\n", INT32_MAX,
                             text.c_str());
                return false;
            }
            options.gold = static_cast<int>(number);
        } else if (arg == "--dir") {
            // An explicit empty name is refused because main reads an empty dir as a request for a
            // temporary directory, which it deletes at the end.
            if (!value(options.dir) || options.dir.empty()) {
                std::fprintf(stderr, "tapfold-replay: --dir needs a directory\n");
                return false;
            }
        } else if (arg == "--lang") {
            if (!value(options.lang) || (options.lang != "zh" && options.lang != "en")) {
                std::fprintf(stderr, "tapfold-replay: --lang is zh or en, not \"%s\"\n",
                             options.lang.c_str());
                return false;
            }
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            // Help leaves at once, before a directory is made or locked, and whatever follows it
            // on the command line is not looked at.
            std::exit(0);
        } else if (std::optional<Action> action = parseAction(arg)) {
            // Actions keep their order, but options may stand between them and still apply to the
            // whole run: "undo --seed 7 lucky" seeds before either action.
            options.actions.push_back(*action);
        } else {
            std::fprintf(stderr, "tapfold-replay: unknown or malformed action \"%s\"\n", arg.c_str());
            return false;
        }
    }
    return true;
}

// Collects what the player reads (score tips and toasts) between two printed lines.
class ReplayView : public PlayView {
public:
    void showScoreTip(const std::string& text) override { m_messages.push_back(text); }
    void showToast(const std::string& text) override { m_messages.push_back(text); }
    // Hands the messages over and leaves the list empty, so each text is printed once, with the
    // step that caused it.
    std::vector<std::string> take() { return std::exchange(m_messages, {}); }

private:
    std::vector<std::string> m_messages;
};

// Drives one PlayRules through the actions. Every step goes the same way: act, let the scheduled
// work run out, print. The options are held by reference and must outlive this object.
class Replay {
public:
    explicit Replay(const Options& options) : m_options(options) {}

    // Has to run before the first action, because m_game is null until startGame has made it.
    void setUp() {
        startGame(m_options.board);
        // A resumed game that rebuilt its saved board took no board: --board must not turn up as
        // the next level's.
        m_game->clearQueuedBoards();
        print("setup");
    }

    // A refused action still settles and prints, so the output has one object for set-up and one
    // per action, whatever happened.
    void run(const Action& action) {
        perform(action);
        settle();
        print(action.text);
    }

private:
    // As the start screen chooses the mode: resume the saved game if there is one.
    void startGame(const std::string& firstBoard) {
        m_game.reset(); // its save file writes what is still pending
        // The old game must be gone before this reload, so that the choice below is made from what
        // it saved last.
        SettingsStore::getInstance()->reload();
        // A missing key reads as 0 and so means a new game, as a stored 0 does.
        Is_Continue = SettingsStore::getInstance()->getInt(CurGameSet.keySaveLevel, 0) > 0;
        if (!Is_Continue) {
            Cur_Level = 1;
        }
        m_game = std::make_unique<PlayRules>(m_view);
        initBestScore(); // as the play screen does when it is created
        if (!firstBoard.empty()) {
            // The board is queued ahead of initGame so that it is there when the first level is
            // set up.
            m_game->queueBoard(firstBoard);
        }
        m_game->initGame();
        settle();
    }

    // Runs delayed work to its end without waiting in real time for a player, with a limit on the
    // simulated seconds for one step.
    void settle() { Scheduler::main().runUntilIdle(kMaxSecondsPerStep); }

    void report(const Action& action, const char* why) {
        std::fprintf(stderr, "tapfold-replay: %s: %s\n", action.text.c_str(), why);
    }

    // Carries out one action through the calls the screen's buttons would make. Reasons for
    // refusing go to stderr, keeping stdout purely JSON, and a refusal does not stop the replay.
    void perform(const Action& action) {
        PlayRules& game = *m_game;
        StarBoard& board = game.board();
        const bool needsTile =
            action.kind == Kind::Tap || action.kind == Kind::Magic || action.kind == Kind::Hammer;
        StarTile* tile = needsTile ? board.getStar(action.column, action.row) : nullptr;
        if (needsTile && tile == nullptr) {
            report(action, "no tile in that cell");
            return;
        }
        switch (action.kind) {
        case Kind::Tap:
            if (!game.tap(action.column, action.row)) {
                report(action, "ignored: the game is not waiting for a move");
            }
            break;
        case Kind::Magic:
            // Parsing only held the colour below kColorCount. Here it must also be below
            // TotalStarColor and differ from the tile's own, and both are checked before the item
            // is started.
            if (action.colour >= TotalStarColor || action.colour == tile->getMyID()) {
                report(action, "that colour is not offered for this tile");
                return;
            }
            game.doMagicColor();
            // doMagicColor may decline to open its overlay. Only when it is open are the cell and
            // then the colour passed on, in that order.
            if (game.getItemOverlay() == ItemOverlay::MagicColor) {
                game.touchItemOverlay(action.column, action.row);
                game.colorChangeCallback(action.colour);
            }
            break;
        case Kind::Lucky:
            game.doLucky();
            break;
        case Kind::Refresh:
            game.doRefresh();
            break;
        case Kind::Undo:
            game.doUndo();
            break;
        case Kind::Hammer:
            game.doBreak();
            // As with the magic colour, the cell is touched only if doBreak really opened the
            // hammer's overlay.
            if (game.getItemOverlay() == ItemOverlay::Hammer) {
                game.touchItemOverlay(action.column, action.row);
            }
            break;
        case Kind::Revive:
        case Kind::Close:
            // Both answers make sense only while the offer is up; without this check, "close"
            // could end a game that is still being played.
            if (!game.isReviveOffered()) {
                report(action, "no revive offer is up");
                return;
            }
            if (action.kind == Kind::Revive) {
                game.setGameState(STATE_PLAYING);
                game.doRetryLevel();
            } else {
                game.gameOver(0);
            }
            break;
        case Kind::NewGame: {
            const int state = game.getGameState();
            if (state != STATE_PLAYING && state != STATE_PAUSED && state != STATE_GAME_OVER) {
                report(action, "no new-game button now");
                return;
            }
            game.resetGame();
            break;
        }
        case Kind::Restart:
            // startGame destroys the object that game and board refer to, so neither may be used
            // after this call. The empty text keeps --board from being applied a second time.
            startGame("");
            break;
        }
    }

    // Writes the state as one object. It also empties the view's messages, so a second call for
    // the same step would show none.
    void print(const std::string& action) {
        const PlayRules& game = *m_game;
        rapidjson::StringBuffer out;
        rapidjson::Writer<rapidjson::StringBuffer> w(out);
        w.StartObject();
        w.Key("action");
        w.String(action.c_str());
        w.Key("level");
        w.Int(Cur_Level);
        w.Key("target");
        w.Int(game.getTarget());
        w.Key("score");
        w.Int(game.getScore());
        w.Key("best");
        w.Int(game.getBest());
        w.Key("hp");
        w.Int(game.getHP());
        w.Key("state");
        w.Int(game.getGameState());
        w.Key("gold");
        w.Int(MyUserHelper::getInstance()->getTotalUserGold());
        w.Key("board");
        w.String(game.board().toPositionString().c_str());
        w.Key("revive");
        w.Bool(game.isReviveOffered());
        w.Key("messages");
        w.StartArray();
        for (const std::string& message : m_view.take()) {
            w.String(message.c_str());
        }
        w.EndArray();
        w.EndObject();
        // The writer adds no line breaks and escapes those inside strings, which keeps each object
        // on a single line.
        std::printf("%s\n", out.GetString());
        // Flushed at every step so that a reader on a pipe sees it at once, and finished steps are
        // not lost if a later one crashes.
        std::fflush(stdout);
    }

    const Options& m_options;
    // Declared before m_game and therefore destroyed after it, because the game is built with this
    // view.
    ReplayView m_view;
    std::unique_ptr<PlayRules> m_game;
};

std::string makeTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tapfold-replay-XXXXXX").string();
    // mkdtemp overwrites the X characters in place and needs a writable, zero-terminated buffer,
    // hence the copy. On failure the result is an empty string, which main treats as an unusable
    // directory.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const char* made = ::mkdtemp(buf.data());
    return made != nullptr ? std::string(made) : std::string();
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return kExitMalformed;
    }

    const bool ownDir = options.dir.empty();
    std::string dir = ownDir ? makeTempDir() : options.dir;
    std::error_code ec;
    // create_directories also returns false when the directory already exists, so only ec tells a
    // real failure from that case.
    if (dir.empty() || (!ownDir && !std::filesystem::create_directories(dir, ec) && ec)) {
        std::fprintf(stderr, "tapfold-replay: cannot use the directory \"%s\"\n", dir.c_str());
        return kExitNoDirectory;
    }
    tflog::setQuiet(true);
    // The path is set before the lock and the settings reload, since both work on the writable
    // directory.
    FileUtils::getInstance()->setWritablePath(dir);
    if (!DirLock::lockWritableDir("tapfold-replay", kDirLockWaitMs)) {
        return kExitNoDirectory;
    }
    SettingsStore::getInstance()->reload();
    syslang::set(options.lang);
    initAppLangDict();
    // Seeded before the game is created, so that the first board already depends on the seed.
    if (options.seed) {
        PUB_SeedRand(*options.seed);
    }
    // The mode must be in place before set-up, because startGame looks for a saved level under
    // this set's key.
    CurGameSet = *options.mode;

    if (options.gold) {
        MyUserHelper::getInstance()->setTotalUserGold(*options.gold);
        // The balance given stands for the first launch too: a later run must not add the gift.
        if (gamekeys::read(gamekeys::kUserLastPlayDate).empty()) {
            gamekeys::write(gamekeys::kUserLastPlayDate, econclock::nowText());
        }
    } else {
        grantStartingGoldOnFirstLaunch(); // a new player's 300
    }

    {
        Replay replay(options);
        replay.setUp();
        for (const Action& action : options.actions) {
            replay.run(action);
        }
    }                                      // the game and its save file are gone before the directory
    SettingsStore::getInstance()->flush(); // its writer thread must be done with the directory too

    if (ownDir) {
        // With ec passed, a failed removal throws nothing and does not change the exit status.
        std::filesystem::remove_all(dir, ec);
    }
    // Reached even when actions were refused: those show on stderr, not in the exit status.
    return 0;
}
