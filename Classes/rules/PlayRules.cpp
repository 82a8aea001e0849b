/*
 * Runs one game from level set-up to game over, turning touches, items and timers into calls on
 * the board, the view, the session and the effects. initGame opens a level, either from the save
 * or fresh, and play waits in a starting state until a delayed callback sets STATE_PLAYING. When a
 * level ends, checkWin_Standard or checkWin_Survival schedules checkWinStar, which opens the next
 * level, offers a revive or ends the game. Items are paid for first and then change the board, and
 * saveGame stores the result. Level numbers and purchase counters go to the settings, while the
 * board, score and HP go to the mode's save file.
 */
#include "PlayRules.h"

#include "GameSet.h"
#include "LangDict.h"
#include "Log.h"
#include "PUB_Func.h"
#include "SavePayload.h"
#include "SettingsStore.h"
#include "ShareComment.h"
#include "TanvoliCommon.h"
#include "StatisUtil.h"
#include "UserHelper.h"

#include <utility>

namespace {
constexpr int kLuckyTiles = 5;
// An upper limit on the random draws in reform, so the search for a colour with two tiles ends
// even when few colours are left.
constexpr int kRefreshColourDraws = 20;
constexpr const char* kBuyItemEvent = "buy_gameitem";

// The game made last, which the item dialog callbacks reach through PlayRules::current(). Not
// owned; null when no game has registered or the registered one is gone.
PlayRules* g_current = nullptr;
BestScoreOffer g_defaultBestScoreOffer;

// The game's own effects: the wallet, the statistics, the host and the installed offer.
class StandardEffects final : public GameEffects {
public:
    // changeUserGold reports success as a non-zero value. pay() relies on false here to mean that
    // the price was not taken.
    bool changeGold(int delta) override { return MyUserHelper::getInstance()->changeUserGold(delta) != 0; }
    void offerGold() override { UserHelper::showGoldGet(); }
    void countGameStart(const char* modeKey) override { Stat_GameStartTimes(modeKey); }
    void countGameOver(const char* modeKey) override { Stat_GameOverTimes(modeKey); }
    void reportEvent(const char* eventId, const char* label) override { tanvoli::common::onEvent(eventId, label); }
    int itemBarPresses() override { return getUseGameItemCount(); }
    void countItemBarPress() override { updateUseGameItemCount(1); }
    // Reached when the game has no offer of its own (see endGame). With no default installed
    // either, the best score is simply not offered.
    void offerBestScore(int modeId, int best) override {
        if (g_defaultBestScoreOffer) {
            g_defaultBestScoreOffer(modeId, best);
        }
    }
};

int readInt(const char* key, int defaultValue) {
    return SettingsStore::getInstance()->getInt(key, defaultValue);
}

void writeInt(const char* key, int value) {
    SettingsStore::getInstance()->setInt(key, value);
}

bool isClear3c(const GAME_SET& mode) {
    return isSameMode(mode, GAME_SET_MODE_CLEAR_3C);
}

const char* petName(int colour) {
    return tanvoli::common::isChineseLanguage() ? kStarColors[colour].petNameZh
                                                : kStarColors[colour].petNameEn;
}
} // namespace

int calRewardGold(const GAME_SET& mode, int score) {
    // Integer division drops the remainder: a score of 5999 earns 5 gold, or 2 in the three-colour
    // clear mode. Scores under 1000 (or 2000) earn nothing.
    return isClear3c(mode) ? score / 2000 : score / 1000;
}

int calRewardGold(int score) {
    return calRewardGold(CurGameSet, score);
}

GameEffects& standardGameEffects() {
    static StandardEffects effects;
    return effects;
}

namespace {
// Not owned: whoever installs the effects must keep them alive as long as the games made with
// them. Null selects the standard effects.
GameEffects* g_installedEffects = nullptr;
} // namespace

void setGameEffects(GameEffects* effects) {
    g_installedEffects = effects;
}

GameEffects& installedGameEffects() {
    // Looked up when a game is constructed, so a later setGameEffects does not reach a game
    // already running.
    return g_installedEffects != nullptr ? *g_installedEffects : standardGameEffects();
}

void setDefaultBestScoreOffer(BestScoreOffer offer) {
    g_defaultBestScoreOffer = std::move(offer);
}

PlayRules::PlayRules(PlayView& view, Scheduler& scheduler)
    : PlayRules(view, GameSession::current(), installedGameEffects(), scheduler) {}

PlayRules::PlayRules(PlayView& view, GameSession& session, GameEffects& effects, Scheduler& scheduler)
    : m_view(view), m_session(session), m_effects(effects), m_scheduler(scheduler),
      m_board(*this, scheduler, session), m_file(PUB_strformat("%s.data", session.mode.key).c_str()) {
    // The "before" values start equal to the current ones, so a save written before the first move
    // carries usable undo numbers.
    m_hp = m_hpPre = m_session.mode.startHp;
    m_board.setInputEnabled(true);
    g_current = this;
    // The share of a score (game-over panel) names the mode; read when shared, so it always
    // names the mode being played, also after this game is gone.
    setShareModeNameSource(
        [](bool chinese) { return std::string(chinese ? CurGameSet.nameZh : CurGameSet.nameEn); });
}

