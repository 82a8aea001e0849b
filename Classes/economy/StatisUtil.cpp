/*
 * Forwards game events and play time to the host's analytics and turns lifetime gold totals into
 * two daily figures. The daily report first passes a day gate that stores the new day as it opens,
 * so asking the gate separately uses up that day's report. Between launches the last day and last
 * gained total stay in the settings; the start tick lives only in memory.
 */
#include "StatisUtil.h"

#include "DbDataOper.h"
#include "EconomyClock.h"
#include "GameKeys.h"
#include "Log.h"
#include "PUB_Func.h"
#include "TanvoliCommon.h"

#include <cstdint>

namespace {
constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kGoldBand = 60;

// Tick of the last Stat_GameStartTime; 0 when none is pending.
unsigned int g_startTick = 0;
} // namespace

void Stat_GameStartTimes(const char* label) {
    tanvoli::common::onEvent("starttimes", label);
}

void Stat_GameOverTimes(const char* label) {
    tanvoli::common::onEvent("overtimes", label);
}

void Stat_GameStartTime(const char* /*label*/) {
    g_startTick = econclock::tick();
}

void Stat_GameStopTime(const char* label) {
    if (g_startTick == 0) {
        logPrint("Assert failed: %s", "not call LogGameStartTime");
        return;
    }
    // Unsigned difference: right across a wrap of the 32-bit tick.
    unsigned int elapsed = econclock::tick() - g_startTick;
    // Clearing the tick makes a second stop without a new start send nothing.
    g_startTick = 0;
    tanvoli::common::onEventDuration("playtime", label, static_cast<int>(elapsed));
}

bool Stat_ByDay() {
    int64_t last = gamekeys::read(gamekeys::kStatLastDay);
    int64_t now = econclock::now();
    if (last < 1) {
        gamekeys::write(gamekeys::kStatLastDay, static_cast<int32_t>(now));
        return false;
    }
    // Compares day numbers, not 24 hours: stored 86399 and now 86400 are days 0 and 1, so one
    // second is enough. A clock set back reports nothing until it passes the stored day.
    if (now / kSecondsPerDay > last / kSecondsPerDay) {
        gamekeys::write(gamekeys::kStatLastDay, static_cast<int32_t>(now));
        return true;
    }
    return false;
}

void Stat_CostGoldPerByDay(int spent, int gained) {
    if (gained < 1) {
        return;
    }
    // Widened before multiplying, since spent * 100 can exceed an int. 45 spent of 150 gained
    // gives 30; fractions are dropped.
    int64_t percent = static_cast<int64_t>(spent) * 100 / gained;
    if (percent < 0) {
        percent = -percent;
    }
    tanvoli::common::onEvent("costgoldper_day",
                             PUB_strformat("%lld%%", static_cast<long long>(percent)).c_str());
}

void Stat_GetGoldNumByDay(int gained) {
    int64_t last = gamekeys::read(gamekeys::kStatLastGetGoldCount);
    gamekeys::write(gamekeys::kStatLastGetGoldCount, gained);
    int64_t d = static_cast<int64_t>(gained) - last;
    if (d < 0) {
        // The totals went back (the database was lost or reset): the gold of this period is not
        // known, so nothing is reported and the new total is the base of the next report.
        logPrint("getgold_day: gained total %d below the last report's %lld, not reported", gained,
                 static_cast<long long>(last));
        return;
    }
    // A gain of 130 gives 130 / 60 = 2, so low is 120 and the label "120-179"; no gain gives
    // "0-59".
    int64_t low = d / kGoldBand * kGoldBand;
    tanvoli::common::onEvent("getgold_day", PUB_strformat("%lld-%lld", static_cast<long long>(low),
                                                          static_cast<long long>(low + kGoldBand - 1))
                                                .c_str());
}

bool Stat_ReportByDay() {
    if (!Stat_ByDay()) {
        return false;
    }
    CAchievement* record = CAchievement::GetInstance();
    Stat_CostGoldPerByDay(record->GetSpendedCoin(), record->GetGainedCoin());
    Stat_GetGoldNumByDay(record->GetGainedCoin());
    return true;
}

void Stat_ResetForTests() {
    g_startTick = 0;
}
