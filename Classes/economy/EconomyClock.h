// The economy's view of time: Unix seconds and the monotonic millisecond tick, from the PUB_
// helpers. Tests set both to fixed values so that day, interval and reboot rules run without waiting.
#pragma once
#include <ctime>
#include <string>

namespace econclock {

[[nodiscard]] time_t now();
[[nodiscard]] unsigned int tick();

// Test seams: fixed values until useRealClock().
void setNowForTests(time_t seconds);
void setTickForTests(unsigned int milliseconds);
void useRealClock();

// now() as a local time string "%Y-%m-%d %H:%M:%S".
[[nodiscard]] std::string nowText();
// A stored time string back to Unix seconds; a text without a number counts as time 0.
[[nodiscard]] time_t parseTimeText(const std::string& text);

} // namespace econclock