PlayRules::~PlayRules() {
    // Scheduled steps capture this pointer, so they have to be cancelled before the object goes
    // away.
    m_scheduler.cancelOwner(this);
    // A newer game may have registered itself before this one is destroyed; its registration must
    // stay.
    if (g_current == this) {
        g_current = nullptr;
    }
}

PlayRules* PlayRules::current() {
    return g_current;
}

bool PlayRules::isWaitingForMove() const {
    // The common gate for buying and using items: it is closed during level set-up, while a move
    // is being carried out and while an item overlay waits for its tile.
    return m_state == STATE_PLAYING && m_board.isInputEnabled() && m_overlay == ItemOverlay::None;
}

// ---------------------------------------------------------------------------------------------
// What the screens ask

bool PlayRules::pause() {
    // Only a game in play can pause. During STATE_STARTING this matters because the delayed
    // callback that ends the set-up sets STATE_PLAYING without looking, and would silently lift a
    // pause.
    if (m_state != STATE_PLAYING) {
        return false;
    }
    m_state = STATE_PAUSED;
    return true;
}

bool PlayRules::resume() {
    if (m_state != STATE_PAUSED) {
        return false;
    }
    m_state = STATE_PLAYING;
    return true;
}

BackAction PlayRules::backAction() const {
    switch (m_state) {
    case STATE_GAME_OVER:
    case STATE_PAUSED:
        return BackAction::Home;
    case STATE_PLAYING:
        return BackAction::Pause;
    default:
        return BackAction::None;
    }
}

bool PlayRules::isHomeAllowed() const {
    // Excludes the states in which a delayed step is still due to decide or set up a level.
    return m_state == STATE_PLAYING || m_state == STATE_PAUSED || m_state == STATE_GAME_OVER;
}

void PlayRules::acceptRevive(bool paid) {
    m_state = STATE_PLAYING;
    if (paid) {
        doRetryLevel();
    }
}

void PlayRules::declineRevive() {
    gameOver(0);
}

void PlayRules::itemBarPressed() {
    // Once a press has been counted, initGame no longer starts the pulse on later levels.
    m_view.stopLuckyPulse();
    m_effects.countItemBarPress();
}

void PlayRules::useItem(int item) {
    switch (item) {
    case ITEM_MAGIC_COLOR:
        doMagicColor();
        break;
    case ITEM_LUCKY:
        doLucky();
        break;
    case ITEM_REFRESH:
        doRefresh();
        break;
    case ITEM_UNDO:
        doUndo();
        break;
    case ITEM_BREAK:
        doBreak();
        break;
    default:
        break; // the retry is sold by the revive offer only
    }
}

bool PlayRules::isGuideDueOnFirstEntry() const {
    // Counts a mode as unplayed while its stored best is 0 or less. The clear modes share one
    // guide, so a best score in any of the three is enough to skip it for the others.
    auto noBest = [](const GAME_SET& mode) { return readInt(mode.keyBestScore, 0) <= 0; };
    if (m_session.mode.kind == kGameKindStandard) {
        return noBest(GAME_SET_MODE_STANDARD);
    }
    return noBest(GAME_SET_MODE_CLEAR_4C) && noBest(GAME_SET_MODE_CLEAR_3C) && noBest(GAME_SET_MODE_CLEAR_INC);
}

std::string PlayRules::itemPriceLine(int item) const {
    // Tested before the index is used on GAME_ITEMS and the counters; an unknown item gives an
    // empty line.
    if (item < 0 || item >= ITEM_COUNT) {
        return {};
    }
    return GetItemPriceLine(GAME_ITEMS[item], m_buyItemLevel[item]);
}

// ---------------------------------------------------------------------------------------------
// Level flow

