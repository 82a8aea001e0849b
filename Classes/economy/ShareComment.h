// Share and comment rewards: the share text and menu, 20 gold for a successful share at most once a
// day, and 500 gold, once for ever, for the first return at least 10 minutes after the player was
// sent to the app-store comment page.
#pragma once
#include "ShareMenu.h"
#include "TanvoliCommon.h" // isLimitComment, showComment

#include <functional>
#include <string>

// True while the share menu opened by shareTapfoldApp is up.
extern bool SharePanel_Show;

// The built-in share texts ("{0}" the score, "{1}" the mode name) and the online keys that may
// replace them.
extern const char* const ZH_SHARE1;
extern const char* const EN_SHARE1;
extern const char* const ZH_SHARE;
extern const char* const EN_SHARE;
extern const char* const ZH_SHARE1_KEY;
extern const char* const EN_SHARE1_KEY;
extern const char* const ZH_SHARE_KEY;
extern const char* const EN_SHARE_KEY;

inline constexpr int kShareRewardGold = 20;
inline constexpr int kCommentRewardGold = 500;
inline constexpr int kShareRewardIntervalSeconds = 86400;
inline constexpr unsigned int kShareMinTickGapMs = 600000;
inline constexpr int kCommentReturnSeconds = 600;

// The current mode's display name in the asked language; the level flow installs it (the mode
// record is the rules'). Without one the mode name is empty.
using ShareModeNameSource = std::function<std::string(bool chinese)>;
void setShareModeNameSource(ShareModeNameSource source);

// A negative score shares the plain text; otherwise the text with the score and the mode name.
void shareTapfoldApp(int score);
// The share menu's result: 1 success (pays the daily share reward), 2 failure, 3 cancelled.
void shareResultHandler(int state, int platform, const ShareContent& userData, const ShareContent& errorData);
// Credit and announce the reward.
void shareReward();
void commentReward();

namespace tanvoli {
namespace common {
// Runs the callback and remembers date and tick, unless the last rewarded share is less than
// `seconds` ago or within 10 minutes of tick time. True when the callback ran.
bool checkShare(const std::function<void()>& callback, int seconds);
// Settles the comment reward once the player comes back `seconds` after the comment page: runs
// the callback (unless this edition pays no comment reward) and stores "REWARD".
void checkComment(const std::function<void()>& callback, int seconds);
// The player was sent to the comment page.
void afterComment();
[[nodiscard]] int getCommentCount();
// Opens the share menu with the title as title and content; the position is not used.
void shareApp(const char* title, const char* text, ShareResultCallback callback, SharePoint position);
} // namespace common
} // namespace tanvoli

// Test seam: share panel flag and mode name source back to their start.
void resetShareForTests();
