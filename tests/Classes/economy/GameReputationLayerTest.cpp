/*
 * Plays out game ends at chosen clock times and checks when GameReputationLayer asks for its
 * dialog, what it keeps in the settings and which picture it picks. The fixture puts in a dialog
 * factory that counts showings and draws nothing, and gameEnd moves the clock before it asks once.
 * Requests add up in the settings, so the order of the gameEnd calls within a test matters.
 */
#include "EconomyClock.h"
#include "EconomyEnv.h"
#include "GameKeys.h"
#include "GameReputationLayer.h"
#include "Language.h"
#include "ShareComment.h"

namespace {

constexpr time_t kNow = 1798675200;

class GameReputationLayerTest : public EconomyEnv {
protected:
    void SetUp() override {
        EconomyEnv::SetUp();
        econclock::setNowForTests(kNow);
        GameReputationLayer::setDialogFactory([this](engine::Node* parent, float x, float y, int z) {
            EXPECT_EQ(parent, screen);
            EXPECT_EQ(x, 0);
            EXPECT_EQ(y, 0);
            EXPECT_EQ(z, 999);
            ++shown;
            return true;
        });
    }
    // One game end after `seconds`; true when the prompt was shown.
    bool gameEnd(time_t seconds) {
        econclock::setNowForTests(kNow + seconds);
        return GameReputationLayer::showReputationDialog(screen, 3, 3);
    }
    // The economy passes the parent through and never touches it.
    int screenMarker = 0;
    // An address to compare in the factory and nothing more: there is an int behind it, so
    // following it as a Node would be undefined.
    engine::Node* const screen = reinterpret_cast<engine::Node*>(&screenMarker);
    int shown = 0;
};

TEST_F(GameReputationLayerTest, EveryThirdGameEndAndNotTwiceInADay) {
    EXPECT_FALSE(gameEnd(0));
    EXPECT_FALSE(gameEnd(10));
    EXPECT_TRUE(gameEnd(20));
    // A showing sets the request count back to 0 and stores its own time, which the next 24 hours
    // are counted from.
    EXPECT_EQ(gamekeys::read(gamekeys::kReputationReqTimes), 0);
    EXPECT_EQ(gamekeys::read(gamekeys::kReputationTime), kNow + 20);
    EXPECT_FALSE(gameEnd(30));
    EXPECT_FALSE(gameEnd(40));
    // Exactly 86400 seconds after the showing at 20 is still too early, and one second more is
    // enough. The count stays due meanwhile, so the seventh game end shows the prompt without
    // three new ones.
    EXPECT_FALSE(gameEnd(86400 + 20)); // the sixth: 24 hours not yet over
    EXPECT_TRUE(gameEnd(86400 + 21));
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(gamekeys::read(gamekeys::kReputationTimes), 0); // never sent to the comment page

    // Counters persist across starts.
    GameReputationLayer::resetForTests();
    GameReputationLayer::setDialogFactory([this](engine::Node*, float, float, int) { return ++shown > 0; });
    EXPECT_FALSE(gameEnd(3 * 86400));
    EXPECT_FALSE(gameEnd(3 * 86400));
    EXPECT_TRUE(gameEnd(3 * 86400));
}

TEST_F(GameReputationLayerTest, StopsForGoodAfterThreeShowingsToAPlayerWhoCommented) {
    // Showings are counted towards the limit once the player has been to the comment page; without
    // the visit the count stays 0, as in the test above.
    tanvoli::common::afterComment();
    int shows = 0;
    // The days lie 48 hours apart with three game ends each, so the daily limit never holds a
    // showing back. Without the limit of three there would be six showings.
    for (int day = 1; day <= 6; ++day) {
        for (int end = 0; end < 3; ++end) {
            shows += gameEnd(day * 2 * 86400 + end) ? 1 : 0;
        }
    }
    EXPECT_EQ(shows, 3);
    EXPECT_EQ(gamekeys::read(gamekeys::kReputationTimes), 3);
}

TEST_F(GameReputationLayerTest, NoDialogMadeCountsAsNotShown) {
    // With no factory there is no dialog, so no showing time may be stored; otherwise the player
    // would wait a day for a prompt that never appeared.
    GameReputationLayer::setDialogFactory(nullptr);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(gameEnd(i));
    }
    EXPECT_EQ(gamekeys::read(gamekeys::kReputationTime), 0);
    GameReputationLayer::setDialogFactory([](engine::Node*, float, float, int) { return true; });
    EXPECT_TRUE(gameEnd(5)); // the requests were counted, the showing is still due
}

TEST_F(GameReputationLayerTest, PictureNames) {
    // The yes picture has a second form, yes2, for a player who has commented and for an edition
    // without the reward. The no and background pictures keep one form even after a comment, and
    // French gets the English pictures.
    struct Case {
        const char* lang;
        bool commented;
        const char* edition;
        const char* picture;
        const char* path;
    } cases[] = {
        {"en", true, "", GameReputationLayer::kPictureYes, "reputation/pass_barrier_reputation_yes2_en.png"},
        {"zh", false, "", GameReputationLayer::kPictureYes, "reputation/pass_barrier_reputation_yes_zh.png"},
        {"fr", false, "NO_COMMENT_REWARD", GameReputationLayer::kPictureYes,
         "reputation/pass_barrier_reputation_yes2_en.png"},
        {"zh", true, "", GameReputationLayer::kPictureNo, "reputation/pass_barrier_reputation_no_zh.png"},
        {"en", true, "", GameReputationLayer::kPictureBg, "reputation/pass_barrier_reputation_bg_en.png"},
    };
    for (const auto& c : cases) {
        // Drops the comment visit of the case before, which would otherwise choose the picture
        // here too.
        SettingsStore::getInstance()->clear();
        syslang::set(c.lang);
        host->setVersionType(c.edition);
        if (c.commented) {
            tanvoli::common::afterComment();
        }
        EXPECT_EQ(GameReputationLayer::picturePath(c.picture), c.path);
    }
}

} // namespace
