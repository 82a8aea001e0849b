// The command line of tapfold: window or headless, the writable directory, language, seed, gold,
// window size, script and screenshots.
#pragma once
#include <optional>
#include <string>

struct LaunchOptions {
    static constexpr int kDefaultWidth = 360;
    static constexpr int kDefaultHeight = 640;
    static constexpr int kMaxSide = 8192;

    bool headless = false;
    bool help = false;
    bool exitAfterFirstFrame = false; // for the start-up benchmark
    std::string script;
    std::string dir;  // "" : the per-user default
    std::string lang; // "" : the system's
    std::string shots;
    std::optional<long> seed;
    std::optional<int> gold;
    std::string renderer = "auto"; // the window's: "auto", "software" or "accelerated"
    int width = kDefaultWidth;
    int height = kDefaultHeight;

    // False with a message when the command line is not understood.
    bool parse(int argc, char** argv, std::string& error);

    // $TAPFOLD_WRITABLE_DIR, else $XDG_DATA_HOME/tapfold, else ~/.local/share/tapfold ("" when
    // none is known).
    [[nodiscard]] static std::string defaultDir();
};

extern const char* const kTapfoldUsage;
