// A script of the headless driver: one command a line, "#" starts a comment. Parsing checks
// every line before anything runs, so a script that does not parse changes nothing.
#pragma once
#include <string>
#include <vector>

struct ScriptStep {
    enum class Kind {
        Tap,
        TapAt,
        TapCell,
        Swipe,
        Key,
        KeyDown,
        KeyUp,
        Type,
        Wait,
        Sleep,
        Background,
        Foreground,
        Shot,
        Dump,
        Quit
    };
    Kind kind = Kind::Dump;
    int line = 0;
    std::string text;            // tap: the widget name; type: the text; shot: the file; key: the key name
    std::vector<double> numbers; // tap-at X Y; tap-cell C R; swipe X1 Y1 X2 Y2 SECONDS; wait/sleep SECONDS
};

class Script {
public:
    static constexpr double kMaxWaitSeconds = 24 * 3600.0; // virtual time of one wait
    static constexpr double kMaxSleepSeconds = 600.0;      // real time of one sleep
    static constexpr double kMaxSwipeSeconds = 60.0;

    // False with the 1-based line number and a message when a line is not a command.
    bool parse(const std::string& text, int& errorLine, std::string& error);
    [[nodiscard]] const std::vector<ScriptStep>& steps() const { return m_steps; }

private:
    std::vector<ScriptStep> m_steps;
};