void PlayRules::initGame() {
    // Opens a level for a new game, the next level and a resumed game alike. The state stays
    // STATE_STARTING until one of the callbacks scheduled below releases it, which keeps items and
    // pause out until the board is there.
    m_state = STATE_STARTING;
    m_levelPassed = false;
    m_reviveOffered = false;
    setChosenTile(nullptr);
    // An item bought before a new game or a retry leaves its overlay and colour panel behind
    // unless the view is told as well.
    closeItemOverlay();
    m_view.showColorPanel(-1);

    m_session.colours = m_session.mode.colorCount;
    m_board.resetStarCounts();
    m_position.clear();
    m_positionPre.clear();

    if (m_session.resume) {
        // The level and its start score come before readGameData, which checks the saved numbers
        // against them and may set the level back to 1. The colour count is therefore taken only
        // afterwards, from the corrected level.
        m_session.level = readInt(m_session.mode.keySaveLevel, 1);
        m_session.levelScore = readInt(m_session.mode.keySaveLevelScore, 0);
        readGameData();
        readItemCounters();
        m_session.colours = getLevelStarColor(m_session.mode, m_session.level);
        // An empty position means the save holds no board, as after a level change; the next
        // queued board is used then.
        m_board.initMap(m_position.empty() ? nextQueuedBoard() : m_position);
        // A save whose position gives no tile (written after a paid retry emptied the board, or
        // damaged) would leave a board that nothing can change: it counts as no board at all.
        // Asked of the board itself, so that it agrees with what the board's reader made of it.
        if (!m_position.empty() && m_board.tileCount() == 0) {
            m_position.clear();
            m_positionPre.clear();
            m_board.initMap(nextQueuedBoard());
        }
        m_scheduler.scheduleOnce(this, kResumeSaveSeconds, [this] {
            saveGame();
            m_state = STATE_PLAYING;
        });
        // Resuming is good for one call: the next level, opened through this same method, has to
        // take the other branch.
        m_session.resume = false;
    } else {
        // A closed game leaves level 0 behind, so starting again from there begins at level 1.
        if (m_session.level < 1) {
            m_session.level = 1;
        }
        // Level 1 marks a new game and resets score, HP and per-game item counters. On later
        // levels these carry over, and only the per-level purchase counts start again.
        const bool newGame = m_session.level == 1;
        if (newGame) {
            m_session.levelScore = 0;
            m_score = m_scorePre = 0;
            m_hp = m_hpPre = m_session.mode.startHp;
            m_buyItem.fill(0);
            storeGameItemCounters();
            m_effects.countGameStart(m_session.mode.key);
        }
        // The retry's per-level counter is never reset (its price does not depend on it).
        for (int i = 0; i < kButtonItemCount; ++i) {
            m_buyItemLevel[i] = 0;
            writeInt(m_session.mode.keyBuyItemLevel[i], 0);
        }
        m_session.colours = getLevelStarColor(m_session.mode, m_session.level);
        m_view.showLevelBanner(m_session.level, getLevelScore(m_session.level));
        // Two delays in a row: the banner first, then buildNewBoard, which waits once more before
        // it allows play. Both belong to this game, so resetGame can cancel them.
        m_scheduler.scheduleOnce(this, kBannerSeconds, [this] { buildNewBoard(); });
        if (m_effects.itemBarPresses() == 0) {
            m_view.startLuckyPulse();
        }
        if (newGame) {
            // The save file still holds the previous game's numbers: a restart before the first
            // move must find the new game's score and HP under the level just stored.
            writeGameData();
        }
    }
    finishLevelSetUp();
}

std::string PlayRules::nextQueuedBoard() {
    std::string board;
    if (!m_boardQueue.empty()) {
        // Each queued board is used once. An empty queue returns an empty string, which initMap
        // receives as "no given position".
        board = std::move(m_boardQueue.front());
        m_boardQueue.pop_front();
    }
    return board;
}

void PlayRules::buildNewBoard() {
    m_board.initMap(nextQueuedBoard());
    m_scheduler.scheduleOnce(this, kPlayAfterBoardSeconds, [this] { m_state = STATE_PLAYING; });
}

void PlayRules::finishLevelSetUp() {
    // Stored as soon as the level opens, so a restart before the first move comes back to this
    // level and not to the one before.
    writeInt(m_session.mode.keySaveLevel, m_session.level);
    m_target = getLevelScore(m_session.level);
    m_view.showLevel(m_session.level, m_target);
    m_view.hidePanels();
    m_view.hideScoreTip();
    m_view.hideSuccessStamp();
    m_best = readInt(m_session.mode.keyBestScore, 0);
    m_view.showScore(m_score, m_best);
    m_view.showHP(m_hp, false);

    // initGame has cleared m_levelPassed, so a resumed level whose target was already reached is
    // recognised here. With a target of 3000, a level begun at 1000 and now at 3200 is passed; one
    // that began at 3200 with nothing scored yet is not, and passes with its next points through
    // checkPassLevel.
    if (m_session.mode.kind == kGameKindStandard && m_score >= m_target && m_session.levelScore < m_score) {
        m_levelPassed = true;
        m_view.showSuccessStamp(false);
    }
    checkGameItemEnable();
    m_board.setInputEnabled(true);
}

void PlayRules::addTotalScore(int points) {
    // Changes the numbers only. Callers update the display themselves, which lets the level bonus
    // be counted at once but shown when its label lands.
    m_score += points;
    if (m_score > m_best) {
        m_best = m_score;
        writeInt(m_session.mode.keyBestScore, m_best);
    }
}

void PlayRules::checkPassLevel() {
    // m_levelPassed works as a latch, so the stamp and the sound come once per level however many
    // points follow. Clear modes never pass by score.
    if (m_session.mode.kind != kGameKindStandard || m_score < m_target || m_levelPassed) {
        return;
    }
    m_levelPassed = true;
    m_view.showSuccessStamp(true);
    m_view.playSound(SOUND_SUCCESS);
}

