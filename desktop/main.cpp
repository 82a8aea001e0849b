// tapfold: the game in a window, or headless on the offscreen backend driven by a script
// (docs/tapfold.md).
#include "ApplicationShell.h"
#include "Backend.h"
#include "DBTDeploySettings.h"
#include "DesktopHost.h"
#include "DirLock.h"
#include "Director.h"
#include "FileUtils.h"
#include "Language.h"
#include "LaunchOptions.h"
#include "Log.h"
#include "PUB_Func.h"
#include "Script.h"
#include "ScriptRunner.h"
#include "SettingsStore.h"
#include "UserHelper.h"


#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitBrokenScreen = 4; // a screen could not be built (its layout file)
constexpr int kHeadlessWidth = 720;
constexpr int kHeadlessHeight = 1280;
constexpr std::uintmax_t kMaxLogBytes = 1 << 20; // then the log starts afresh, the old one kept as .1

const auto g_processStart = std::chrono::steady_clock::now();

double millisSinceStart() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_processStart)
        .count();
}

std::string envOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != '\0' ? std::string(v) : fallback;
}

// The asset root: TAPFOLD_ASSET_DIR, else share/tapfold beside the program's bin/ folder (an
// installed tree under any prefix), else the asset tree of the build the program came from.
std::string findAssetRoot() {
    std::string root = envOr("TAPFOLD_ASSET_DIR", "");
    if (!root.empty()) {
        return root;
    }
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const std::filesystem::path installed = exe.parent_path().parent_path() / "share" / "tapfold";
        if (std::filesystem::is_directory(installed / "res-animal", ec)) {
            return installed.string();
        }
    }
    return TAPFOLD_DEFAULT_ASSET_DIR;
}

// The shipped online configuration: at the asset root (where the build and the install put it),
// else in the source tree.
std::string defaultOnlineConfig(const std::string& assetRoot) {
    std::error_code ec;
    for (const std::filesystem::path& shipped :
         {std::filesystem::path(assetRoot) / DesktopHost::kOnlineConfigFile,
          std::filesystem::path(assetRoot) / "config" / DesktopHost::kOnlineConfigFile}) {
        if (std::filesystem::is_regular_file(shipped, ec)) {
            return shipped.string();
        }
    }
    return TAPFOLD_SOURCE_ONLINE_CONFIG;
}

// The background steps (unless the app is there already), then the orderly end.
void endApp(engine::Backend& backend, ApplicationShell& shell) {
    if (!backend.isInBackground()) {
        backend.enterBackground();
    }
    shell.applicationWillTerminate();
}

// Taken before the orderly end, which resets the director.
std::string screenFailure() {
    return engine::Director::getInstance()->failure();
}

// Standard error gets why a screen could not be built; the exit status says it.
int reportFailure(const std::string& failure, int code, FILE* console = stderr) {
    if (failure.empty()) {
        return code;
    }
    std::fprintf(console, "tapfold: %s\n", failure.c_str());
    std::fflush(console);
    return kExitBrokenScreen;
}

void reportFirstFrame(const LaunchOptions& options) {
    const double ms = millisSinceStart();
    logPrint("first frame drawn %.1f ms after start", ms);
    if (options.exitAfterFirstFrame) {
        std::printf("{\"first_frame_ms\":%.3f}\n", ms);
        std::fflush(stdout);
    }
}

// In a window the terminal keeps one line on how to play: everything written to standard error
// from here on (the debug log, the socket layer's error printer, the sound and video libraries'
// own messages) goes to the log file instead. Answers the terminal's standard error, for the
// game's own messages when it cannot go on; nullptr when nothing was moved.
FILE* moveStandardErrorToLog(const std::string& logPath) {
    const int console = ::dup(STDERR_FILENO);
    const int log = ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (console < 0 || log < 0 || ::dup2(log, STDERR_FILENO) < 0) {
        if (console >= 0) {
            ::close(console);
        }
        if (log >= 0) {
            ::close(log);
        }
        return nullptr;
    }
    ::close(log);
    ::fcntl(console, F_SETFD, FD_CLOEXEC);
    tflog::setQuiet(true); // the file already has every line
    return ::fdopen(console, "w");
}

void printHowToPlay(const std::string& dir) {
    const DBT_CLIENT_LIB::DBTDeploySettings rank = DBT_CLIENT_LIB::GetDeploySettings();
    std::printf("Tapfold: the mouse is the finger, Escape or Backspace is Back. Saves and tapfold.log in %s; "
                "ranking at %s:%u.\n",
                dir.c_str(), rank.serviceHost.c_str(), static_cast<unsigned>(rank.port));
    std::fflush(stdout);
}

void afterLaunch(const LaunchOptions& options) {
    if (options.gold) {
        MyUserHelper::getInstance()->setTotalUserGold(*options.gold);
    }
}
// The start-up stages, in order. Each answers 0 to go on, else the exit code (after saying why).

// A script that does not parse is refused before anything runs.
int readScript(const LaunchOptions& options, Script& script) {
    if (options.script.empty()) {
        return 0;
    }
    std::string text;
    if (!FileUtils::readFile(options.script, text)) {
        std::fprintf(stderr, "tapfold: cannot read the script %s\n", options.script.c_str());
        return kExitUsage;
    }
    int line = 0;
    std::string error;
    if (!script.parse(text, line, error)) {
        std::fprintf(stderr, "%s:%d: %s\n", options.script.c_str(), line, error.c_str());
        return kExitUsage;
    }
    return 0;
}

