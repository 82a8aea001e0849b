// The host app's static methods as the game calls them: class path, method name, JNI signature.
// The desktop host and the tests' recording host register these same names.
#pragma once

namespace hostjava {
constexpr const char* kHelperClass = "com/tanvoli/common/BaseActivityHelper";
constexpr const char* kUserAppClass = "com/tanvoli/common/UserApp";
constexpr const char* kActivityClass = "com/tanvoli/game/GameActivity";
constexpr const char* kAdsClass = "com/tanvoli/ad/AdsManager";

constexpr const char* kSigStrStrV = "(Ljava/lang/String;Ljava/lang/String;)V";
constexpr const char* kSigStrStrIV = "(Ljava/lang/String;Ljava/lang/String;I)V";
constexpr const char* kSigStrStr = "(Ljava/lang/String;)Ljava/lang/String;";
constexpr const char* kSigCtxStr = "(Landroid/content/Context;)Ljava/lang/String;";
constexpr const char* kSigBoolStr = "(Z)Ljava/lang/String;";
constexpr const char* kSigStr = "()Ljava/lang/String;";
constexpr const char* kSigV = "()V";
constexpr const char* kSigStrV = "(Ljava/lang/String;)V";
constexpr const char* kSigIV = "(I)V";
constexpr const char* kSigZ = "()Z";

struct HostMethod {
    const char* classPath;
    const char* name;
    const char* signature;
};

// Every method of the host, in one table.
constexpr HostMethod kAllMethods[] = {
    {kHelperClass, "onEvent", kSigStrStrV},
    {kHelperClass, "onEventDuration", kSigStrStrIV},
    {kHelperClass, "getOnlineConfigParams", kSigStrStr},
    {kUserAppClass, "getAppPkgName", kSigCtxStr},
    {kUserAppClass, "getDeviceId", kSigBoolStr},
    {kUserAppClass, "getAppVerType", kSigStr},
    {kActivityClass, "initGame", kSigV},
    {kActivityClass, "showFeedback", kSigV},
    {kActivityClass, "showCommentForResult", kSigV},
    {kActivityClass, "showExitGameStatic", kSigV},
    {kActivityClass, "showHintStatic", kSigStrV},
    {kAdsClass, "showBannerStatic", kSigIV},
    {kAdsClass, "hideBannerStatic", kSigV},
    {kAdsClass, "showInterstitialStatic", kSigV},
    {kAdsClass, "showAdsWallStatic", kSigV},
    {kAdsClass, "isSupportAdsWallStatic", kSigZ},
};
} // namespace hostjava