void PlayRules::checkWin_Standard(int remaining) {
    // Fewer tiles left pay more: 0 left gives 1000, 4 give 600, 9 give 100, and 10 or more give
    // nothing.
    const int bonus = remaining <= 9 ? (10 - remaining) * 100 : 0;
    m_view.showScoreTip(PUB_strformat(Ln_Surplus, remaining, bonus));
    addTotalScore(bonus);

    // Ends up as the delay of the last tile visited, and stays 0 on an empty board. The bonus
    // label and the decision are timed from it.
    double lastDelay = 0.0;
    for (int column = kBoardColumns - 1; column >= 0; --column) {
        for (int row = 0; row < kBoardRows; ++row) {
            StarTile* tile = m_board.getStar(column, row);
            if (tile == nullptr) {
                continue;
            }
            // The tile leaves the board right away while its burst is shown later, so the callback
            // gets copies of colour and position and never touches the tile.
            const int colour = tile->getMyID();
            // Marks the removal as one with a burst still to come, and is put back straight after
            // so that other removals are not affected.
            m_clearing = TileClear::BurstFollows;
            m_board.takeStar(tile);
            m_clearing = TileClear::Gone;
            lastDelay = kBurstBaseSeconds + kBurstStepSeconds * (row - column);
            m_scheduler.scheduleOnce(this, lastDelay, [this, column, row, colour] {
                m_view.showBurst(column, row, colour);
                m_view.playSound(SOUND_BURST);
            });
        }
    }

    if (bonus > 0) {
        m_view.showBonusLabel(PUB_strformat(Ln_Reward, bonus), lastDelay);
        // The bonus must land before checkWinStar runs: rewardScore is what marks the level as
        // passed when the bonus carries the score to the target. Keep kBonusFlightSeconds below
        // kDecideAfterBonusSeconds.
        m_scheduler.scheduleOnce(this, lastDelay + kBonusFlightSeconds,
                                 [this, bonus] { rewardScore(bonus); });
        m_scheduler.scheduleOnce(this, lastDelay + kDecideAfterBonusSeconds, [this] { checkWinStar(); });
    } else {
        // Without a bonus label to wait for, the pause grows with the number of tiles left to
        // burst.
        m_scheduler.scheduleOnce(this, kDecideStepSeconds * remaining + kDecideAfterBonusSeconds,
                                 [this] { checkWinStar(); });
    }
}

void PlayRules::rewardScore(int points) {
    (void)points; // already counted when the level ended; the label has landed
    m_view.showScore(m_score, m_best);
    checkPassLevel();
}

void PlayRules::checkWin_Survival(int remaining) {
    // Clear modes know no target: the level is passed only with an empty board.
    m_levelPassed = remaining == 0;
    m_scheduler.scheduleOnce(this, kSurvivalDecideSeconds, [this] { checkWinStar(); });
}

void PlayRules::checkWinStar() {
    // Also reached from doRetryLevel, which sets the flag itself to move on without having met the
    // level's goal.
    if (m_levelPassed) {
        m_view.playSound(SOUND_WIN);
        ++m_session.level;
        // The next level starts from the score reached here; finishLevelSetUp compares against it
        // to tell whether anything was scored since.
        m_session.levelScore = m_score;
        if (m_session.mode.kind == kGameKindClear && !isClear3c(m_session.mode)) {
            ++m_hp;
        }
        // Saved before initGame, so the new level number is never stored beside the old level's
        // score. This save also lets go of a retry payment that is being held.
        saveGame();
        writeInt(m_session.mode.keySaveLevel, m_session.level);
        writeInt(m_session.mode.keySaveLevelScore, m_session.levelScore);
        initGame();
        return;
    }
    // Only asks whether the retry may still be used in this game. The price is taken later, in
    // doRetryLevel, once the player accepts.
    if (CheckGameItemUse(GAME_ITEM_RETRY, m_buyItem[ITEM_RETRY], kRetryUsesPerGame,
                         [this](const char* text) { toast(text); })) {
        m_reviveOffered = true;
        m_view.showReviveOffer();
    } else {
        gameOver(0);
    }
}

void PlayRules::gameOver(double delay) {
    if (delay > 0) {
        m_scheduler.scheduleOnce(this, delay, [this] { gameOver(0); });
        return;
    }
    endGame();
}

