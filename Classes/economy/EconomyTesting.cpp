#include "EconomyTesting.h"

#include "DbDataOper.h"
#include "EconomyClock.h"
#include "StatisUtil.h"

void resetEconomyForTests() {
    CAchievement::DestroyInstanceForTests();
    Stat_ResetForTests();
    econclock::useRealClock();
}
