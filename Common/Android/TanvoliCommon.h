// The game's calls to the host app. tanvoli::common holds the operations the game uses;
// tanvoli::common::android makes one bridge call each and logs whether the method was found
// (" true" / " false"). A missing method does nothing; getters then give "", 0 or false.
#pragma once
#include <string>

namespace tanvoli {
namespace common {

namespace android {
bool initGame();
void onEvent(const char* eventId, const char* label);
void onEventDuration(const char* eventId, const char* label, int milliseconds);
std::string getOnlineConfigParams(const char* key);
std::string getAppPkgName();
std::string getDeviceId();
std::string getAppVerType();
void showFeedback();
void showCommentForResult();
void showExitGame();
void showHint(const char* text);
void showBanner(int position);
void hideBanner();
void showInterstitial();
void showAdsWall();
bool isSupportAdsWall();
} // namespace android

// Host start: false when the host has no "initGame" (the app then ends).
bool initApp();
// The engine's system language code ("zh" selects Chinese).
std::string getSystemLanguage();
[[nodiscard]] inline bool isChineseLanguage() {
    return getSystemLanguage() == "zh";
}

void onEvent(const char* eventId, const char* label = "");
void onEventDuration(const char* eventId, const char* label, int milliseconds);
std::string getOnlineConfigParams(const char* key);
std::string getAppPkgName();
// The device id used as the player's online identity.
std::string getDevId();
std::string getAppVerType();
void showFeedback();
void showComment();
void showExitGame();
void showToast(const char* text);

// True when the edition text contains "NO_COMMENT_REWARD".
bool isLimitComment();

} // namespace common
} // namespace tanvoli

class TanvoliAd {
public:
    // Online key "AdOffset" for n below 1, else "AdOffset<n>", as a whole number (0 when unset).
    static int getAdBannerOffset(int n);
    // Shows a full-screen ad on every n-th request.
    static void showInterstitial(int n);
    static bool isSupportAdsWall();
    static void showBanner(int position = 1);
    static void hideBanner();
    static void showAdsWall();

    static int m_InterstitialReqTimes;
};