void PlayRules::endGame() {
    if (m_state == STATE_GAME_OVER) {
        return; // a second close of the same game must not pay its reward twice
    }
    m_reviveOffered = false;
    m_view.playSound(SOUND_FAIL);
    m_effects.countGameOver(m_session.mode.key);
    if (m_bestScoreOffer) {
        m_bestScoreOffer(m_session.mode.modeId, m_best);
    } else {
        m_effects.offerBestScore(m_session.mode.modeId, m_best);
    }
    const int reward = calRewardGold(m_session.mode, m_score);
    if (reward > 0) {
        m_effects.changeGold(reward);
    }
    // m_best rises together with m_score, so the two are equal when this game set or matched the
    // record. The level has to be stored before storeGameClosed sets it to 0.
    if (m_score >= m_best) {
        writeInt(m_session.mode.keySaveBestLevel, m_session.level);
    }
    m_view.showGameOver(reward);
    storeGameClosed();
}

void PlayRules::storeGameClosed() {
    // Set before saveGame, because recordGameArray drops both board positions in this state.
    // Together with level 0 this leaves nothing to resume.
    m_state = STATE_GAME_OVER;
    m_session.level = 0;
    m_session.levelScore = 0;
    saveGame();
    writeInt(m_session.mode.keySaveLevel, 0);
    writeInt(m_session.mode.keySaveLevelScore, 0);
}

void PlayRules::resetGame() {
    // Pending steps go first, or a delayed decision of the old game would act on the new one. The
    // game closes without reward or best-score offer, and the level 0 it leaves makes initGame
    // start a new game.
    m_scheduler.cancelOwner(this);
    m_board.cancelPendingSteps();
    m_board.clearBoard();
    storeGameClosed();
    initGame();
}

void PlayRules::loseHP() {
    --m_hp;
    m_view.showHP(m_hp, true);
}

void PlayRules::takeUndoSnapshot() {
    // To be taken before a move changes score or HP. The matching board is m_positionPre, which
    // recordGameArray shifts when the move is saved.
    m_scorePre = m_score;
    m_hpPre = m_hp;
}

// ---------------------------------------------------------------------------------------------
// Input

bool PlayRules::tap(int column, int row) {
    if (m_overlay != ItemOverlay::None) {
        return false; // the overlay catches every touch
    }
    return m_board.tap(column, row);
}

bool PlayRules::touchItemOverlay(int column, int row) {
    StarTile* tile = m_board.getStar(column, row);
    // A touch on an empty cell leaves the overlay open, so the item already paid for is not lost.
    if (m_overlay == ItemOverlay::None || tile == nullptr) {
        return false;
    }
    if (m_overlay == ItemOverlay::Hammer) {
        // The hammer acts on the first tile touched. Magic colour takes two steps: the tile is
        // chosen here and can be changed by another touch, then colorChangeCallback recolours it.
        closeItemOverlay();
        breakStar(tile);
        return true;
    }
    setChosenTile(tile);
    m_view.showColorPanel(tile->getMyID());
    return true;
}

// ---------------------------------------------------------------------------------------------
// Saving

void PlayRules::saveGame() {
    // The position strings must be refreshed first, since writeGameData writes them as they stand.
    recordGameArray();
    writeGameData();
}

void PlayRules::recordGameArray() {
    // Between levels and after the end there is no board worth keeping. Empty positions make a
    // resume build a new one.
    if (m_state == STATE_LEVEL_OVER || m_state == STATE_GAME_OVER) {
        m_position.clear();
        m_positionPre.clear();
        return;
    }
    // Moves the history on by one: after saving boards A and then B, the previous position is A
    // and the current one B. Saving twice with no change in between makes both the same, and
    // doUndo then refuses, so save once per change.
    m_positionPre = std::move(m_position);
    m_position = m_board.toPositionString();
}

void PlayRules::writeGameData() {
    if (!m_saveFileEnabled) {
        m_paymentHold.reset(); // no save to wait for
        return;
    }
    SavePayload payload;
    payload.positionPre = m_positionPre;
    payload.position = m_position;
    payload.score = m_score;
    payload.scorePre = m_scorePre;
    payload.hp = m_hp;
    payload.hpPre = m_hpPre;
    const std::string json = payload.toJson(m_session.mode);
    logPrint("w=%s", json.c_str());
    // A payment made since the last save reaches the disk only after this save: a crash in
    // between leaves at worst the effect saved without the payment, never the reverse.
    std::function<void()> afterWrite;
    if (m_paymentHold) {
        // Moving the hold leaves m_paymentHold null, so a payment made after this point opens its
        // own hold and waits for its own save. It is a shared pointer because std::function needs
        // a callable that can be copied.
        afterWrite = [hold = std::move(m_paymentHold)]() mutable { hold.reset(); };
    }
    m_file.Write_v2(json.data(), static_cast<int>(json.size()), std::move(afterWrite));
}

