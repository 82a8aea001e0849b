/*
 * Follows a share from shareTapfoldApp through a scripted menu to the result callback and the gold
 * it pays, and the comment reward from the visit to the comment page to its payment. The menu
 * holds the callback until a test calls answer, so the state between asking and answering can be
 * checked. Wall clock and tick are set separately, because the share interval looks at both.
 * Stored times, gold and toasts carry over between the steps of a test, so the steps build on each
 * other.
 */
#include "EconomyClock.h"
#include "EconomyEnv.h"
#include "GameKeys.h"
#include "Language.h"
#include "ShareComment.h"
#include "UserGameHelperNative.h"
#include "UserHelper.h"

#include <optional>

namespace {

// A share menu that keeps what it was given and answers when the test says so.
class ScriptedShareMenu : public ShareMenu {
public:
    void show(const ShareContent& c, SharePoint a, int arrow, ShareResultCallback cb) override {
        content = c;
        anchor = a;
        arrowDirection = arrow;
        // Kept and not called, so the panel stays open until answer() passes on a result.
        callback = cb;
        ++shown;
    }
    void answer(int state) {
        // Stops here when no share has reached the menu, as calling an empty callback would crash
        // the test program.
        ASSERT_NE(callback, nullptr);
        callback(state, 1, {}, {});
    }
    ShareContent content;
    SharePoint anchor;
    int arrowDirection = 0;
    ShareResultCallback callback = nullptr;
    int shown = 0;
};

// Noon UTC, so the offsets of minutes and of one hour used below stay on the same UTC date.
constexpr time_t kNow = 1798675200 + 12 * 3600;
// High enough that the reboot cases can go back 40,000,000 ms and still give a positive tick,
// 10,000,000.
constexpr unsigned int kTick = 50'000'000;

class ShareCommentTest : public EconomyEnv {
protected:
    void SetUp() override {
        EconomyEnv::SetUp();
        setShareMenu(&menu);
        setShareModeNameSource([](bool zh) { return std::string(zh ? "消尽模式(4色)" : "standard mode"); });
        at(0, 0);
    }
    // The clock `seconds` after kNow, the tick `ms` after kTick.
    static void at(time_t seconds, long long ms) {
        econclock::setNowForTests(kNow + seconds);
        econclock::setTickForTests(static_cast<unsigned int>(kTick + ms));
    }
    static int gold() { return MyUserHelper::getInstance()->getTotalUserGold(); }
    // A share without a score, answered with success at once; whether it pays depends on the clock
    // and tick set before.
    void shareSucceeds() {
        shareTapfoldApp(-1);
        menu.answer(kShareSuccess);
    }
    ScriptedShareMenu menu;
};

TEST_F(ShareCommentTest, ScoreShareInEnglishFillsTheTextAndTheMenuContent) {
    host->setPackageName("com.tanvoli.tapfold");
    shareTapfoldApp(1234);
    EXPECT_TRUE(SharePanel_Show);
    ASSERT_EQ(menu.shown, 1);
    const std::string text = "I got 1234 scores in the tapkins standard mode, come to challenge!";
    // The whole map is compared, so this also proves that there is no "url" entry while the host
    // has no ShareUrl. The image path is built from the package name set above.
    EXPECT_EQ(menu.content, (ShareContent{{"title", text},
                                          {"content", text},
                                          {"image", "/data/data/com.tanvoli.tapfold/files/app_show.png"},
                                          {"type", "2"}}));
    EXPECT_EQ(menu.anchor.x, 100);
    EXPECT_EQ(menu.anchor.y, 100);
    EXPECT_EQ(menu.arrowDirection, 4);
    EXPECT_TRUE(logContains("sharelink= "));

    host->setOnlineConfig("ShareUrl", "https://example.org/tapfold");
    // The first share was never answered, yet a second one still reaches the menu with new
    // content.
    shareTapfoldApp(-1);
    EXPECT_EQ(menu.content["url"], "https://example.org/tapfold");
    EXPECT_TRUE(logContains("sharelink=https://example.org/tapfold "));
    EXPECT_TRUE(logContains("ShareComment.cpp"));
}

TEST_F(ShareCommentTest, TextChoiceOnlineOverridesAndPlaceholders) {
    // A score of -1 picks the text without a score and the key EnShare1, while 0 is a real score
    // and uses EnShare2. In "{1}:{0}:{0}" the mode name and the score fill the first {1} and the
    // first {0}, and the second {0} stays as it is. Without a score {1} is filled with nothing,
    // which leaves "Beat my -1 !". Chinese ignores the English online texts, an empty online text
    // falls back to the built-in one, and Japanese gets English.
    struct Case {
        const char* lang;
        int score;
        const char* onlineKey; // nullptr: built-in text
        const char* onlineText;
        const char* shared;
    } cases[] = {
        {"zh", -1, nullptr, nullptr, "一起来挑战塔福乐拼拼吧"},
        {"ja", -1, nullptr, nullptr, "come to challenge tapkins!"},
        {"zh", 50, nullptr, nullptr, "我在塔福乐拼拼消尽模式(4色)中获得了50分，有兴趣的来挑战下"},
        {"en", -1, "EnShare1", "Beat my {0} {1}!", "Beat my -1 !"},
        {"en", 0, "EnShare2", "{1}:{0}:{0}", "standard mode:0:{0}"},
        {"zh", 7, "EnShare2", "not for Chinese", "我在塔福乐拼拼消尽模式(4色)中获得了7分，有兴趣的来挑战下"},
        {"en", 7, "EnShare2", "", "I got 7 scores in the tapkins standard mode, come to challenge!"},
    };
    for (const auto& c : cases) {
        // It is passed to nothing, so being constructed is what puts it in the host's place. A new
        // one for each case keeps an online text from reaching the next case.
        RecordingHost caseHost;
        if (c.onlineKey) {
            caseHost.setOnlineConfig(c.onlineKey, c.onlineText);
        }
        syslang::set(c.lang);
        shareTapfoldApp(c.score);
        EXPECT_EQ(menu.content["title"], c.shared) << c.lang << " " << c.score;
    }
}

TEST_F(ShareCommentTest, OnlySuccessPaysAndEveryResultClosesThePanel) {
    // The gold column is the running total, not the payment of the case, so success has to come
    // last for the two zeros to hold.
    struct Case {
        int state;
        const char* logged;
        int gold;
    } cases[] = {
        {kShareFail, "Share Failed", 0}, {kShareCancel, "Share Cancel", 0}, {kShareSuccess, "Share Ok", 20}};
    for (const auto& c : cases) {
        shareTapfoldApp(-1);
        ASSERT_TRUE(SharePanel_Show);
        menu.answer(c.state);
        EXPECT_FALSE(SharePanel_Show);
        EXPECT_TRUE(logContains(c.logged));
        EXPECT_EQ(gold(), c.gold);
    }
    // Three results but one toast: failing and cancelling tell the player nothing about gold.
    EXPECT_EQ(host->toasts(), std::vector<std::string>{"Daily share get 20 golds"});

    // A menu that answers before it returns leaves the panel closed.
    struct AtOnce : ShareMenu {
        void show(const ShareContent&, SharePoint, int, ShareResultCallback cb) override {
            // Runs while shareTapfoldApp is still inside show(). The panel flag must therefore be
            // raised before the menu is called; raised afterwards, it would stay true with no
            // answer left to clear it.
            cb(kShareCancel, 1, {}, {});
        }
    } atOnce;
    setShareMenu(&atOnce);
    shareTapfoldApp(-1);
    EXPECT_FALSE(SharePanel_Show);

    // This also takes away the pointer to atOnce, which ends with this test body.
    setShareMenu(nullptr); // no menu: the share fails at once
    shareTapfoldApp(-1);
    EXPECT_FALSE(SharePanel_Show);
    EXPECT_EQ(gold(), 20);
}

TEST_F(ShareCommentTest, ShareRewardAtMostOncePerDay) {
    shareSucceeds();
    // One minute later the share succeeds but pays nothing. Exactly 86400 seconds after the first
    // payment is enough again, so the total goes 20, 20, 40.
    at(60, 60'000);
    shareSucceeds();
    EXPECT_EQ(gold(), 20);
    at(86400, 86'400'000);
    shareSucceeds();
    EXPECT_EQ(gold(), 40);

    syslang::set("zh");
    at(2 * 86400, 2 * 86'400'000LL);
    shareSucceeds();
    EXPECT_EQ(host->toasts().back(), "每日分享奖励 20 金币");
}

TEST_F(ShareCommentTest, ShareIntervalByDateAndTick) {
    // While the tick has grown since the last paid share, a day by date is not enough: more than
    // 600,000 ms must have passed as well, so 600,000 is refused and 600,001 pays. This keeps a
    // player from earning by moving the date. A tick lower than the stored one means a reboot, and
    // then the date alone decides.
    struct Case {
        const char* name;
        time_t seconds;
        long long ms;
        bool pays;
    } cases[] = {
        {"a day later", 86400, 86'400'000, true},
        {"after a reboot, a day later by date", 86400, -40'000'000, true},
        {"after a reboot, the same day", 3600, -40'000'000, false},
        {"the date moved a day, 10 minutes of ticks", 86400, 600'000, false},
        {"the date moved a day, just over 10 minutes of ticks", 86400, 600'001, true},
    };
    for (const auto& c : cases) {
        SettingsStore::getInstance()->clear();
        at(0, 0);
        // On an empty store the first check passes and records the date and tick the case is
        // measured from. A null callback is accepted and nothing is paid.
        ASSERT_TRUE(tanvoli::common::checkShare(nullptr, 86400));
        at(c.seconds, c.ms);
        int paid = 0;
        // The callback has to run exactly when the check returns true, so both are compared with
        // the same flag.
        EXPECT_EQ(tanvoli::common::checkShare([&] { ++paid; }, 86400), c.pays) << c.name;
        EXPECT_EQ(paid, c.pays ? 1 : 0) << c.name;
    }
}

TEST_F(ShareCommentTest, CommentRewardOnceTenMinutesAfterTheCommentPage) {
    // The host's entry point counts as a visit like afterComment, which is why the count below is
    // 2.
    Java_com_tanvoli_game_UserGameHelper_nativeAfterComment(nullptr, nullptr);
    const std::string visited = gamekeys::read(gamekeys::kUserLastComment);
    EXPECT_EQ(visited, econclock::nowText());
    // Were the second visit to move the stored time, the check at 600 seconds would see only 570
    // and pay nothing.
    at(30, 0);
    tanvoli::common::afterComment(); // a second visit keeps the first time
    EXPECT_EQ(gamekeys::read(gamekeys::kUserLastComment), visited);
    EXPECT_EQ(tanvoli::common::getCommentCount(), 2);

    // Too early at 540 seconds: neither gold nor the stored time may change, or the later check
    // would have nothing to measure from.
    at(9 * 60, 0);
    tanvoli::common::checkComment(commentReward, 600);
    EXPECT_EQ(gold(), 0);
    EXPECT_EQ(gamekeys::read(gamekeys::kUserLastComment), visited);

    // Exactly 600 seconds is enough. The mark REWARD takes the place of the time, and since a
    // later visit leaves the mark alone, the reward cannot be paid twice.
    at(10 * 60, 0);
    tanvoli::common::checkComment(commentReward, 600);
    EXPECT_EQ(gold(), 500);
    EXPECT_EQ(gamekeys::read(gamekeys::kUserLastComment), "REWARD");
    EXPECT_EQ(host->toasts(), std::vector<std::string>{"Favorable Comment Reward 500 Gold"});

    at(86400, 0);
    tanvoli::common::afterComment();
    tanvoli::common::checkComment(commentReward, 600);
    EXPECT_EQ(gold(), 500);
    EXPECT_EQ(gamekeys::read(gamekeys::kUserLastComment), "REWARD");
}

TEST_F(ShareCommentTest, AnEditionWithoutCommentRewardSettlesWithoutPaying) {
    // The edition mark is found inside a longer version text, not only when it is the whole text.
    host->setVersionType("market NO_COMMENT_REWARD");
    tanvoli::common::afterComment();
    at(600, 0);
    tanvoli::common::checkComment(commentReward, 600);
    EXPECT_EQ(gold(), 0);
    // Settled without gold: the mark is written all the same, so the visit is not looked at again.
    EXPECT_EQ(gamekeys::read(gamekeys::kUserLastComment), "REWARD");

    // Without a visit nothing happens; a time text without numbers counts as long ago.
    SettingsStore::getInstance()->clear();
    host->setVersionType("");
    tanvoli::common::checkComment(commentReward, 600);
    EXPECT_EQ(gamekeys::read(gamekeys::kUserLastComment), "");
    gamekeys::write(gamekeys::kUserLastComment, "garbage");
    tanvoli::common::checkComment(commentReward, 600);
    EXPECT_EQ(gold(), 500);
}

TEST_F(ShareCommentTest, TheHostsShareEntryPointSharesThePlainText) {
    // Gives the same text as a share with a score of -1.
    Java_com_tanvoli_game_UserGameHelper_nativeShareApp(nullptr, nullptr);
    EXPECT_EQ(menu.content["content"], "come to challenge tapkins!");
    EXPECT_TRUE(SharePanel_Show);
    tanvoli::common::showComment();
    EXPECT_EQ(host->count("showCommentForResult"), 1u);
}

} // namespace
