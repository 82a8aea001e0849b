/*
 * Carries the game's requests to the host app's static Java methods and turns the answers into
 * plain C++ values. A request passes from tanvoli::common or TanvoliAd to a wrapper in the android
 * namespace, then through one helper that makes the bridge call and logs its outcome. Getters
 * unpack the optional result into a typed value, with a default when there is none. The system
 * language is the exception: it comes from syslang, not from the bridge. The only state kept here
 * is the interstitial request counter.
 */
#include "TanvoliCommon.h"

#include "HostMethods.h"
#include "JavaBridge.h"
#include "Language.h"
#include "Log.h"
#include "PUB_Func.h"

#include <optional>

namespace {
using namespace hostjava;

// A std::string must not be built from a null pointer, so null becomes empty text before it enters
// the argument list.
std::string safeText(const char* text) {
    return text ? std::string(text) : std::string();
}

// An empty optional means the call did not go through. The described text serves only the log
// line; the lookup uses the class, method and signature, and args must follow that signature in
// number, type and order.
std::optional<JavaValue> call(const char* cls, const char* method, const char* sig, const char* described,
                              const JavaArgs& args = {}) {
    std::optional<JavaValue> result = JavaBridge::getInstance()->callStatic(cls, method, sig, args);
    logPrint("jni:%s %s", described, result ? "true" : "false");
    return result;
}

// The host's answer when it is of type T, else T's default ("", false).
template <typename T> T answerOf(const std::optional<JavaValue>& v) {
    // get_if gives null on a type mismatch instead of throwing, so an answer of an unexpected type
    // ends in the same default as a missing one.
    const T* value = v ? std::get_if<T>(&*v) : nullptr;
    return value ? *value : T{};
}

} // namespace

namespace tanvoli {
namespace common {
namespace android {

// The Java method returns void, so success is read from the presence of a result, not from its
// content.
bool initGame() {
    return call(kActivityClass, "initGame", kSigV, "initGame()").has_value();
}

void onEvent(const char* eventId, const char* label) {
    call(kHelperClass, "onEvent", kSigStrStrV, "onEvent(const char* event_id,const char* label)",
         {safeText(eventId), safeText(label)});
}

void onEventDuration(const char* eventId, const char* label, int milliseconds) {
    call(kHelperClass, "onEventDuration", kSigStrStrIV,
         "onEventDuration(const char* event_id,const char* label,int duration)",
         {safeText(eventId), safeText(label), milliseconds});
}

std::string getOnlineConfigParams(const char* key) {
    return answerOf<std::string>(call(kHelperClass, "getOnlineConfigParams", kSigStrStr,
                                      "getOnlineConfigParams(const char* key)", {safeText(key)}));
}

std::string getAppPkgName() {
    // The signature takes a Context; the monostate fills that argument's place without supplying a
    // value from here.
    return answerOf<std::string>(
        call(kUserAppClass, "getAppPkgName", kSigCtxStr, "getAppPkgName()", {std::monostate{}}));
}

std::string getDeviceId() {
    return answerOf<std::string>(call(kUserAppClass, "getDeviceId", kSigBoolStr, "getDeviceId()", {false}));
}

std::string getAppVerType() {
    return answerOf<std::string>(call(kUserAppClass, "getAppVerType", kSigStr, "getAppVerType()"));
}

void showFeedback() {
    call(kActivityClass, "showFeedback", kSigV, "showFeedback()");
}
void showCommentForResult() {
    call(kActivityClass, "showCommentForResult", kSigV, "showCommentForResult()");
}
void showExitGame() {
    call(kActivityClass, "showExitGameStatic", kSigV, "showExitGameStatic()");
}

void showHint(const char* text) {
    call(kActivityClass, "showHintStatic", kSigStrV, "showHintStatic(const char* text)", {safeText(text)});
}

void showBanner(int position) {
    call(kAdsClass, "showBannerStatic", kSigIV, "showBannerStatic(int pos)", {position});
}
void hideBanner() {
    call(kAdsClass, "hideBannerStatic", kSigV, "hideBannerStatic()");
}
void showInterstitial() {
    call(kAdsClass, "showInterstitialStatic", kSigV, "showInterstitialStatic()");
}
void showAdsWall() {
    call(kAdsClass, "showAdsWallStatic", kSigV, "showAdsWallStatic()");
}
bool isSupportAdsWall() {
    return answerOf<bool>(call(kAdsClass, "isSupportAdsWallStatic", kSigZ, "isSupportAdsWallStatic()"));
}

} // namespace android

bool initApp() {
    return android::initGame();
}
std::string getSystemLanguage() {
    return syslang::get();
}
void onEvent(const char* eventId, const char* label) {
    android::onEvent(eventId, label);
}
void onEventDuration(const char* eventId, const char* label, int milliseconds) {
    android::onEventDuration(eventId, label, milliseconds);
}
std::string getOnlineConfigParams(const char* key) {
    return android::getOnlineConfigParams(key);
}
std::string getAppPkgName() {
    return android::getAppPkgName();
}
std::string getDevId() {
    return android::getDeviceId();
}
std::string getAppVerType() {
    return android::getAppVerType();
}
void showFeedback() {
    android::showFeedback();
}
void showComment() {
    android::showCommentForResult();
}
void showExitGame() {
    android::showExitGame();
}
void showToast(const char* text) {
    android::showHint(text);
}

// Searches the whole edition text, so the mark may stand anywhere in it; an empty answer from the
// host gives false.
bool isLimitComment() {
    return getAppVerType().find("NO_COMMENT_REWARD") != std::string::npos;
}

} // namespace common
} // namespace tanvoli

int TanvoliAd::m_InterstitialReqTimes = 0;

// For example, n = 0 reads "AdOffset" and n = 2 reads "AdOffset2".
int TanvoliAd::getAdBannerOffset(int n) {
    std::string key = n < 1 ? std::string("AdOffset") : PUB_strformat("AdOffset%d", n);
    std::string value = tanvoli::common::getOnlineConfigParams(key.c_str());
    int offset = 0;
    // A non-zero return means the text was not accepted as a number, and whatever offset then
    // holds is ignored.
    if (PUB_atoi(value.c_str(), &offset) != 0) {
        return 0;
    }
    return offset;
}

// With n = 3 the first two calls only count, and the third shows the ad and starts again from
// zero. An n of 1 or less shows it on every call. The counter is shared by all callers, so
// requests made with different n values add up together.
void TanvoliAd::showInterstitial(int n) {
    // Keeps the counter bounded: it reaches 10000 at most, and the following call starts again at
    // 1.
    if (m_InterstitialReqTimes > 9999) {
        m_InterstitialReqTimes = 0;
    }
    ++m_InterstitialReqTimes;
    if (m_InterstitialReqTimes >= n) {
        tanvoli::common::android::showInterstitial();
        m_InterstitialReqTimes = 0;
    }
}

bool TanvoliAd::isSupportAdsWall() {
    return tanvoli::common::android::isSupportAdsWall();
}
void TanvoliAd::showBanner(int position) {
    tanvoli::common::android::showBanner(position);
}
void TanvoliAd::hideBanner() {
    tanvoli::common::android::hideBanner();
}
void TanvoliAd::showAdsWall() {
    tanvoli::common::android::showAdsWall();
}