void PlayRules::readGameData() {
    char* buffer = nullptr;
    int length = 0;
    const bool read = m_file.Read(&buffer, &length);
    std::string text;
    if (read && buffer != nullptr && length > 0) {
        text.assign(buffer, static_cast<size_t>(length));
    }
    // The text is copied out first; the buffer goes back to the file object even when the read
    // failed.
    if (buffer != nullptr) {
        m_file.ReleaseBuff(buffer);
    }
    logPrint("r=%s", text.c_str());
    SavePayload payload;
    // Numbers no game can reach make the save as damaged as a broken file: the saved level
    // goes on with a fresh game's numbers and a new board. A level no game can be at (or a
    // negative level start) leaves level 1 to go on with.
    GameSession& session = m_session;
    // The range test runs only on a payload that parsed. It comes before the level is corrected
    // below, so the numbers are judged against the level they were saved with.
    if (SavePayload::fromJson(text.data(), text.size(), session.mode, payload) &&
        !payload.reachable(session.mode, session.level, session.levelScore)) {
        logPrint("r: saved values out of range (score %d, before %d, HP %d, before %d, level %d from %d), "
                 "a new board",
                 payload.score, payload.scorePre, payload.hp, payload.hpPre, session.level, session.levelScore);
        payload = SavePayload::fresh(session.mode);
    }
    if (!SavePayload::reachableLevel(session.mode, session.level) || session.levelScore < 0) {
        session.level = 1;
        session.levelScore = 0;
    }
    m_score = payload.score;
    m_scorePre = payload.scorePre;
    m_position = std::move(payload.position);
    m_positionPre = std::move(payload.positionPre);
    m_hp = payload.hp;
    m_hpPre = payload.hpPre;
}

// ---------------------------------------------------------------------------------------------
// Items

void PlayRules::toast(const char* text) {
    m_view.showToast(text);
}

void PlayRules::storeGameItemCounters() {
    for (int i = 0; i < ITEM_COUNT; ++i) {
        writeInt(m_session.mode.keyBuyItem[i], m_buyItem[i]);
    }
}

void PlayRules::readItemCounters() {
    for (int i = 0; i < ITEM_COUNT; ++i) {
        // Read back on a resume, so restarting the app does not renew the per-game limits or lower
        // the prices.
        m_buyItem[i] = readInt(m_session.mode.keyBuyItem[i], 0);
        m_buyItemLevel[i] = readInt(m_session.mode.keyBuyItemLevel[i], 0);
    }
}

bool PlayRules::pay(int price) {
    // Held from before the wallet changes: the store's writer may otherwise take it at once.
    const bool alreadyHeld = m_paymentHold != nullptr;
    if (!alreadyHeld) {
        m_paymentHold = std::make_shared<SettingsStore::WriteHold>();
    }
    if (!m_effects.changeGold(-price)) {
        if (!alreadyHeld) {
            m_paymentHold.reset();
        }
        toast(Ln_NoGold);
        m_effects.offerGold();
        return false;
    }
    return true;
}

void PlayRules::countPurchase(int item) {
    // Called once the price is paid. The per-level count feeds the next price, the per-game count
    // the usage limit.
    ++m_buyItemLevel[item];
    ++m_buyItem[item];
    writeInt(m_session.mode.keyBuyItemLevel[item], m_buyItemLevel[item]);
    writeInt(m_session.mode.keyBuyItem[item], m_buyItem[item]);
    m_effects.reportEvent(kBuyItemEvent, GAME_ITEMS[item].name);
}

bool PlayRules::buyItem(int item) {
    const GAME_ITEM& record = GAME_ITEMS[item];
    // The limit is tested before any gold moves, and the price follows from the purchases made so
    // far in this level, before this one is counted.
    if (!CheckGameItemUse(record, m_buyItem[item], kItemUsesPerGame,
                          [this](const char* text) { toast(text); })) {
        return false;
    }
    if (!pay(GetItemPrice(record, m_buyItemLevel[item]))) {
        return false;
    }
    countPurchase(item);
    checkGameItemEnable();
    return true;
}

void PlayRules::checkGameItemEnable() {
    std::array<bool, kButtonItemCount> enabled{};
    for (int i = 0; i < kButtonItemCount; ++i) {
        // Buttons follow the usage limit only. A player short of gold can still press one and gets
        // the gold offer from pay().
        enabled[i] = m_buyItem[i] < kItemUsesPerGame;
    }
    m_view.showItemButtons(enabled);
}

StarTile* PlayRules::chosenTile() const {
    // The tile is remembered by its id, not by pointer, so a tile that has left the board is
    // looked up as null instead of being followed. Id 0 stands for no choice.
    return m_chosenUid == 0 ? nullptr : m_board.findStar(m_chosenUid);
}

void PlayRules::setChosenTile(StarTile* tile) {
    // Takes the mark off the earlier tile when the choice moves, but not when the same tile is
    // chosen again.
    if (StarTile* previous = chosenTile(); previous != nullptr && previous != tile) {
        m_view.showTileChosen(*previous, false);
    }
    m_chosenUid = tile != nullptr ? tile->getUid() : 0;
    if (tile != nullptr) {
        m_view.showTileChosen(*tile, true);
    }
}

