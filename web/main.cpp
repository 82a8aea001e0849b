// tapfold in a web browser: the same application shell and screens as the desktop program, on a
// canvas. The page (index.html, storage.js) takes the one-game-per-profile lock and loads the
// writable directory from IndexedDB before this program runs; then the browser's frame callback
// drives the director, one frame step per animation frame.
#include "ApplicationShell.h"
#include "Backend.h"
#include "DesktopHost.h"
#include "Director.h"
#include "FileUtils.h"
#include "FrameExchange.h"
#include "Language.h"
#include "Log.h"
#include "RankAddress.h"
#include "RankSocket.h"
#include "ScriptRunner.h"
#include "SettingsStore.h"
#include "WebHost.h"

#include <SDL.h>
#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {
constexpr const char* kWritableDir = "/data/";
constexpr const char* kAssetDir = "/assets";
constexpr const char* kRankUrlKey = "RankUrl";

// The time each frame step took, for the page's figures (the last kFrameSamples).
constexpr size_t kFrameSamples = 4096;

// A text of the page (0: location.protocol, 1: location.host), read on the main thread.
std::string pageText(int which) {
    char text[256] = {};
    EM_ASM(
        {
            var v = $0 == 0 ? location.protocol : location.host;
            stringToUTF8(v, $1, $2);
        },
        which, text, static_cast<int>(sizeof text));
    return text;
}

// The ranking's exchanges go over a WebSocket to the address of the online configuration's
// "RankUrl", else to the page's own host.
void installRankSocket(const WebHost& host) {
    std::string why;
    const std::string configured = host.onlineConfig(kRankUrlKey);
    const std::string url = ChooseRankUrl(configured, pageText(0), pageText(1), &why);
    if (!why.empty()) {
        logPrint("ranking: %s \"%s\" not used (%s)", kRankUrlKey, configured.c_str(), why.c_str());
    }
    logPrint("ranking: service at %s", url.c_str());
    DBT_CLIENT_LIB::SetFrameExchange(std::make_shared<RankSocket>(url));
}

struct Game {
    std::vector<double> frameMs;
    size_t frameNext = 0;
    std::unique_ptr<WebHost> host;
    std::unique_ptr<ApplicationShell> shell;
    std::unique_ptr<engine::WindowBackend> backend;
    double lastMs = 0;
    bool ended = false;
    size_t soundsSeen = 0;
    std::string dumpText;
};
Game* g_game = nullptr;

void endGame() {
    Game& g = *g_game;
    if (g.ended) {
        return;
    }
    g.ended = true;
    emscripten_cancel_main_loop();
    // Taken before the orderly end, which resets the director: why a screen could not be built.
    const std::string failure = engine::Director::getInstance()->failure();
    if (!g.backend->isInBackground()) {
        g.backend->enterBackground();
    }
    g.shell->applicationWillTerminate();
    EM_ASM({ if (Module.tapfoldEnded) Module.tapfoldEnded(UTF8ToString($0)); }, failure.c_str());
}

// One animation frame: the same frame step as the desktop loop, on the browser's clock.
void frameCallback() {
    Game& g = *g_game;
    const double now = emscripten_get_now();
    const double dt =
        std::clamp((now - g.lastMs) / 1000.0, 0.0, engine::WindowBackend::kMaxFrameSeconds);
    g.lastMs = now;
    g.backend->frame(dt);
    const double spent = emscripten_get_now() - now;
    if (g.frameMs.size() < kFrameSamples) {
        g.frameMs.push_back(spent);
    } else {
        g.frameMs[g.frameNext] = spent;
        g.frameNext = (g.frameNext + 1) % kFrameSamples;
    }
    if (engine::Director::getInstance()->isEnding()) {
        endGame();
    }
}

// Mouse, touch and pen reach the game as pointer events from the page (one finger per pointer
// id); SDL's own mouse and finger events would count every touch twice.
void ignoreSdlPointerEvents() {
    for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP, SDL_MOUSEMOTION, SDL_MOUSEWHEEL, SDL_FINGERDOWN,
                        SDL_FINGERUP, SDL_FINGERMOTION}) {
        SDL_EventState(type, SDL_IGNORE);
    }
}
} // namespace

