/*
 * Turns script text into a list of steps, one line at a time. parse finds the first word of a line
 * in a command table and readArguments checks the other words and fills the step. Lines that start
 * with "type" bypass the table, because their text must not be split or lose a "#". The first bad
 * line empties the list and ends the parse, so steps() then holds nothing instead of half a
 * script.
 */
#include "Script.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace {
// Cell indexes run from 0 to 9. The tap-cell message in the table spells that range out and has to
// change with this.
constexpr int kBoardSide = 10;

// strtod stops at the first character it cannot use, so "12x" leaves end short of the string's end
// and is refused. The isfinite test refuses "inf", "nan" and overflow such as "1e999".
bool parseNumber(const std::string& s, double& out) {
    if (s.empty()) {
        // Without this test an empty string would pass as 0, since end would equal both its start
        // and its end.
        return false;
    }
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return end == s.c_str() + s.size() && std::isfinite(out);
}

// The line without a trailing comment (a "#" at the start or after a blank).
std::string withoutComment(const std::string& line) {
    // A "#" inside a word stays: "shot a#b.png # last" gives "shot a#b.png ".
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
            return line.substr(0, i);
        }
    }
    return line;
}

// Dropping "\r" lets scripts with CRLF line ends parse, as getline removes just the "\n".
std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) {
        return "";
    }
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// What a command takes: nothing, one word (from a list, or any), or numbers in ranges.
struct NumberRange {
    // Both ends are inclusive. The defaults accept every number that parseNumber lets through, as
    // it has already refused infinities.
    double min = -HUGE_VAL;
    double max = HUGE_VAL;
    bool whole = false;
};
constexpr NumberRange kAny{};
constexpr NumberRange kCellIndex{0, kBoardSide - 1, true};

// A second word that makes the command another kind of step ("key back down").
struct Variant {
    const char* word;
    ScriptStep::Kind kind;
};

// readArguments reads words and variants for Word and numbers for Numbers, so a row leaves the
// lists of the other shapes empty.
struct Command {
    const char* name;
    ScriptStep::Kind kind;
    enum class Takes { Nothing, Word, Numbers } takes;
    std::vector<const char*> words;   // Word: the allowed words, empty for any
    std::vector<NumberRange> numbers; // Numbers: one range per number
    const char* error;                // "" for Nothing: "<name> takes no arguments"
    std::vector<Variant> variants;    // Word: an optional second word and the kind it gives
};

// Built on the first call and kept for the whole run, so the iterator parse gets into it stays
// valid.
const std::vector<Command>& commands() {
    using K = ScriptStep::Kind;
    using T = Command::Takes;
    static const std::vector<Command> table = {
        {"background", K::Background, T::Nothing, {}, {}, "", {}},
        {"foreground", K::Foreground, T::Nothing, {}, {}, "", {}},
        {"dump", K::Dump, T::Nothing, {}, {}, "", {}},
        {"quit", K::Quit, T::Nothing, {}, {}, "", {}},
        {"tap", K::Tap, T::Word, {}, {}, "tap needs one widget name", {}},
        {"tap-at", K::TapAt, T::Numbers, {}, {kAny, kAny}, "tap-at needs X Y in design units", {}},
        {"tap-cell", K::TapCell, T::Numbers, {}, {kCellIndex, kCellIndex},
         "tap-cell needs a column and a row, 0 to 9", {}},
        {"swipe", K::Swipe, T::Numbers, {}, {kAny, kAny, kAny, kAny, {0, Script::kMaxSwipeSeconds}},
         "swipe needs X1 Y1 X2 Y2 SECONDS (0 to 60)", {}},
        {"key", K::Key, T::Word, {"back", "escape", "backspace", "other"}, {},
         "key is back, escape, backspace or other, then down or up to hold it",
         {{"down", K::KeyDown}, {"up", K::KeyUp}}},
        {"wait", K::Wait, T::Numbers, {}, {{0, Script::kMaxWaitSeconds}}, "wait needs SECONDS (0 to 86400)", {}},
        {"sleep", K::Sleep, T::Numbers, {}, {{0, Script::kMaxSleepSeconds}}, "sleep needs SECONDS (0 to 600)", {}},
        {"shot", K::Shot, T::Word, {}, {}, "shot needs one file name", {}},
    };
    return table;
}

// Fills the step from the words after the command; false when they do not fit it.
bool readArguments(const Command& c, const std::vector<std::string>& w, ScriptStep& step) {
    // w holds at least the command itself, which parse makes sure of; with an empty w the
    // subtraction would wrap around.
    const size_t args = w.size() - 1;
    switch (c.takes) {
    case Command::Takes::Nothing:
        return args == 0;
    case Command::Takes::Word:
        // A second word fits only a command with variants: "key back down" goes on, "tap a b" is
        // refused.
        if (args != 1 && (args != 2 || c.variants.empty())) {
            return false;
        }
        if (!c.words.empty() && std::find(c.words.begin(), c.words.end(), w[1]) == c.words.end()) {
            return false;
        }
        if (args == 2) {
            const auto variant = std::find_if(c.variants.begin(), c.variants.end(),
                                              [&w](const Variant& v) { return w[2] == v.word; });
            if (variant == c.variants.end()) {
                return false;
            }
            // Replaces the kind that parse set from the table, so "key back down" becomes a
            // KeyDown step with the text "back".
            step.kind = variant->kind;
        }
        step.text = w[1];
        return true;
    case Command::Takes::Numbers:
        // The exact count matters later too: ScriptRunner::perform indexes the numbers without
        // checking how many there are.
        if (args != c.numbers.size()) {
            return false;
        }
        for (size_t i = 0; i < args; ++i) {
            double v = 0;
            const NumberRange& r = c.numbers[i];
            // "tap-cell 3 10" fails on its second number, 10 > 9, and "tap-cell 3.5 1" on the
            // whole-number test. Numbers stored before the failure go away with the step.
            if (!parseNumber(w[i + 1], v) || v < r.min || v > r.max || (r.whole && v != std::floor(v))) {
                return false;
            }
            step.numbers.push_back(v);
        }
        return true;
    }
    return false;
}
} // namespace

// A new call replaces the steps of the last one. errorLine and error are written only on failure,
// and an empty text succeeds with no steps.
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
        // Counted before blank and comment lines are skipped, so the number in a message matches
        // the line in the file.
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
            // One blank after "type" is cut and further ones belong to the text: "type", two
            // blanks and "hi" give " hi". Blanks at the end of the line were trimmed already.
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
        // A line can still have no words: a lone form feed is whitespace to >> but not to trim.
        // w[0] below needs one.
        if (w.empty()) {
            continue;
        }
        const std::string& cmd = w[0];
        const auto& table = commands();
        const auto found =
            std::find_if(table.begin(), table.end(), [&cmd](const Command& c) { return cmd == c.name; });
        if (found == table.end()) {
            return fail("unknown command \"" + cmd + "\"");
        }
        step.kind = found->kind;
        if (!readArguments(*found, w, step)) {
            return fail(found->takes == Command::Takes::Nothing ? cmd + " takes no arguments" : found->error);
        }
        m_steps.push_back(step);
    }
    return true;
}
