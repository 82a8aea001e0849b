/*
 * Builds the share text, hands it to the installed share menu, and pays gold for shares and for
 * visits to the comment page. A share runs from shareTapfoldApp through shareApp to the menu,
 * whose answer reaches shareResultHandler; a success goes on to checkShare, which pays if enough
 * time has passed. The comment reward takes two steps: afterComment stores the time of the first
 * visit, and a later checkComment settles it. The time stamps live in the settings store, so the
 * waiting periods outlast a restart.
 */
#include "ShareComment.h"

#include "EconomyClock.h"
#include "GameKeys.h"
#include "Log.h"
#include "PUB_Func.h"
#include "TanvoliCommon.h"
#include "UserHelper.h"

#include <cstdint>

bool SharePanel_Show = false;

const char* const ZH_SHARE1 = "一起来挑战塔福乐拼拼吧";
const char* const EN_SHARE1 = "come to challenge tapkins!";
const char* const ZH_SHARE = "我在塔福乐拼拼{1}中获得了{0}分，有兴趣的来挑战下";
const char* const EN_SHARE = "I got {0} scores in the tapkins {1}, come to challenge!";
const char* const ZH_SHARE1_KEY = "ZhShare1";
const char* const EN_SHARE1_KEY = "EnShare1";
const char* const ZH_SHARE_KEY = "ZhShare2";
const char* const EN_SHARE_KEY = "EnShare2";

namespace {
constexpr SharePoint kShareTextPosition{768, 750};
constexpr SharePoint kShareMenuAnchor{100, 100};
constexpr int kShareMenuArrowDirection = 4;

// Not owned: nothing here deletes the menu, so whoever installs it must keep it alive until it is
// replaced or cleared.
ShareMenu* g_shareMenu = nullptr;
ShareModeNameSource g_modeNameSource;

// Both formats must take exactly one int, the gold amount. The toast appears only when
// changeUserGold returns 1, so a refused change is not announced as a reward.
void payAndAnnounce(int gold, const char* zhFormat, const char* enFormat) {
    if (MyUserHelper::getInstance()->changeUserGold(gold) != 1) {
        return;
    }
    const char* format = tanvoli::common::isChineseLanguage() ? zhFormat : enFormat;
    tanvoli::common::showToast(PUB_strformat(format, gold).c_str());
}
} // namespace

void setShareMenu(ShareMenu* menu) {
    g_shareMenu = menu;
}
ShareMenu* getShareMenu() {
    return g_shareMenu;
}

void setShareModeNameSource(ShareModeNameSource source) {
    g_modeNameSource = std::move(source);
}

void shareTapfoldApp(int score) {
    const bool chinese = tanvoli::common::isChineseLanguage();
    // A score of 0 still counts as a result; only a negative score selects the plain invitation.
    const bool withScore = score >= 0;
    const char* key =
        withScore ? (chinese ? ZH_SHARE_KEY : EN_SHARE_KEY) : (chinese ? ZH_SHARE1_KEY : EN_SHARE1_KEY);
    // A text from the online configuration wins over the built-in one and may use the same {0} and
    // {1} marks, since both are filled in below.
    std::string text = tanvoli::common::getOnlineConfigParams(key);
    if (text.empty()) {
        text = withScore ? (chinese ? ZH_SHARE : EN_SHARE) : (chinese ? ZH_SHARE1 : EN_SHARE1);
    }
    std::string modeName;
    if (withScore && g_modeNameSource) {
        modeName = g_modeNameSource(chinese);
    }
    text = PUB_strreplace(text, "{0}", PUB_strformat("%d", score));
    text = PUB_strreplace(text, "{1}", modeName);
    // Set before the menu opens: a menu that answers at once clears it again in the result handler.
    SharePanel_Show = true;
    tanvoli::common::shareApp(text.c_str(), text.c_str(), shareResultHandler, kShareTextPosition);
}

void shareResultHandler(int state, int /*platform*/, const ShareContent& /*userData*/,
                        const ShareContent& /*errorData*/) {
    if (state == kShareFail) {
        logPrint("Share Failed");
    } else if (state == kShareCancel) {
        logPrint("Share Cancel");
    } else if (state == kShareSuccess) {
        logPrint("Share Ok");
        tanvoli::common::checkShare(shareReward, kShareRewardIntervalSeconds);
    }
    // Cleared for any outcome, including a state without a branch above; otherwise the flag set by
    // shareTapfoldApp would stay on.
    SharePanel_Show = false;
}

