/*
 * Checks the deployment settings: their defaults, how environment variables override them, and
 * that the mask in force is the one used on the wire. Both the environment and the active settings
 * belong to the whole process, so the tests that change them put them back at the end.
 */
#include "CCmdManager.h"
#include "DBTDeploySettings.h"

#include "LoopbackPeer.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace DBT_CLIENT_LIB;

namespace {

TEST(DeploySettings, DefaultsPointAtLoopback) {
    DBTDeploySettings d;
    EXPECT_EQ(d.serviceHost, "127.0.0.1");
    EXPECT_EQ(d.fallbackAddress, "127.0.0.1");
    EXPECT_EQ(d.port, 6600);
    EXPECT_EQ(d.gameId, 7);
}

TEST(DeploySettings, EnvironmentOverridesAndRejects) {
    ::setenv(kEnvServiceHost, "rank.example.test", 1);
    ::setenv(kEnvPort, "7001", 1);
    ::setenv(kEnvGameId, "9", 1);
    ::setenv(kEnvMask, "0xA5A5A5A5", 1);
    ::setenv(kEnvFallbackAddress, "10.0.0.300", 1);
    std::string rejected;
    // Valid variables replace fields of the settings passed in. A bad one leaves its field alone
    // and adds its name to the rejected text: 300 is no address octet.
    DBTDeploySettings s = LoadDeploySettingsFromEnv(DBTDeploySettings{}, &rejected);
    EXPECT_EQ(s.serviceHost, "rank.example.test");
    EXPECT_EQ(s.port, 7001);
    EXPECT_EQ(s.gameId, 9);
    EXPECT_EQ(s.mask, 0xA5A5A5A5u);
    EXPECT_EQ(s.fallbackAddress, "127.0.0.1");
    EXPECT_EQ(rejected, kEnvFallbackAddress);

    ::setenv(kEnvPort, "70000", 1);
    ::setenv(kEnvMask, "12junk", 1);
    rejected.clear();
    s = LoadDeploySettingsFromEnv(DBTDeploySettings{}, &rejected);
    EXPECT_EQ(s.port, 6600);
    EXPECT_EQ(s.mask, DBTDeploySettings::kDefaultMask);
    // The bad fallback address is still set and is rejected again, so the names are searched for,
    // not compared with the whole text.
    EXPECT_NE(rejected.find(kEnvPort), std::string::npos);
    EXPECT_NE(rejected.find(kEnvMask), std::string::npos);
    for (const char* k : {kEnvServiceHost, kEnvPort, kEnvGameId, kEnvMask, kEnvFallbackAddress}) {
        ::unsetenv(k);
    }
}

TEST(DeploySettings, MaskInForceEncodesTheTraffic) {
    constexpr uint32_t kOther = 0x0badf00du;
    DBTDeploySettings s;
    s.mask = kOther;
    ASSERT_TRUE(SetDeploySettings(s));
    // The peer uses the same mask, so 77 comes back only if the manager encodes with the installed
    // one.
    peer::LoopbackPeer p(kOther, [](const peer::Request&) {
        peer::Bytes id;
        peer::putInt(id, 77);
        return peer::Reply::frame(1, id);
    });
    CCmdManager mgr;
    ASSERT_TRUE(mgr.init("127.0.0.1", p.port()));
    EXPECT_EQ(mgr.CreateUser(SUserCreateParam{}), 77);

    s.fallbackAddress = "not-an-address";
    EXPECT_FALSE(SetDeploySettings(s));
    // A refused set keeps the previous settings in force.
    EXPECT_EQ(GetDeploySettings().fallbackAddress, "127.0.0.1");
    SetDeploySettings(DBTDeploySettings{});
}

} // namespace
