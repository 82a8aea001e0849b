/*
 * Checks the calls from the game to its host in three situations: a method is found, a method is
 * missing, or there is no host. It also covers the banner offsets and the counter that spaces out
 * interstitials.
 */
#include "Log.h"
#include "RecordingHost.h"
#include "TanvoliCommon.h"
#include "TestEnv.h"

using HostBridgeTest = TestEnv;

TEST_F(HostBridgeTest, FoundMethodsLogTrueAndMissingOnesLogFalseWithDefaults) {
    // The names listed are the methods this host lacks, so calls to them log false and return
    // defaults.
    RecordingHost host({"getDeviceId", "onEvent", "isSupportAdsWallStatic"});
    host.setVersionType("pro NO_COMMENT_REWARD");
    tanvoli::common::onEventDuration("play", nullptr, 1500);
    EXPECT_TRUE(logContains("jni:onEventDuration(const char* event_id,const char* label,int duration) true"));
    tanvoli::common::onEvent("gamemode", "standard");
    EXPECT_TRUE(logContains("jni:onEvent(const char* event_id,const char* label) false"));
    EXPECT_EQ(tanvoli::common::getDevId(), "");
    EXPECT_FALSE(TanvoliAd::isSupportAdsWall());
    EXPECT_TRUE(tanvoli::common::isLimitComment());
    EXPECT_TRUE(tanvoli::common::initApp());

    auto durations = host.callsTo("onEventDuration");
    ASSERT_EQ(durations.size(), 1u);
    EXPECT_EQ(argText(durations[0], 1), ""); // a null text goes as an empty string
    EXPECT_EQ(std::get<int>(durations[0].args[2]), 1500);
}

// No RecordingHost is created here, so the calls fall back to false and 0.
TEST_F(HostBridgeTest, NoHostAtAll) {
    EXPECT_FALSE(tanvoli::common::initApp());
    EXPECT_FALSE(tanvoli::common::isLimitComment());
    EXPECT_EQ(TanvoliAd::getAdBannerOffset(0), 0);
}

TEST_F(HostBridgeTest, BannerOffsetKeysAndInterstitialCounter) {
    RecordingHost host;
    host.setOnlineConfig("AdOffset", "12");
    host.setOnlineConfig("AdOffset2", "-30");
    host.setOnlineConfig("AdOffset3", "abc");
    // Index 0 uses the key without a number, while 2 and 3 append theirs; "abc" is no number and
    // gives 0.
    EXPECT_EQ(TanvoliAd::getAdBannerOffset(0), 12);
    EXPECT_EQ(TanvoliAd::getAdBannerOffset(2), -30);
    EXPECT_EQ(TanvoliAd::getAdBannerOffset(3), 0);

    TanvoliAd::m_InterstitialReqTimes = 0;
    for (int i = 0; i < 7; ++i) {
        TanvoliAd::showInterstitial(3);
    }
    // Seven calls at an interval of 3 make two full rounds, with one call left in the counter.
    EXPECT_EQ(host.count("showInterstitialStatic"), 2u);
    EXPECT_EQ(TanvoliAd::m_InterstitialReqTimes, 1);
    TanvoliAd::m_InterstitialReqTimes = 10000; // reset past 9999, then counted from 0
    TanvoliAd::showInterstitial(1);
    EXPECT_EQ(host.count("showInterstitialStatic"), 3u);
    EXPECT_EQ(TanvoliAd::m_InterstitialReqTimes, 0);
}