void PlayRules::openItemOverlay(int item, ItemOverlay overlay) {
    // The order matters: nothing is charged unless the game is waiting for a move. Payment falls
    // when the overlay opens, before a tile is touched.
    if (!isWaitingForMove() || !buyItem(item)) {
        return;
    }
    m_view.hideScoreTip();
    m_overlay = overlay;
    m_view.showItemOverlay(m_overlay);
}

void PlayRules::closeItemOverlay() {
    m_overlay = ItemOverlay::None;
    m_view.showItemOverlay(ItemOverlay::None);
}

void PlayRules::doMagicColor() {
    openItemOverlay(ITEM_MAGIC_COLOR, ItemOverlay::MagicColor);
}

void PlayRules::colorChangeCallback(int colour) {
    StarTile* tile = chosenTile();
    if (m_overlay != ItemOverlay::MagicColor || tile == nullptr || colour < 0 || colour >= m_session.colours ||
        colour == tile->getMyID()) {
        return; // no tile chosen yet, a colour not in play, or the tile's own (greyed) button
    }
    m_board.changeStarColor(tile, colour);
    setChosenTile(nullptr);
    m_view.showColorPanel(-1);
    closeItemOverlay();
    // Makes the recolouring a step that can be undone and releases the payment held since the
    // overlay opened.
    saveGame();
}

void PlayRules::doLucky() {
    if (!isWaitingForMove()) {
        return;
    }
    // Works only on a full board, that is before any tile has gone. Both refusals come before
    // buyItem, so they cost nothing.
    if (m_board.tileCount() != kBoardCells) {
        toast(Ln_StartUse);
        return;
    }
    if (m_buyItemLevel[ITEM_LUCKY] >= kLuckyPerLevel) {
        toast(Ln_CantUseLucky);
        return;
    }
    if (!buyItem(ITEM_LUCKY)) {
        return;
    }
    // Blocks moves and items until the recoloured board has been saved by the callback.
    m_state = STATE_STARTING;
    setChosenTile(nullptr);
    initLuckyMap();
    m_scheduler.scheduleOnce(this, kLuckySeconds, [this] {
        saveGame();
        m_state = STATE_PLAYING;
    });
}

void PlayRules::initLuckyMap() {
    int target = 0;
    for (int colour = 1; colour < m_session.colours; ++colour) {
        // Finds the most frequent colour in play. The strict comparison keeps the lower index on a
        // tie: counts of 20, 24 and 24 give colour 1, which then grows to 29 if five tiles can be
        // changed.
        if (m_board.getStarCount(colour) > m_board.getStarCount(target)) {
            target = colour;
        }
    }
    for (int changed = 0; changed < kLuckyTiles; ++changed) {
        // Drawing "until a tile of another colour" would never end once none is left.
        if (m_board.tileCount() - m_board.getStarCount(target) <= 0) {
            break;
        }
        StarTile* tile = nullptr;
        // Draws again on an empty cell or a tile that already has the target colour. The test
        // above guarantees that a suitable tile exists.
        while (tile == nullptr) {
            tile = m_board.getStarByIndex(PUB_GetRandWithRange(0, kBoardCells - 1));
            if (tile != nullptr && tile->getMyID() == target) {
                tile = nullptr;
            }
        }
        m_board.changeStarColor(tile, target);
    }
    toast(PUB_strformat(Ln_UseLucky, petName(target)).c_str());
}

void PlayRules::doRefresh() {
    if (!isWaitingForMove() || !buyItem(ITEM_REFRESH)) {
        return;
    }
    reform(true);
    saveGame();
}

void PlayRules::reform(bool animated) {
    // Shuffles by swapping colours between tiles, so the number of tiles of each colour stays the
    // same and no tile changes its place.
    const int count = m_board.tileCount();
    int fallback = -1;
    for (int colour = kColorCount - 1; colour >= 0; --colour) {
        // A colour certain to have two tiles, in case the random draws below find none.
        if (m_board.getStarCount(colour) >= 2) {
            fallback = colour;
            break;
        }
    }
    if (fallback < 0) {
        return;
    }
    // The occupied cells in index order. The loop below indexes this list up to count, so it must
    // hold exactly as many tiles as the board reports.
    std::vector<StarTile*> tiles;
    tiles.reserve(kBoardCells);
    for (int cell = 0; cell < kBoardCells; ++cell) {
        if (StarTile* tile = m_board.getStarByIndex(cell)) {
            tiles.push_back(tile);
        }
    }
    int pairColour = fallback;
    for (int draw = 0; draw < kRefreshColourDraws; ++draw) {
        const int colour = PUB_GetRandWithRange(0, m_session.colours - 1);
        if (m_board.getStarCount(colour) >= 2) {
            pairColour = colour;
            break;
        }
    }

    // Tells the recolouring steps made through changeStarColor whether to animate; set back to
    // true at the end for single recolourings.
    m_recolourPops = animated;
    // With pair colour 2 and tiles 0 1 2 3 2, step 0 swaps with index 2 and gives 2 1 0 3 2; step
    // 1 swaps with index 4 and gives 2 2 0 3 1. Step 2 then picks a random partner behind it, and
    // step 3 swaps the last two.
    for (int k = 0; k <= count - 2; ++k) {
        int l = k;
        if (k <= 1) {
            // The pair rule comes first: on three tiles k = 1 is also the last step, and the
            // guaranteed pair is the point of the item.
            for (l = k; l < count && tiles[l]->getMyID() != pairColour; ++l) {
            }
            if (l == count) {
                l = k;
            }
        } else if (k < count - 2) {
            l = PUB_GetRandWithRange(k + 1, count - 1);
        } else {
            l = count - 1;
        }
        if (l == k) {
            // The colour stays, but the view is told anyway, so that an unmoved tile reacts like
            // the others.
            m_view.onTileRecoloured(*tiles[k], animated);
            continue;
        }
        const int a = tiles[k]->getMyID();
        const int b = tiles[l]->getMyID();
        // A swap of equal colours changes nothing on the board; both tiles are still reported to
        // the view.
        if (a == b) {
            m_view.onTileRecoloured(*tiles[k], animated);
            m_view.onTileRecoloured(*tiles[l], animated);
        } else {
            m_board.changeStarColor(tiles[k], b);
            m_board.changeStarColor(tiles[l], a);
        }
    }
    m_recolourPops = true;
}