void shareReward() {
    payAndAnnounce(kShareRewardGold, "每日分享奖励 %d 金币", "Daily share get %d golds");
}

void commentReward() {
    payAndAnnounce(kCommentRewardGold, "好评奖励 %d 金币", "Favorable Comment Reward %d Gold");
}

namespace tanvoli {
namespace common {

bool checkShare(const std::function<void()>& callback, int seconds) {
    const std::string lastDate = gamekeys::read(gamekeys::kUserLastShareDate);
    // The tick is stored as a signed value and cast back here: 3000000000 is kept as -1294967296
    // and returns as 3000000000.
    const unsigned int lastTick = static_cast<uint32_t>(gamekeys::read(gamekeys::kUserLastShareTime));
    const time_t now = econclock::now();
    const unsigned int tick = econclock::tick();
    if (!lastDate.empty()) {
        const int64_t sinceDate = static_cast<int64_t>(now) - econclock::parseTimeText(lastDate);
        // The tick restarts at a reboot; a smaller tick gives a huge unsigned gap, so only the date counts.
        const unsigned int sinceTick = tick - lastTick;
        // Both clocks must agree, so moving the date forward alone does not bring another reward.
        // After a reboot, a tick of 60000 against a stored 5000000 gives a gap of 4290027296 and
        // leaves the decision to the date. An empty date, before the first reward, skips both
        // tests.
        if (sinceDate < seconds || sinceTick <= kShareMinTickGapMs) {
            return false;
        }
    }
    if (callback) {
        callback();
    }
    gamekeys::write(gamekeys::kUserLastShareDate, econclock::nowText());
    gamekeys::write(gamekeys::kUserLastShareTime, static_cast<int32_t>(tick));
    return true;
}

void checkComment(const std::function<void()>& callback, int seconds) {
    const std::string last = gamekeys::read(gamekeys::kUserLastComment);
    if (last.empty() || last == gamekeys::kCommentRewarded) {
        return;
    }
    if (static_cast<int64_t>(econclock::now()) - econclock::parseTimeText(last) < seconds) {
        return;
    }
    // Where isLimitComment() holds, nothing is paid, but the state is still settled below, so
    // later calls return early.
    if (!isLimitComment() && callback) {
        callback();
    }
    gamekeys::write(gamekeys::kUserLastComment, gamekeys::kCommentRewarded);
}

void afterComment() {
    // Only the first visit sets the time. Later visits neither restart the waiting period nor
    // overwrite the settled mark, which would make the reward payable again; they only raise the
    // count.
    if (gamekeys::read(gamekeys::kUserLastComment).empty()) {
        gamekeys::write(gamekeys::kUserLastComment, econclock::nowText());
    }
    gamekeys::write(gamekeys::kUserCommentCount, gamekeys::read(gamekeys::kUserCommentCount) + 1);
}

int getCommentCount() {
    return gamekeys::read(gamekeys::kUserCommentCount);
}

void shareApp(const char* title, const char* /*text*/, ShareResultCallback callback,
              SharePoint /*position*/) {
    const std::string titleText = title ? title : "";
    ShareContent content;
    content["title"] = titleText;
    content["content"] = titleText;
    const std::string link = getOnlineConfigParams("ShareUrl");
    if (!link.empty()) {
        content["url"] = link;
    }
    content["image"] = PUB_strformat("/data/data/%s/files/app_show.png", getAppPkgName().c_str());
    content["type"] = "2";
    logPrint("sharelink=%s %s %d \n", link.c_str(), __FILE__, __LINE__);
    // Without a menu the failure is still reported through the callback, so that
    // shareResultHandler runs and clears SharePanel_Show.
    if (!g_shareMenu) {
        logPrint("share: no share menu installed");
        if (callback) {
            callback(kShareFail, 0, {}, {});
        }
        return;
    }
    g_shareMenu->show(content, kShareMenuAnchor, kShareMenuArrowDirection, callback);
}

} // namespace common
} // namespace tanvoli

void resetShareForTests() {
    SharePanel_Show = false;
    g_modeNameSource = nullptr;
    g_shareMenu = nullptr;
}
