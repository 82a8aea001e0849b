// Statistics sent to the host's analytics: game starts and ends, play time, and the two daily gold
// reports. The label of the game events is the current mode's key ("standard", "clear4c", ...).
#pragma once

void Stat_GameStartTimes(const char* label);
void Stat_GameOverTimes(const char* label);
// Remembers the current tick; the matching stop sends the time in between.
void Stat_GameStartTime(const char* label);
// Sends "playtime" with the milliseconds since the start; without a start it sends nothing.
void Stat_GameStopTime(const char* label);
// True once per UTC day (never on the very first launch), remembered in "Stat_LastDay".
bool Stat_ByDay();
// "costgoldper_day": gold spent per 100 gold gained, as "30%"; nothing when nothing was gained.
void Stat_CostGoldPerByDay(int spent, int gained);
// "getgold_day": gold gained since the last report, as its band of 60 ("60-119").
void Stat_GetGoldNumByDay(int gained);

// The launch's daily report: on a new day both gold reports with the lifetime totals.
// Returns whether it was a new day.
bool Stat_ReportByDay();

// Test seam: forgets the play-time start tick.
void Stat_ResetForTests();
