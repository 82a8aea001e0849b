/*
 * Runs each economy owner's own reset, so that the next CAchievement::GetInstance(), for example,
 * loads its record from the database again.
 */
#include "EconomyTesting.h"

#include "DbDataOper.h"
#include "EconomyClock.h"
#include "GameReputationLayer.h"
#include "ShareComment.h"
#include "StatisUtil.h"
#include "UserHelper.h"

void resetEconomyForTests() {
    dropUserHelpersForTests();
    CAchievement::DestroyInstanceForTests();
    Stat_ResetForTests();
    resetShareForTests();
    GameReputationLayer::resetForTests();
    econclock::useRealClock();
}
