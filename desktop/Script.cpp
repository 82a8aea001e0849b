#include "Script.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace {
constexpr int kBoardSide = 10;

bool parseNumber(const std::string& s, double& out) {
    if (s.empty()) {
        return false;
    }
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return end == s.c_str() + s.size() && std::isfinite(out);
}

// The line without a trailing comment (a "#" at the start or after a blank).
std::string withoutComment(const std::string& line) {
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
            return line.substr(0, i);
        }
    }
    return line;
}

std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) {
        return "";
    }
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}
} // namespace

bool Script::parse(const std::string& text, int& errorLine, std::string& error) {
    m_steps.clear();
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    auto fail = [&](const std::string& why) {
        errorLine = number;
        error = why;
        m_steps.clear();
        return false;
    };
    while (std::getline(in, raw)) {
        ++number;
        const std::string whole = trim(raw);
        if (whole.empty() || whole[0] == '#') {
            continue;
        }
        ScriptStep step;
        step.line = number;
        // "type" keeps the rest of its line verbatim, "#" included.
        if (whole.rfind("type", 0) == 0 && (whole.size() == 4 || whole[4] == ' ' || whole[4] == '\t')) {
            step.kind = ScriptStep::Kind::Type;
            step.text = whole.size() > 5 ? whole.substr(5) : "";
            if (step.text.empty()) {
                return fail("type needs a text");
            }
            m_steps.push_back(step);
            continue;
        }
        std::istringstream words(withoutComment(whole));
        std::vector<std::string> w;
        for (std::string word; words >> word;) {
            w.push_back(word);
        }
        if (w.empty()) {
            continue;
        }
        const std::string& cmd = w[0];
        const size_t args = w.size() - 1;
        auto numbers = [&](size_t count) {
            if (args != count) {
                return false;
            }
            for (size_t i = 1; i <= count; ++i) {
                double v = 0;
                if (!parseNumber(w[i], v)) {
                    return false;
                }
                step.numbers.push_back(v);
            }
            return true;
        };
        auto seconds = [&](double max) {
            return numbers(1) && step.numbers[0] >= 0 && step.numbers[0] <= max;
        };
        struct Plain {
            const char* name;
            ScriptStep::Kind kind;
        };
        static const Plain plain[] = {{"background", ScriptStep::Kind::Background},
                                      {"foreground", ScriptStep::Kind::Foreground},
                                      {"dump", ScriptStep::Kind::Dump},
                                      {"quit", ScriptStep::Kind::Quit}};
        bool isPlain = false;
        for (const Plain& p : plain) {
            if (cmd == p.name) {
                if (args != 0) {
                    return fail(cmd + " takes no arguments");
                }
                step.kind = p.kind;
                isPlain = true;
            }
        }
        if (isPlain) {
        } else if (cmd == "tap") {
            if (args != 1) {
                return fail("tap needs one widget name");
            }
            step.kind = ScriptStep::Kind::Tap;
            step.text = w[1];
        } else if (cmd == "tap-at") {
            if (!numbers(2)) {
                return fail("tap-at needs X Y in design units");
            }
            step.kind = ScriptStep::Kind::TapAt;
        } else if (cmd == "tap-cell") {
            if (!numbers(2) || step.numbers[0] != std::floor(step.numbers[0]) ||
                step.numbers[1] != std::floor(step.numbers[1]) || step.numbers[0] < 0 ||
                step.numbers[1] < 0 || step.numbers[0] >= kBoardSide || step.numbers[1] >= kBoardSide) {
                return fail("tap-cell needs a column and a row, 0 to 9");
            }
            step.kind = ScriptStep::Kind::TapCell;
        } else if (cmd == "swipe") {
            if (!numbers(5) || step.numbers[4] < 0 || step.numbers[4] > kMaxSwipeSeconds) {
                return fail("swipe needs X1 Y1 X2 Y2 SECONDS (0 to 60)");
            }
            step.kind = ScriptStep::Kind::Swipe;
        } else if (cmd == "key") {
            if (args < 1 || args > 2 ||
                (w[1] != "back" && w[1] != "escape" && w[1] != "backspace" && w[1] != "other") ||
                (args == 2 && w[2] != "down" && w[2] != "up")) {
                return fail("key is back, escape, backspace or other, then down or up to hold it");
            }
            step.kind = args == 1 ? ScriptStep::Kind::Key
                        : w[2] == "down" ? ScriptStep::Kind::KeyDown
                                         : ScriptStep::Kind::KeyUp;
            step.text = w[1];
        } else if (cmd == "wait") {
            if (!seconds(kMaxWaitSeconds)) {
                return fail("wait needs SECONDS (0 to 86400)");
            }
            step.kind = ScriptStep::Kind::Wait;
        } else if (cmd == "sleep") {
            if (!seconds(kMaxSleepSeconds)) {
                return fail("sleep needs SECONDS (0 to 600)");
            }
            step.kind = ScriptStep::Kind::Sleep;
        } else if (cmd == "shot") {
            if (args != 1) {
                return fail("shot needs one file name");
            }
            step.kind = ScriptStep::Kind::Shot;
            step.text = w[1];
        } else {
            return fail("unknown command \"" + cmd + "\"");
        }
        m_steps.push_back(step);
    }
    return true;
}
