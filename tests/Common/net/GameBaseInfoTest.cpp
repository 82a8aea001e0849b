/*
 * Drives the static CGameBaseInfo calls against a loopback peer that answers as a fake rank
 * service. A call returns at once and leaves the exchange to the CNetOper singleton's thread, so
 * the tests wait with waitUntil or waitIdle before they look at the requests the peer recorded,
 * the values in SettingsStore and the getters. A test that needs an existing player puts the
 * identity into SettingsStore before start(), because a stored GameFlag decides whether a
 * registration goes out. Worker, command manager and game info are process-wide, so the fixture
 * tears them down after each test.
 */
#include "CCmdManager.h"
#include "CGameBaseInfo.h"
#include "DBTDeploySettings.h"
#include "SettingsStore.h"

#include "LoopbackPeer.h"
#include "NetWait.h"
#include "RecordingHost.h"
#include "TestEnv.h"

#include <algorithm>
#include <cstdlib>
#include <future>
#include <memory>

using namespace DBT_CLIENT_LIB;
using nettest::waitIdle;
using nettest::waitUntil;

namespace {

class GameBaseInfo : public TestEnv {
protected:
    // Every registration in these tests carries the device id set here, which is why the checks
    // look for "dev-42". The peer answers from m_service, which the fixture keeps so that a test
    // can change its rows or users later.
    void SetUp() override {
        TestEnv::SetUp();
        m_host = std::make_unique<RecordingHost>();
        m_host->setDeviceId("dev-42");
        m_service = std::make_shared<peer::FakeRankService>();
        m_peer = std::make_unique<peer::LoopbackPeer>(GetDeployMask(), peer::serviceHandler(m_service));
    }
    // The worker stops first, since its thread works through the command manager and the peer that
    // are destroyed after it.
    void TearDown() override {
        CNetOper::GetInstance()->Shutdown();
        CCmdManager::DestroyInstanceForTests();
        CGameBaseInfo::ResetForTests();
        m_peer.reset();
        m_host.reset();
        TestEnv::TearDown();
    }
    // The peer chooses its port, so it is asked for it; 7 is the game id that leads each request
    // body and each upload key.
    void start() { CGameBaseInfo::Start("127.0.0.1", m_peer->port(), 7); }
    // Copies the recorded requests of one command in their order of arrival: 1 registers, 2
    // renames, 3 uploads scores, 12 asks for a ranking. Call it once the worker is idle, or a
    // request still under way is missed.
    [[nodiscard]] std::vector<peer::Request> requestsFor(uint32_t cmd) const {
        std::vector<peer::Request> out;
        for (const auto& r : m_peer->requests()) {
            if (r.cmdId == cmd) {
                out.push_back(r);
            }
        }
        return out;
    }
    static CNetOper& worker() { return *CNetOper::GetInstance(); }

    std::unique_ptr<RecordingHost> m_host;
    std::shared_ptr<peer::FakeRankService> m_service;
    std::unique_ptr<peer::LoopbackPeer> m_peer;
};

TEST_F(GameBaseInfo, FirstStartRegistersTheDevice) {
    start();
    // The id comes with the reply on the worker thread, so it is polled. The fake service hands
    // out ids from 1000.
    ASSERT_TRUE(waitUntil([] { return CGameBaseInfo::GetGameFlag() != 0; }));
    EXPECT_EQ(CGameBaseInfo::GetGameFlag(), 1000);
    EXPECT_EQ(SettingsStore::getInstance()->getInt("GameFlag", 0), 1000);
    // The default "absent" tells a name that was never stored from one that was stored empty.
    EXPECT_EQ(SettingsStore::getInstance()->getString("GameUserName", "absent"), "absent");
    ASSERT_TRUE(waitIdle(worker()));
    auto creates = requestsFor(1);
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].intAt(0), 7);
    EXPECT_EQ(creates[0].textAt(4, 48), "dev-42");
}

TEST_F(GameBaseInfo, StartFromTheDeploymentSettings) {
    ::setenv(kEnvPort, std::to_string(m_peer->port()).c_str(), 1);
    ::setenv(kEnvGameId, "70000", 1);
    // The variables are removed right after this call, so it has to read them before it returns.
    CGameBaseInfo::StartWithDeploySettings();
    ::unsetenv(kEnvPort);
    ::unsetenv(kEnvGameId);
    ASSERT_TRUE(waitUntil([] { return CGameBaseInfo::GetGameFlag() != 0; }));
    // 70000 needs more than 16 bits: cut to 16 it would arrive as 4464.
    EXPECT_EQ(requestsFor(1).at(0).intAt(0), 70000);
    EXPECT_EQ(CGameBaseInfo::GetGameId(), 70000);
    // The settings outlive the test, so the defaults are put back for the next one.
    SetDeploySettings(DBTDeploySettings{});
}

TEST_F(GameBaseInfo, LaterStartLoadsTheIdentity) {
    SettingsStore::getInstance()->setInt("GameFlag", 55);
    start();
    // Read without waiting: a stored id is loaded by start() itself, not by the worker. With no
    // name stored the getter gives "----".
    EXPECT_EQ(CGameBaseInfo::GetGameFlag(), 55);
    EXPECT_EQ(CGameBaseInfo::GetGameUserName(), "----");
    ASSERT_TRUE(waitIdle(worker()));
    EXPECT_EQ(m_peer->connections(), 0);
}

