// scripts/rankd-local.sh with the real program: start, the data kept over a SIGTERM stop, and
// nothing started when the address is taken.
#include "CCmdManager.h"
#include "LoopbackPeer.h"
#include "DBTDeploySettings.h"
#include "RedisProcess.h"
#include "TestEnv.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace DBT_CLIENT_LIB;

namespace {

// The status is what pclose returns, a wait status and not a plain exit code: 0 still means exit
// 0, but exit 1 reads as 256 on Linux. It is -1 when popen failed.
struct ScriptRun {
    int status = -1;
    std::string out;
};

class RankdLocalScript : public TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        // Port and program path reach the script through the environment, which popen's shell
        // inherits; the variables unset below could otherwise leak in from the caller's shell.
        m_port = peer::freeLoopbackPort();
        ::setenv("TAPFOLD_RANK_PORT", std::to_string(m_port).c_str(), 1);
        ::setenv("TAPFOLD_RANKD", TAPFOLD_RANKD_PATH, 1);
        ::unsetenv("TAPFOLD_RANK_HOST");
        ::unsetenv("TAPFOLD_RANK_MASK");
        ::unsetenv("TAPFOLD_RANK_GAME_ID");
        // Nothing listens on the port yet, so init has to succeed without a service.
        ASSERT_TRUE(m_mgr.init("127.0.0.1", m_port));
    }
    void TearDown() override {
        // Runs after a failed assertion too, and before the variables are unset, so the stop sees
        // the same port as the start.
        script("stop");
        ::unsetenv("TAPFOLD_RANK_PORT");
        ::unsetenv("TAPFOLD_RANKD");
        TestEnv::TearDown();
    }
    ScriptRun script(const std::string& action) {
        ScriptRun r;
        std::string cmd = std::string(RANKD_LOCAL_SCRIPT) + " " + action + " '" + dir() + "rank' 2>&1";
        FILE* p = ::popen(cmd.c_str(), "r");
        char buf[256];
        // Reading ends only when the pipe's write end is closed everywhere, so a background
        // service that kept the script's output open would block here.
        while (p && std::fgets(buf, sizeof(buf), p)) {
            r.out += buf;
        }
        r.status = p ? ::pclose(p) : -1;
        return r;
    }
    int create(const char* device) {
        SUserCreateParam p;
        p.gameId = 7;
        CopyField(p.deviceId, DEVICE_ID_SIZE, device);
        return m_mgr.CreateUser(p);
    }
    [[nodiscard]] bool pidFileExists() const {
        return std::filesystem::exists(dir() + "rank/tapfold-rankd.pid");
    }

    uint16_t m_port = 0;
    CCmdManager m_mgr;
};

TEST_F(RankdLocalScript, StartsStopsAndKeepsTheFile) {
    ScriptRun r = script("start");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(pidFileExists());
    int id = create("script-device");
    EXPECT_GT(id, 0);
    r = script("start");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("already running"), std::string::npos) << r.out;

    r = script("stop");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(pidFileExists());
    EXPECT_EQ(create("script-device"), 0); // nothing listens any more

    ASSERT_EQ(script("start").status, 0);
    // The same id for the same device shows that the user was read back from the kept file.
    EXPECT_EQ(create("script-device"), id);
    ASSERT_EQ(script("stop").status, 0);
    EXPECT_TRUE(std::filesystem::exists(dir() + "rank/tapfold-rankd.db"));
}

TEST_F(RankdLocalScript, LeavesATakenAddressAlone) {
    // The peer holds a port of its own and the script is redirected to it; m_mgr still points at
    // m_port.
    peer::LoopbackPeer other(GetDeployMask());
    ::setenv("TAPFOLD_RANK_PORT", std::to_string(other.port()).c_str(), 1);
    ScriptRun r = script("start");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("already listens"), std::string::npos) << r.out;
    EXPECT_FALSE(pidFileExists());
    EXPECT_EQ(script("stop").status, 0);
}

} // namespace
