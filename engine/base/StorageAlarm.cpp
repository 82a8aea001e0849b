/*
 * Turns the stream of write outcomes into at most one waiting failure notice, and holds the latest
 * damage report until it is taken. The failure flags share one mutex because they change together;
 * the damage report is a lone atomic value.
 */
#include "StorageAlarm.h"

#include <atomic>
#include <mutex>

namespace storage {
namespace {
std::mutex g_mutex;              // guards the fields below
bool g_failing[2] = {false, false};
bool g_failureRaised = false;    // a notice is waiting or was taken in this run of failures
bool g_failureNoticeDue = false;
std::atomic<DamagedSettings> g_damagedNotice{DamagedSettings::None};
} // namespace

void noteWriteResult(Writer writer, bool ok) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_failing[static_cast<int>(writer)] = !ok;
    if (!ok && !g_failureRaised) {
        g_failureRaised = true;
        g_failureNoticeDue = true;
    } else if (ok && !g_failing[0] && !g_failing[1]) {
        // Both writers must be succeeding before the run ends. If Settings fails and Save then
        // succeeds, g_failing[0] is still true and nothing changes here. A notice not yet taken is
        // withdrawn on full recovery.
        g_failureRaised = false;
        g_failureNoticeDue = false;
    }
}

bool writesFailing() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_failing[0] || g_failing[1];
}

bool takeWriteFailureNotice() {
    std::lock_guard<std::mutex> lock(g_mutex);
    const bool due = g_failureNoticeDue;
    g_failureNoticeDue = false;
    return due;
}

void noteDamagedSettings(DamagedSettings what) {
    g_damagedNotice.store(what);
}

DamagedSettings takeDamagedSettingsNotice() {
    return g_damagedNotice.exchange(DamagedSettings::None);
}

void resetForTests() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_failing[0] = g_failing[1] = false;
    g_failureRaised = g_failureNoticeDue = false;
    g_damagedNotice.store(DamagedSettings::None);
}

} // namespace storage
