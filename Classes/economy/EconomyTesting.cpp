#include "EconomyTesting.h"

#include "DbDataOper.h"
#include "EconomyClock.h"
#include "StatisUtil.h"
#include "UserHelper.h"

void resetEconomyForTests() {
    dropUserHelpersForTests();
    CAchievement::DestroyInstanceForTests();
    Stat_ResetForTests();
    econclock::useRealClock();
}
