// What a game does outside itself: gold in the wallet, the gold offer, statistics and analytics
// events, and the best score offered to the online service. The rules call only this; the game
// hands them the standard one, tests and other hosts their own.
#pragma once

class GameEffects {
public:
    virtual ~GameEffects() = default;

    // Adds (or with a negative delta takes) gold; false when the wallet refuses and nothing changed.
    virtual bool changeGold(int delta) = 0;
    // Opens the way to earn gold (the host's offer wall, when it has one).
    virtual void offerGold() = 0;
    // Lifetime statistics of the mode with this key: a game started, a game over.
    virtual void countGameStart(const char* modeKey) = 0;
    virtual void countGameOver(const char* modeKey) = 0;
    // An analytics event for the host.
    virtual void reportEvent(const char* eventId, const char* label) = 0;
    // The presses of the item bar ever ("BuyItemCount"), and one more.
    [[nodiscard]] virtual int itemBarPresses() = 0;
    virtual void countItemBarPress() = 0;
    // Game over's offer of the mode's best score to the online service.
    virtual void offerBestScore(int modeId, int best) = 0;
};

// The game's own: the wallet, the statistics, the host's events, and the best-score offer the
// application installed (setDefaultBestScoreOffer; nothing is sent without one).
[[nodiscard]] GameEffects& standardGameEffects();

// The effects every new game of the play screen takes: a host may install its own (not owned;
// it outlives the games), nullptr goes back to the standard ones.
void setGameEffects(GameEffects* effects);
[[nodiscard]] GameEffects& installedGameEffects();