void PlayRules::doUndo() {
    if (!isWaitingForMove()) {
        return;
    }
    // Both refusals come before the purchase. The first covers a level with no earlier board, the
    // second a board equal to the one before, as after an undo.
    if (m_positionPre.empty()) {
        toast(Ln_CantUseOnStart);
        return;
    }
    if (m_position == m_positionPre) {
        toast(Ln_CantUseRepeat);
        return;
    }
    if (!buyItem(ITEM_UNDO)) {
        return;
    }
    // Closes isWaitingForMove until undoStep has run in the next frame, so a second undo cannot be
    // bought meanwhile.
    m_board.setInputEnabled(false);
    m_scheduler.scheduleNextFrame(this, [this] { undoStep(); });
}

void PlayRules::undoStep() {
    if (!m_positionPre.empty() && m_positionPre != m_position) {
        m_board.clearBoard();
        m_board.initMap(m_positionPre);
        // saveGame below shifts this into m_positionPre and reads the same board back as
        // m_position. With both equal, undo goes back one step and not further.
        m_position = m_positionPre;
        m_score = m_scorePre;
        m_view.showScore(m_score, m_best);
        m_hp = m_hpPre;
        m_view.showHP(m_hp, true);
        // Taking back the move that reached the target takes back the pass with it.
        if (m_session.mode.kind == kGameKindStandard && m_levelPassed && m_score < m_target) {
            m_levelPassed = false;
            m_view.hideSuccessStamp();
        }
        saveGame();
    }
    // Outside the condition, because doUndo has switched input off even if there turns out to be
    // nothing to restore.
    m_board.setInputEnabled(true);
}

void PlayRules::doBreak() {
    openItemOverlay(ITEM_BREAK, ItemOverlay::Hammer);
}

void PlayRules::breakStar(StarTile* tile) {
    if (tile == nullptr) {
        return;
    }
    // One tile worth 10 points, the same amount that removeStar is given below.
    m_view.showScoreTip(PUB_strformat(Ln_ScoreTipStr, 1, 10));
    m_board.setInputEnabled(false); // a move: input comes back with the dead-board test
    m_board.removeStar(tile, 10, true, true, false);
}

void PlayRules::doRetryLevel() {
    if (!pay(GetItemPrice(GAME_ITEM_RETRY, m_buyItemLevel[ITEM_RETRY]))) {
        m_reviveOffered = false;
        return;
    }
    m_reviveOffered = false;
    countPurchase(ITEM_RETRY);
    m_board.clearBoard();
    // A paid retry does not replay the level: the board is emptied, the level counts as passed and
    // checkWinStar moves on to the next one with the score kept.
    m_levelPassed = true;
    checkWinStar();
}

// ---------------------------------------------------------------------------------------------
// Item dialog callbacks: the item's use in the current game, when there is one.

namespace {
void useOnCurrentGame(int item) {
    // A dialog can call back after its game has gone; the item is then ignored and nothing is
    // charged.
    if (PlayRules* game = PlayRules::current()) {
        game->useItem(item);
    }
}
} // namespace

void doMagicColorEvent() {
    useOnCurrentGame(ITEM_MAGIC_COLOR);
}
void doLuckyEvent() {
    useOnCurrentGame(ITEM_LUCKY);
}
void doRefreshEvent() {
    useOnCurrentGame(ITEM_REFRESH);
}
void doUndoEvent() {
    useOnCurrentGame(ITEM_UNDO);
}
void doBreakEvent() {
    useOnCurrentGame(ITEM_BREAK);
}
