// Game over's best score reaches the ranking service through the network worker.
#include "BestScoreOnline.h"
#include "CCmdManager.h"
#include "CGameBaseInfo.h"
#include "DBTDeploySettings.h"
#include "FlowFixture.h"
#include "LoopbackPeer.h"
#include "Wait.h"

namespace {
// Runs the real network client against a fake ranking service on the loopback address, on top of
// the usual game fixture.
class BestScoreOnline : public FlowTestBase {
protected:
    // The peer has to exist before Start, because its port is only known then. The stored GameFlag
    // of 55 comes back as the first number checked in the upload.
    void SetUp() override {
        FlowTestBase::SetUp();
        m_service = std::make_shared<peer::FakeRankService>();
        m_peer = std::make_unique<peer::LoopbackPeer>(DBT_CLIENT_LIB::GetDeployMask(),
                                                      peer::serviceHandler(m_service));
        SettingsStore::getInstance()->setInt("GameFlag", 55); // registered already
        CGameBaseInfo::Start("127.0.0.1", m_peer->port(), 7);
    }
    // Taken down from the client towards the peer: the offer is cleared and the network worker
    // shut down while the peer it talks to still exists, and the game fixture goes last.
    void TearDown() override {
        setDefaultBestScoreOffer({});
        CNetOper::GetInstance()->Shutdown();
        DBT_CLIENT_LIB::CCmdManager::DestroyInstanceForTests();
        CGameBaseInfo::ResetForTests();
        m_peer.reset();
        FlowTestBase::TearDown();
    }
    // Other commands may reach the peer as well, so only those with id 3 are counted.
    [[nodiscard]] std::vector<peer::Request> uploads() const {
        std::vector<peer::Request> out;
        for (const auto& r : m_peer->requests()) {
            if (r.cmdId == 3) {
                out.push_back(r);
            }
        }
        return out;
    }

    std::shared_ptr<peer::FakeRankService> m_service;
    std::unique_ptr<peer::LoopbackPeer> m_peer;
};
} // namespace

TEST_F(BestScoreOnline, GameOverUploadsTheModesBestToItsRankTable) {
    installOnlineBestScoreOffer();
    SettingsStore::getInstance()->setInt(GAME_SET_MODE_CLEAR_4C.keyBestScore, 4321);
    start(GAME_SET_MODE_CLEAR_4C);
    game->addTotalScore(20); // below the best: the best is sent all the same
    game->gameOver(0);
    // The upload happens on the worker, hence the wait. Waiting for idle too lets the exact count
    // below notice a second upload.
    ASSERT_TRUE(waitUntil([this] { return !uploads().empty() && CNetOper::GetInstance()->IsIdle(); }));
    const auto sent = uploads();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].intAt(52), 55);
    // 4321 is the stored best; a value of 20 here would mean that this game's score had been sent.
    EXPECT_EQ(sent[0].intAt(56), 4321);
    EXPECT_EQ(sent[0].textAt(60, 16), "7_1_0_rank");
}
