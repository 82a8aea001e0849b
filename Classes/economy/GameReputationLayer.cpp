/*
 * Decides whether a rating request leads to a dialog, and names the dialog's pictures. A request
 * must pass three gates in order: enough requests, showings left, and enough time since the last
 * showing. The counters are read from the settings store when first needed, then kept in static
 * members and written back on each change, so a restart continues the count.
 */
#include "GameReputationLayer.h"

#include "EconomyClock.h"
#include "GameKeys.h"
#include "ShareComment.h"
#include "TanvoliCommon.h"

#include <cstdint>
#include <cstring>

int GameReputationLayer::m_ReputationReqTimes = -1;
int GameReputationLayer::m_ReputationShowTimes = -1;
int GameReputationLayer::m_ReputationShowTime = -1;

namespace {
constexpr int64_t kMinSecondsBetweenShows = 86400;
GameReputationLayer::DialogFactory g_factory;
} // namespace

void GameReputationLayer::setDialogFactory(DialogFactory factory) {
    g_factory = std::move(factory);
}

bool GameReputationLayer::showReputationDialog(engine::Node* parent, int requestsNeeded, int maxShows) {
    if (m_ReputationReqTimes < 0) {
        m_ReputationReqTimes = gamekeys::read(gamekeys::kReputationReqTimes);
    }
    ++m_ReputationReqTimes;
    gamekeys::write(gamekeys::kReputationReqTimes, m_ReputationReqTimes);
    // The count is reset only after a showing. With 3 needed, a third request refused by a later
    // gate or by the factory leaves the count at 3, and the fourth tries again.
    if (m_ReputationReqTimes < requestsNeeded) {
        return false;
    }
    if (m_ReputationShowTimes < 0) {
        m_ReputationShowTimes = gamekeys::read(gamekeys::kReputationTimes);
    }
    if (m_ReputationShowTimes >= maxShows) {
        return false;
    }
    if (m_ReputationShowTime < 0) {
        m_ReputationShowTime = gamekeys::read(gamekeys::kReputationTime);
    }
    const int64_t now = econclock::now();
    // The sum is taken in 64 bits so it cannot overflow an int. A gap of exactly 86400 seconds is
    // still refused.
    if (static_cast<int64_t>(m_ReputationShowTime) + kMinSecondsBetweenShows >= now) {
        return false;
    }
    // Nothing is counted as shown when the screens could not make the dialog.
    if (!g_factory || !g_factory(parent, 0, 0, kDialogZOrder)) {
        return false;
    }
    m_ReputationShowTime = static_cast<int>(now);
    gamekeys::write(gamekeys::kReputationTime, m_ReputationShowTime);
    if (tanvoli::common::getCommentCount() > 0) {
        ++m_ReputationShowTimes;
        gamekeys::write(gamekeys::kReputationTimes, m_ReputationShowTimes);
    }
    m_ReputationReqTimes = 0;
    gamekeys::write(gamekeys::kReputationReqTimes, 0);
    return true;
}

std::string GameReputationLayer::picturePath(const char* name) {
    std::string file = name ? name : "";
    // After one comment visit, the yes picture in Chinese is
    // "reputation/pass_barrier_reputation_yes2_zh.png".
    if (file == kPictureYes &&
        (tanvoli::common::getCommentCount() >= 1 || tanvoli::common::isLimitComment())) {
        file += "2";
    }
    file += tanvoli::common::isChineseLanguage() ? "_zh" : "_en";
    return "reputation/" + file + ".png";
}

// Stored settings stay as they are; -1 only makes the next request read them again.
void GameReputationLayer::resetForTests() {
    m_ReputationReqTimes = -1;
    m_ReputationShowTimes = -1;
    m_ReputationShowTime = -1;
    g_factory = nullptr;
}