TEST_F(GameBaseInfo, RequestBeforeRegistrationWaitsForItsOwnRegistration) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto service = m_service;
    m_peer->setHandler([service, released](const peer::Request& r) {
        // nextId is still 1000 only for the first registration. The second finds 1001 and passes,
        // so the worker is held just once.
        if (r.cmdId == 1 && service->nextId == 1000) {
            released.wait(); // hold the first registration until the request is queued
        }
        return (*service)(r);
    });
    m_service->rows = {peer::rankRow(1001, 300, "me", 4)};
    start();
    // No id yet, so the call returns -1 and queues a registration of its own that carries the
    // ranking request. The first registration then yields 1000, the second 1001, and the request
    // goes out as 1001.
    EXPECT_EQ(CGameBaseInfo::SendCmdForGetMyPostion(0, 0, "rank"), -1);
    release.set_value();

    ASSERT_TRUE(waitUntil([] {
        // The worker thread fills this list, so even a look at its size needs the lock.
        worker().LockResult();
        bool got = !worker().GetResultMyPosition().empty();
        worker().UnlockResult();
        return got;
    }));
    ASSERT_TRUE(waitIdle(worker()));
    EXPECT_EQ(requestsFor(1).size(), 2u);
    auto searches = requestsFor(12);
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0].intAt(52), 1001); // the id of the registration it waited for
    EXPECT_EQ(searches[0].textAt(4, 48), "dev-42");
    EXPECT_EQ(CGameBaseInfo::GetGameFlag(), 1001);
    EXPECT_EQ(SettingsStore::getInstance()->getInt("GameFlag", 0), 1001);
    EXPECT_EQ(CGameBaseInfo::SendCmdForGetMyPostion(0, 0, "rank"), 0);
}

TEST_F(GameBaseInfo, FailedRegistrationDropsTheWaitingCommand) {
    // Only registration is refused. Other commands would be accepted, so an upload sent without an
    // id would show up in the requests.
    m_peer->setHandler([](const peer::Request& r) {
        return r.cmdId == 1 ? peer::Reply::frame(1, {0x05}) : peer::Reply::frame(r.cmdId, {0x00});
    });
    start();
    _best_value best{0, 0, 500, "rank", '1'};
    EXPECT_EQ(CGameBaseInfo::SendCmdForSetBestValue(&best, 1), -1);
    ASSERT_TRUE(waitIdle(worker()));
    // One registration from start() and one carrying the upload; both fail, and the upload goes
    // with the second.
    EXPECT_EQ(requestsFor(1).size(), 2u);
    EXPECT_TRUE(requestsFor(3).empty());
    EXPECT_EQ(CGameBaseInfo::GetGameFlag(), 0);
}

TEST_F(GameBaseInfo, APlayerTheServiceNoLongerKnowsRegistersAgainOnceAndTakesTheQueueAlong) {
    // The service lost user 88 (a store without persistence restarted): everything 88 sends is
    // refused with "not the owner".
    SettingsStore::getInstance()->setInt("GameFlag", 88);
    SettingsStore::getInstance()->setString("GameUserName", "Mia");
    m_service->setUnknownUsers({88});
    m_service->rows = {peer::rankRow(1000, 700, "Mia", 1)};
    m_peer->setHandler(peer::serviceHandler(m_service)); // the peer's thread sees the change through its lock
    std::vector<NetOperOutcome> outcomes; // written on the worker thread, read once it is idle
    worker().SetOutcomeObserver([&outcomes](const NetOperOutcome& o) { outcomes.push_back(o); });
    start();
    const _best_value first[] = {{0, 0, 700, "rank", '1'}, {1, 0, 50, "rank", '1'}};
    const _best_value later{2, 0, 900, "rank", '1'};
    // 0 means queued under the locally known id 88. That the service refuses 88 is found out
    // later, on the worker thread.
    EXPECT_EQ(CGameBaseInfo::SendCmdForSetBestValue(first, 2), 0);
    EXPECT_EQ(CGameBaseInfo::SendCmdForGetMyPostion(0, 0, "rank"), 0);
    EXPECT_EQ(CGameBaseInfo::SendCmdForSetBestValue(&later, 1), 0);
    ASSERT_TRUE(waitIdle(worker()));

    // One new registration for this device, stored as the player's id, the name given to it.
    ASSERT_EQ(requestsFor(1).size(), 1u);
    EXPECT_EQ(requestsFor(1)[0].textAt(4, 48), "dev-42");
    EXPECT_EQ(CGameBaseInfo::GetGameFlag(), 1000);
    EXPECT_EQ(SettingsStore::getInstance()->getInt("GameFlag", 0), 1000);
    ASSERT_EQ(requestsFor(2).size(), 1u);
    EXPECT_EQ(requestsFor(2)[0].intAt(52), 1000);
    EXPECT_EQ(requestsFor(2)[0].textAt(56, 32), "Mia");
    // The refused upload goes again under the new id; what was queued behind it goes there too.
    std::vector<int32_t> uploadIds;
    for (const auto& r : requestsFor(3)) {
        uploadIds.push_back(r.intAt(52));
    }
    // The number of uploads is left open. What counts is the order: exactly one goes as 88, at the
    // front, and the last goes as 1000.
    EXPECT_EQ(uploadIds.front(), 88);
    EXPECT_EQ(std::count(uploadIds.begin(), uploadIds.end(), 88), 1) << "only the first went as 88";
    EXPECT_EQ(uploadIds.back(), 1000);
    for (const auto& r : requestsFor(12)) {
        EXPECT_EQ(r.intAt(52), 1000);
    }
    worker().LockResult();
    EXPECT_EQ(worker().GetResultMyPosition().size(), 1u); // the table with the new row
    worker().UnlockResult();
    // Every upload ended accepted, entry by entry; the accepted values are the cache's now.
    for (const auto& o : outcomes) {
        if (o.cmd == NET_OPER_SET_BESTVALUE) {
            EXPECT_EQ(o.result, 0);
            // Compared with zeros of its own length, so each entry's code is checked whatever
            // number of entries the record had.
            EXPECT_EQ(o.codes, std::vector<int32_t>(o.codes.size(), 0));
        }
    }
    // 700 and 50 equal the accepted values and so beat nothing: the call still returns 0, but no
    // request follows.
    EXPECT_EQ(CGameBaseInfo::SendCmdForSetBestValue(first, 2), 0);
    ASSERT_TRUE(waitIdle(worker()));
    EXPECT_EQ(requestsFor(3).size(), uploadIds.size()) << "an accepted value was sent again";
}

