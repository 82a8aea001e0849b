/*
 * Turns the command line into option fields and picks a default data directory from the
 * environment. parse checks values as it reads them and tests combinations after the last
 * argument. It stops at the first problem with false and a message in error, but fields set before
 * that keep their new values.
 */
#include "LaunchOptions.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

const char* const kTapfoldUsage =
    "usage: tapfold [--size WxH] [--renderer software|accelerated|auto] [--dir DIR] [--lang zh|en] [--seed N]\n"
    "               [--gold N]\n"
    "       tapfold --headless --script FILE [--dir DIR] [--lang zh|en] [--seed N] [--gold N] [--shots "
    "DIR]\n";

namespace {
// Checks the digits itself because strtoll alone would accept leading blanks, a plus sign and
// trailing text. The limit of 20 characters just fits the lowest 64-bit value,
// -9223372036854775808. out is written on success only.
bool parseLong(const std::string& text, long low, long high, long& out) {
    if (text.empty() || text.size() > 20) {
        return false;
    }
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size() || text.find_first_not_of("0123456789", i) != std::string::npos) {
        return false;
    }
    // strtoll reports overflow through errno but does not reset it, so an older error would make a
    // good number fail.
    errno = 0;
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (errno != 0 || v < low || v > high) {
        return false;
    }
    out = static_cast<long>(v);
    return true;
}
} // namespace

bool LaunchOptions::parse(int argc, char** argv, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string value;
        // Moves i onto the value, so the loop does not read it as an option. A leading dash is no
        // obstacle, which lets --seed take -5.
        auto take = [&]() {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            value = argv[++i];
            return true;
        };
        long n = 0;
        if (arg == "--headless") {
            headless = true;
        } else if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--exit-after-first-frame") {
            exitAfterFirstFrame = true;
        } else if (arg == "--script") {
            if (!take() || value.empty()) {
                error = "--script needs a file";
                return false;
            }
            script = value;
        } else if (arg == "--dir") {
            if (!take() || value.empty()) {
                error = "--dir needs a directory";
                return false;
            }
            dir = value;
        } else if (arg == "--shots") {
            if (!take() || value.empty()) {
                error = "--shots needs a directory";
                return false;
            }
            shots = value;
        } else if (arg == "--lang") {
            if (!take() || (value != "zh" && value != "en")) {
                error = "--lang is zh or en";
                return false;
            }
            lang = value;
        } else if (arg == "--seed") {
            if (!take() || !parseLong(value, LONG_MIN, LONG_MAX, n)) {
                error = "--seed needs a whole number";
                return false;
            }
            seed = n;
        } else if (arg == "--gold") {
            if (!take() || !parseLong(value, 0, INT32_MAX, n)) {
                error = "--gold needs a number from 0 to 2147483647";
                return false;
            }
            gold = static_cast<int>(n);
        } else if (arg == "--renderer") {
            if (!take() || (value != "auto" && value != "software" && value != "accelerated")) {
                error = "--renderer is software, accelerated or auto";
                return false;
            }
            renderer = value;
        } else if (arg == "--size") {
            long w = 0, h = 0;
            size_t x = 0;
            // take must fill value before find looks at it, and x must be valid before the substr
            // calls. "360x640" splits at 3; "360x640x2" fails because "640x2" is not all digits.
            if (!take() || (x = value.find('x')) == std::string::npos ||
                !parseLong(value.substr(0, x), 1, kMaxSide, w) ||
                !parseLong(value.substr(x + 1), 1, kMaxSide, h) || value[0] == '-' || value[x + 1] == '-') {
                error = "--size needs WIDTHxHEIGHT, for example 360x640";
                return false;
            }
            width = static_cast<int>(w);
            height = static_cast<int>(h);
        } else {
            error = "unknown option \"" + arg + "\"";
            return false;
        }
    }
    // Combinations are checked after the loop because options may come in any order. A headless
    // run may omit the script if it exits after the first frame.
    if (headless && script.empty() && !exitAfterFirstFrame) {
        error = "--headless needs --script FILE";
        return false;
    }
    if (!headless && (!script.empty() || !shots.empty())) {
        error = "--script and --shots go with --headless";
        return false;
    }
    return true;
}

// The app's own variable is used as it stands, while the two fallbacks get a subdirectory. An
// empty result means that no variable was usable, and nothing is created here.
std::string LaunchOptions::defaultDir() {
    const char* own = std::getenv("TAPFOLD_WRITABLE_DIR");
    if (own != nullptr && own[0] != '\0') {
        return own;
    }
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // The XDG rules say to ignore relative paths, so one falls through to HOME, as does an empty
    // value.
    if (xdg != nullptr && xdg[0] == '/') {
        return std::string(xdg) + "/tapfold";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        return std::string(home) + "/.local/share/tapfold";
    }
    return "";
}
