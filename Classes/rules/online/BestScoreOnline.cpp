/*
 * Packs a game's best score into one ranking entry and queues it through CGameBaseInfo; the
 * installer makes this the default offer, dropping the returned status.
 */
#include "BestScoreOnline.h"

#include "CGameBaseInfo.h"
#include "PlayRules.h"

#include <cstring>

namespace {
constexpr const char* kRankTable = "rank";
constexpr char kHigherIsBetter = '1';
} // namespace

int offerBestScoreOnline(int modeId, int best) {
    _best_value entry{};
    entry.category = modeId;
    entry.hurdle = 0;
    entry.value = best;
    // The entry starts zeroed and the copy leaves the last byte alone, so the name stays
    // terminated.
    std::strncpy(entry.tableName, kRankTable, sizeof(entry.tableName) - 1);
    entry.flag = kHigherIsBetter;
    return CGameBaseInfo::SendCmdForSetBestValue(&entry, 1);
}

void installOnlineBestScoreOffer() {
    setDefaultBestScoreOffer([](int modeId, int best) { offerBestScoreOnline(modeId, best); });
}