TEST_F(GameBaseInfo, RenameIsStoredOnlyWhenAccepted) {
    SettingsStore::getInstance()->setInt("GameFlag", 77);
    start();
    // Can be set after start(), because with id 77 stored no registration is sent that this reply
    // could disturb.
    m_peer->setHandler([](const peer::Request&) { return peer::Reply::frame(2, {0x03}); });
    EXPECT_EQ(CGameBaseInfo::SendCmdForModifyName("Refused"), 0);
    ASSERT_TRUE(waitIdle(worker()));
    EXPECT_EQ(SettingsStore::getInstance()->getString("GameUserName", ""), "");
    EXPECT_EQ(CGameBaseInfo::GetGameUserName(), "----");

    m_peer->setHandler(peer::serviceHandler(m_service));
    EXPECT_EQ(CGameBaseInfo::SendCmdForModifyName("A name longer than thirty-one bytes"), 0);
    ASSERT_TRUE(waitIdle(worker()));
    // The name field has 32 bytes: 31 for text and one for the terminator.
    EXPECT_EQ(SettingsStore::getInstance()->getString("GameUserName", ""), "A name longer than thirty-one b");
    EXPECT_EQ(CGameBaseInfo::GetGameUserName(), "A name longer than thirty-one b");
    auto renames = requestsFor(2);
    ASSERT_EQ(renames.size(), 2u);
    EXPECT_EQ(renames[1].intAt(52), 77);

    // Eleven three-byte characters: cut after the tenth, not inside the eleventh.
    const std::string chinese = "一二三四五六七八九十百";
    // Eleven characters make 33 bytes. A plain cut at 31 would leave one byte of the eleventh, so
    // the name ends at 30.
    EXPECT_EQ(CGameBaseInfo::SendCmdForModifyName(chinese.c_str()), 0);
    ASSERT_TRUE(waitIdle(worker()));
    const std::string ten = chinese.substr(0, 30);
    EXPECT_EQ(requestsFor(2).back().textAt(56, 32), ten);
    EXPECT_EQ(CGameBaseInfo::GetGameUserName(), ten);
}

TEST_F(GameBaseInfo, GameOverUploadCarriesTheIdentity) {
    SettingsStore::getInstance()->setInt("GameFlag", 88);
    start();
    _best_value entries[9];
    for (int i = 0; i < 9; ++i) {
        entries[i] = _best_value{i, 0, 100 + i, "rank", '1'};
    }
    EXPECT_EQ(CGameBaseInfo::SendCmdForSetBestValue(entries, 9), 0); // at most eight go out
    ASSERT_TRUE(waitIdle(worker()));
    auto uploads = requestsFor(3);
    ASSERT_EQ(uploads.size(), 1u);
    // A head of 56 bytes, then 24 for each of the eight entries, 248 in all; the ninth entry is
    // left out.
    EXPECT_EQ(uploads[0].body.size(), 56u + 24u * 8u);
    EXPECT_EQ(uploads[0].intAt(0), 7);
    EXPECT_EQ(uploads[0].intAt(52), 88);
    // Entry 7 starts at 56 + 24 * 7 = 224 with its four-byte value, so its key is at 228. The key
    // joins game id, category, the second field and the table name.
    EXPECT_EQ(uploads[0].textAt(60 + 24 * 7, 16), "7_7_0_rank");
}

} // namespace