extern "C" {

// The writable directory is loaded: launch the game. lang is "zh", "en" or "" (the browser's);
// verbose copies the log to the console.
EMSCRIPTEN_KEEPALIVE int tapfold_start(const char* lang, int verbose) {
    if (g_game != nullptr) {
        return 0;
    }
    g_game = new Game();
    Game& g = *g_game;
    FileUtils* files = FileUtils::getInstance();
    files->setWritablePath(kWritableDir);
    files->setAssetRoot(kAssetDir);
    // The log stays in memory: appended on every line, it would be written to IndexedDB whole
    // at every flush.
    tflog::setFile("/tmp/tapfold.log");
    tflog::setQuiet(!verbose); // the console gets the log lines only when asked (?log=1)
    SettingsStore::getInstance()->reload();
    if (lang != nullptr && lang[0] != '\0') {
        syslang::set(lang);
    }

    WebHost::Options options;
    options.defaultConfig = std::string(kAssetDir) + "/" + DesktopHost::kOnlineConfigFile;
    options.onQuit = [] { engine::Director::getInstance()->end(); };
    g.host = std::make_unique<WebHost>(options);
    g.host->install();
    installRankSocket(*g.host);
    g.shell = std::make_unique<ApplicationShell>();
    g.backend = std::make_unique<engine::WindowBackend>();

    // The browser's WebGL draws on the GPU (or the browser's own rasteriser): always the
    // accelerated renderer here.
    if (!g.backend->open("Tapfold", engine::WindowBackend::kDefaultWidth, engine::WindowBackend::kDefaultHeight,
                         engine::RendererChoice::Accelerated, engine::WindowBackend::kHighDensity)) {
        std::fprintf(stderr, "tapfold: no canvas\n");
        return 1;
    }
    ignoreSdlPointerEvents();
    g.backend->setFocusObserver([](bool gained) {
        if (gained) {
            g_game->host->focusGained();
        } else {
            g_game->host->focusLost();
        }
    });
    if (!g.backend->launch(*g.shell)) {
        std::fprintf(stderr, "tapfold: the game could not start\n");
        g.shell->applicationWillTerminate();
        return 1;
    }
    g.lastMs = emscripten_get_now();
    g.backend->frame(engine::Director::getInstance()->getAnimationInterval());
    EM_ASM({ if (Module.tapfoldFirstFrame) Module.tapfoldFirstFrame(); });
    emscripten_set_main_loop(frameCallback, 0, 0);
    return 0;
}

// A pointer of the page: phase 0 down, 1 move, 2 up, 3 cancel; x and y from 0 to 1 across the
// canvas, from its top left corner.
EMSCRIPTEN_KEEPALIVE void tapfold_pointer(int phase, int id, double x, double y) {
    if (g_game == nullptr || g_game->ended) {
        return;
    }
    engine::Director* d = engine::Director::getInstance();
    // The canvas's drawing buffer is the renderer's output; the game is drawn in the backend's
    // view of it (all of it while the page keeps the canvas in the design's proportions).
    int w = 0, h = 0;
    emscripten_get_canvas_element_size("#canvas", &w, &h);
    const engine::WindowBackend::PixelRect view = g_game->backend->view();
    const float px = static_cast<float>(x * w) - static_cast<float>(view.x);
    const float py = static_cast<float>(y * h) - static_cast<float>(view.y);
    if (phase == 0 && (px < 0 || py < 0 || px >= static_cast<float>(view.w) || py >= static_cast<float>(view.h))) {
        return; // a press beside the game is not a touch of it
    }
    const engine::Vec2 at = d->frameToDesign(px, py);
    switch (phase) {
    case 0:
        d->touchBegan(id, at);
        break;
    case 1:
        d->touchMoved(id, at);
        break;
    case 2:
    case 3:
        d->touchEnded(id, at);
        break;
    default:
        break;
    }
}

// The page was hidden (1) or shown again (0): the app's background and foreground steps.
EMSCRIPTEN_KEEPALIVE void tapfold_visibility(int hidden) {
    if (g_game == nullptr || g_game->ended) {
        return;
    }
    if (hidden != 0) {
        g_game->backend->enterBackground();
        g_game->host->focusLost();
    } else {
        g_game->backend->enterForeground();
        g_game->host->focusGained();
    }
}

// What the player sees, as the headless driver's dump line.
EMSCRIPTEN_KEEPALIVE const char* tapfold_dump() {
    if (g_game == nullptr) {
        return "null";
    }
    g_game->dumpText = dumpState(*g_game->host, g_game->soundsSeen);
    return g_game->dumpText.c_str();
}

// {"frames":N,"median_ms":M,"p99_ms":P} over the frames since the last call (at most the last
// 4096), then starts counting afresh.
EMSCRIPTEN_KEEPALIVE const char* tapfold_frame_stats() {
    static std::string text;
    if (g_game == nullptr) {
        return "null";
    }
    std::vector<double> v = std::move(g_game->frameMs);
    g_game->frameMs.clear();
    g_game->frameNext = 0;
    std::sort(v.begin(), v.end());
    auto at = [&](double q) {
        return v.empty() ? 0.0 : v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
    };
    char buf[128];
    std::snprintf(buf, sizeof buf, "{\"frames\":%zu,\"median_ms\":%.3f,\"p99_ms\":%.3f}", v.size(), at(0.5),
                  at(0.99));
    text = buf;
    return text.c_str();
}

// The settings store's writes reach the file system now (the page flushes it to IndexedDB).
EMSCRIPTEN_KEEPALIVE void tapfold_flush_settings() {
    SettingsStore::getInstance()->flush();
}

// The share sheet or the clipboard answered: 1 shared or copied, 0 cancelled, -1 failed.
EMSCRIPTEN_KEEPALIVE void tapfold_share_result(int result) {
    if (g_game != nullptr) {
        g_game->host->shareResult(result);
    }
}

} // extern "C"

// The page calls tapfold_start once the storage is loaded; the runtime stays up after main.
int main() {
    return 0;
}
