// What the player must hear about the game's own files: writes that keep failing (a full disk, a
// directory gone read-only) and a settings file found damaged. The settings store and the save
// writer report here from their threads; the shell takes each notice once and shows it.
#pragma once

namespace storage {

enum class Writer { Settings, Save };

// Every write attempt's outcome. A failure raises the write-failure notice unless it is already
// out; a success of every writer lowers the alarm, so a later failure is told again.
void noteWriteResult(Writer writer, bool ok);
// The last attempt of some writer failed.
[[nodiscard]] bool writesFailing();
// True once for each run of failures.
[[nodiscard]] bool takeWriteFailureNotice();

// The settings file was damaged and moved aside, and what stands in for it.
enum class DamagedSettings { None, GoodCopyLoaded, DefaultsLoaded };
void noteDamagedSettings(DamagedSettings what);
// The latest such notice once, else None.
[[nodiscard]] DamagedSettings takeDamagedSettingsNotice();

void resetForTests();

} // namespace storage
