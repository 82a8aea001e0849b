// The rating prompt's show rules: at the end of a game it is shown on every `requestsNeeded`-th
// request, at most once in 24 hours, and no more after `maxShows` showings to a player who has
// already been sent to the comment page. The dialog itself is drawn by the screens, which install
// the factory that creates it.
#pragma once
#include <functional>
#include <string>

namespace engine {
class Node;
}

class GameReputationLayer {
public:
    // Creates the dialog at (x, y) and adds it to `parent` with the drawing order; false when no
    // dialog could be made. The economy only passes the screen node through.
    using DialogFactory = std::function<bool(engine::Node* parent, float x, float y, int zOrder)>;
    static void setDialogFactory(DialogFactory factory);

    // True when the dialog was shown. The game calls it with (play screen, 3, 3) at game end.
    static bool showReputationDialog(engine::Node* parent, int requestsNeeded, int maxShows);

    // "reputation/<name>[2]_<zh|en>.png": the yes picture takes "2" once the player was sent to
    // the comment page or this edition pays no comment reward.
    [[nodiscard]] static std::string picturePath(const char* name);

    static constexpr const char* kPictureBg = "pass_barrier_reputation_bg";
    static constexpr const char* kPictureYes = "pass_barrier_reputation_yes";
    static constexpr const char* kPictureNo = "pass_barrier_reputation_no";
    static constexpr int kDialogZOrder = 999;

    // Cached settings values; -1 until read.
    static int m_ReputationReqTimes;
    static int m_ReputationShowTimes;
    static int m_ReputationShowTime;

    // Test seam: forgets the caches and the factory.
    static void resetForTests();
};
