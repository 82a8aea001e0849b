// A private X display for window tests: starts Xvfb on a free display number (Xvfb picks it)
// and stops it again when the object goes away.
#pragma once
#include <string>
#include <sys/types.h>

class VirtualDisplay {
public:
    VirtualDisplay() = default;
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // The Xvfb program on the PATH, "" when it is not installed.
    [[nodiscard]] static std::string findXvfb();
    // Starts it and sets DISPLAY; false with a reason when it does not come up.
    bool start(std::string& why);
    [[nodiscard]] const std::string& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};