// Where the program writes: the writable directory, its log, and the terminal's standard error
// for the game's own messages (in a window everything else goes to the log).
struct Output {
    std::string dir;
    std::string logPath;
    FILE* console = stderr;
};

// The writable directory: made when missing, its log (kept bounded) and its lock.
int openWritableDir(const LaunchOptions& options, Output& out) {
    std::string dir = options.dir.empty() ? LaunchOptions::defaultDir() : options.dir;
    std::error_code ec;
    if (dir.empty() || (!std::filesystem::create_directories(dir, ec) && ec)) {
        std::fprintf(stderr, "tapfold: cannot use the directory \"%s\"\n", dir.c_str());
        return kExitFailed;
    }
    if (dir.back() != '/') {
        dir += '/';
    }
    const std::string logPath = dir + "tapfold.log";
    if (std::filesystem::file_size(logPath, ec) > kMaxLogBytes && !ec) {
        std::filesystem::rename(logPath, logPath + ".1", ec);
    }
    tflog::setFile(logPath);
    if (options.headless && std::getenv("TAPFOLD_VERBOSE") == nullptr) {
        tflog::setQuiet(true); // standard error is the script's
    }
    FileUtils::getInstance()->setWritablePath(dir);
    if (!DirLock::lockWritableDir("tapfold", 0)) {
        return kExitFailed; // another game or tool has this directory
    }
    if (!options.headless && std::getenv("TAPFOLD_VERBOSE") == nullptr) {
        if (FILE* moved = moveStandardErrorToLog(logPath)) {
            out.console = moved;
        }
    }
    out.dir = dir;
    out.logPath = logPath;
    return 0;
}

// Assets, settings, language and the random seed. Answers the asset root.
std::string setUpEnvironment(const LaunchOptions& options) {
    const std::string assetRoot = findAssetRoot();
    FileUtils::getInstance()->setAssetRoot(assetRoot);
    logPrint("assets: %s", assetRoot.c_str());
    SettingsStore::getInstance()->reload();
    if (!options.lang.empty()) {
        syslang::set(options.lang);
    }
    if (options.seed) {
        PUB_SeedRand(*options.seed);
    }
    return assetRoot;
}

// Headless: the offscreen backend runs the script on its virtual clock.
int runHeadless(const LaunchOptions& options, const Script& script, DesktopHost& host, ApplicationShell& shell) {
    engine::OffscreenBackend backend(kHeadlessWidth, kHeadlessHeight);
    if (!backend.ok()) {
        std::fprintf(stderr, "tapfold: no offscreen surface\n");
        return kExitFailed;
    }
    backend.setRenderEachFrame(false); // a frame is drawn for every shot
    if (!backend.launch(shell)) {
        std::fprintf(stderr, "tapfold: the game could not start\n");
        shell.applicationWillTerminate();
        return kExitFailed;
    }
    afterLaunch(options);
    backend.render();
    reportFirstFrame(options);
    int code = 0;
    if (!options.exitAfterFirstFrame) {
        ScriptRunner runner(backend, host, options.shots);
        code = runner.run(script, stdout, stderr);
    }
    const std::string failure = screenFailure();
    endApp(backend, shell);
    return reportFailure(failure, code);
}

// In a window, until it closes.
int runWindow(const LaunchOptions& options, const Output& out, DesktopHost& host, ApplicationShell& shell) {
    engine::WindowBackend backend;
    const engine::RendererChoice renderer = options.renderer == "software"      ? engine::RendererChoice::Software
                                            : options.renderer == "accelerated" ? engine::RendererChoice::Accelerated
                                                                                : engine::RendererChoice::Auto;
    if (!backend.open("Tapfold", options.width, options.height, renderer)) {
        std::fprintf(out.console, "tapfold: no window can be opened (is there a display?); see %s\n",
                     out.logPath.c_str());
        return kExitFailed;
    }
    backend.setFocusObserver([&host](bool gained) {
        if (gained) {
            host.focusGained();
        } else {
            host.focusLost();
        }
    });
    if (!backend.launch(shell)) {
        std::fprintf(out.console, "tapfold: the game could not start; see %s\n", out.logPath.c_str());
        shell.applicationWillTerminate();
        return kExitFailed;
    }
    afterLaunch(options);
    if (!options.exitAfterFirstFrame) {
        printHowToPlay(out.dir);
    }
    backend.frame(engine::Director::getInstance()->getAnimationInterval());
    reportFirstFrame(options);
    int code = 0;
    if (!options.exitAfterFirstFrame) {
        code = backend.loop();
    }
    const std::string failure = screenFailure();
    endApp(backend, shell);
    return reportFailure(failure, code, out.console);
}
} // namespace

int main(int argc, char** argv) {
    LaunchOptions options;
    std::string error;
    if (!options.parse(argc, argv, error)) {
        std::fprintf(stderr, "tapfold: %s\n%s", error.c_str(), kTapfoldUsage);
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(kTapfoldUsage, stdout);
        return 0;
    }
    Script script;
    if (int code = readScript(options, script)) {
        return code;
    }
    Output out;
    if (int code = openWritableDir(options, out)) {
        return code;
    }
    const std::string assetRoot = setUpEnvironment(options);

    DesktopHost::Options hostOptions;
    hostOptions.headless = options.headless;
    hostOptions.edition = envOr("TAPFOLD_EDITION", "");
    hostOptions.defaultConfig = defaultOnlineConfig(assetRoot);
    hostOptions.onQuit = [] { engine::Director::getInstance()->end(); };
    DesktopHost host(hostOptions);
    host.install();
    ApplicationShell shell;
    return options.headless ? runHeadless(options, script, host, shell) : runWindow(options, out, host, shell);
}
