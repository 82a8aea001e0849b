/*
 * Runs the game frame by frame, into a memory surface or an SDL window, and turns system events or
 * scripted input into Director calls. A frame lets the Director advance, builds its draw list and
 * draws only if the result would differ from the picture shown last. The window version polls
 * events first, presents only what was newly drawn, and lets its loop sleep until an event or the
 * next due frame. Both drawing paths share the base class's record of the last picture, so they
 * have to go through draw() to keep it true.
 */
#include "Backend.h"

#include "Audio.h"
#include "Log.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace engine {

void Backend::draw(Renderer& renderer, int w, int h) {
    Director* d = Director::getInstance();
    d->buildDrawList(m_next);
    renderer.render(m_next, d->getDesignResolutionSize(), w, h);
    // m_shown now describes what is on the target, which is what drawIfChanged() compares the next
    // list with. Swapping moves the old list into m_next without copying either one.
    m_shown.swap(m_next);
    m_next.clear(); // the previous frame's pictures need not outlive it
    m_shownDesign = d->getDesignResolutionSize();
    m_shownW = w;
    m_shownH = h;
    m_shownValid = true;
    ++m_presented;
}

bool Backend::drawIfChanged(Renderer& renderer, int w, int h) {
    Director* d = Director::getInstance();
    d->buildDrawList(m_next);
    // The list alone is not enough: the same list at another design or output size gives different
    // pixels, so both sizes have to match too.
    if (m_shownValid && m_next == m_shown && m_shownDesign == d->getDesignResolutionSize() && m_shownW == w &&
        m_shownH == h) {
        m_next.clear();
        return false;
    }
    draw(renderer, w, h);
    return true;
}

// Takes the time already spent on the frame off the delay until the next one. A delay of 0.016 s
// with 0.004 s spent leaves 0.012 s; with 0.020 s spent the result is 0, not a negative wait.
// Without a next frame the wait is still limited to kMaxIdleWait.
double Backend::idleWait(std::optional<double> nextFrameDelay, double spent) {
    if (!nextFrameDelay) {
        return kMaxIdleWait;
    }
    return std::clamp(*nextFrameDelay - spent, 0.0, kMaxIdleWait);
}

// Splits a span of time into frames no longer than the animation interval. With an interval of
// 0.02 s, advance(0.05) runs frames of 0.02, 0.02 and 0.01 s. Counting in whole microseconds makes
// the steps add up exactly; zero or negative time runs no frame.
void Backend::advance(double seconds) {
    Director* d = Director::getInstance();
    int64_t left = Scheduler::toMicros(seconds);
    // At least one microsecond, or an interval of 0 would keep the loop below from ever ending.
    const int64_t step = std::max<int64_t>(1, Scheduler::toMicros(d->getAnimationInterval()));
    while (left > 0) {
        int64_t dt = std::min(left, step);
        frame(static_cast<double>(dt) / 1e6);
        left -= dt;
    }
}

bool Backend::launch(Application& app) {
    return app.applicationDidFinishLaunching();
}

void Backend::enterBackground() {
    // The flag makes repeated calls harmless: the application hears of each change once. It
    // changes even when there is no application to tell.
    if (m_background) {
        return;
    }
    m_background = true;
    if (Application* app = Application::getInstance()) {
        app->applicationDidEnterBackground();
    }
}

void Backend::enterForeground() {
    if (!m_background) {
        return;
    }
    m_background = false;
    if (Application* app = Application::getInstance()) {
        app->applicationWillEnterForeground();
    }
}

// On failure m_renderer stays null and the object remains usable: frame() still runs the game
// logic, while render() and saveScreenshot() do nothing. A size below 1 is raised to 1.
OffscreenBackend::OffscreenBackend(int width, int height) {
    m_surface = SDL_CreateRGBSurfaceWithFormat(0, std::max(1, width), std::max(1, height), 32,
                                               SDL_PIXELFORMAT_RGBA32);
    if (m_surface == nullptr) {
        logPrint("offscreen surface: %s", SDL_GetError());
        return;
    }
    m_sdlRenderer = SDL_CreateSoftwareRenderer(m_surface);
    if (m_sdlRenderer == nullptr) {
        logPrint("offscreen renderer: %s", SDL_GetError());
        return;
    }
    m_renderer = std::make_unique<Renderer>(m_sdlRenderer);
    Director::getInstance()->setFrameSize(m_surface->w, m_surface->h);
}

OffscreenBackend::~OffscreenBackend() {
    // Reverse order of creation: Renderer works on the SDL renderer, which in turn draws into the
    // surface.
    m_renderer.reset();
    if (m_sdlRenderer != nullptr) {
        SDL_DestroyRenderer(m_sdlRenderer);
    }
    if (m_surface != nullptr) {
        SDL_FreeSurface(m_surface);
    }
}

void OffscreenBackend::frame(double dt) {
    Director* d = Director::getInstance();
    if (!d->isAnimating()) {
        return;
    }
    d->mainLoop(dt);
    // Drawing is optional, so a run that only needs the logic skips its cost; render() can still
    // draw the current state on demand.
    if (m_renderEachFrame && m_renderer && drawIfChanged(*m_renderer, m_surface->w, m_surface->h)) {
        // SDL may hold drawing commands back in a batch. Nothing is presented here, so the flush
        // is what gets them into the surface that pixelAt() reads.
        SDL_RenderFlush(m_sdlRenderer);
    }
}

void OffscreenBackend::render() {
    if (!m_renderer) {
        return;
    }
    draw(*m_renderer, m_surface->w, m_surface->h);
    SDL_RenderFlush(m_sdlRenderer);
}

bool OffscreenBackend::saveScreenshot(const std::string& path) {
    if (!m_renderer) {
        return false;
    }
    // Draws unconditionally, so the picture shows the current state even if frames are not being
    // rendered.
    render();
    if (IMG_SavePNG(m_surface, path.c_str()) != 0) {
        logPrint("screenshot %s: %s", path.c_str(), IMG_GetError());
        return false;
    }
    return true;
}

// Reads the surface as the last render left it and draws nothing itself. Design coordinates have y
// pointing up, surface rows run down: with a 320x480 design on a 640x960 surface, (10, 470) reads
// column 20, row 20.
Color4B OffscreenBackend::pixelAt(Vec2 design) const {
    if (m_surface == nullptr) {
        return {0, 0, 0, 0};
    }
    Size ds = Director::getInstance()->getDesignResolutionSize();
    int x = static_cast<int>(design.x * static_cast<float>(m_surface->w) / ds.width);
    int y = static_cast<int>((ds.height - design.y) * static_cast<float>(m_surface->h) / ds.height);
    // Design edges map one past the last pixel: in the same example y = 0 gives row 960, which is
    // clamped to 959. Points outside the design read the nearest edge pixel.
    x = std::clamp(x, 0, m_surface->w - 1);
    y = std::clamp(y, 0, m_surface->h - 1);
    // The surface is RGBA32, four bytes per pixel in the order r, g, b, a. Rows are pitch bytes
    // apart, which may be more than width * 4.
    const uint8_t* p = static_cast<const uint8_t*>(m_surface->pixels) + y * m_surface->pitch + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

// SDL's flags reveal only its own software renderer. An OpenGL driver that draws on the CPU still
// counts as accelerated there, so the driver's renderer string is searched as well.
bool isSoftwareRasteriser(const std::string& sdlName, uint32_t sdlFlags, const std::string& glRenderer) {
    if ((sdlFlags & SDL_RENDERER_SOFTWARE) != 0 || sdlName == "software") {
        return true;
    }
    std::string gl = glRenderer;
    // The names below are in lower case, so the string must be too; "Software Rasterizer" would be
    // missed otherwise.
    std::transform(gl.begin(), gl.end(), gl.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* cpu : {"llvmpipe", "softpipe", "swrast", "software rasterizer"}) {
        if (gl.find(cpu) != std::string::npos) {
            return true;
        }
    }
    return false;
}

namespace {
// The renderer string of the OpenGL context that SDL's renderer of that name made current.
std::string glRendererString(const char* sdlName) {
    // The prefix covers both "opengl" and "opengles2". Other renderers have no OpenGL context to
    // ask, and give an empty string.
    if (std::strncmp(sdlName, "opengl", 6) != 0) {
        return "";
    }
    using GetString = const unsigned char* (*)(unsigned int);
    constexpr unsigned int kGlRenderer = 0x1F01;
    auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned char* name = getString != nullptr ? getString(kGlRenderer) : nullptr;
    return name != nullptr ? reinterpret_cast<const char*>(name) : "";
}

// What the child process found out, as read back from the pipe; gl is empty unless the renderer is
// an OpenGL one.
struct AcceleratedProbe {
    std::string name;
    uint32_t flags = 0;
    std::string gl;
};

// Creates SDL's accelerated renderer in a child process and reports what it is, so that the
// OpenGL libraries and a software rasteriser's memory never enter this process when it is not
// used (unloading them again does not give their memory back). Nothing when the probe cannot run:
// a fork is only safe while this process has a single thread.
std::optional<AcceleratedProbe> probeAcceleratedRenderer() {
#ifdef __EMSCRIPTEN__
    return std::nullopt; // no processes in a browser
#else
    constexpr int kProbeTimeoutMs = 10000;
    std::error_code ec;
    // Each entry in this directory is one thread of the process. Where the directory does not
    // exist, ec is set and the probe is given up.
    auto tasks = std::filesystem::directory_iterator("/proc/self/task", ec);
    if (ec || std::distance(tasks, std::filesystem::directory_iterator{}) != 1) {
        return std::nullopt;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
            SDL_Window* w = SDL_CreateWindow("", 0, 0, 16, 16, SDL_WINDOW_HIDDEN);
            // No vsync is asked for, since the child never presents: it only needs to learn which
            // renderer SDL picks.
            SDL_Renderer* r = w != nullptr ? SDL_CreateRenderer(w, -1, SDL_RENDERER_ACCELERATED) : nullptr;
            SDL_RendererInfo info{};
            if (r != nullptr && SDL_GetRendererInfo(r, &info) == 0) {
                // Three fields separated by newlines. When any step before this fails, out stays
                // empty and the parent finds no newline, which it takes as no result.
                out = std::string(info.name) + "\n" + std::to_string(info.flags) + "\n" + glRendererString(info.name);
            }
        }
        // A pipe may accept only part of the text, so writing goes on from where the last call
        // stopped.
        for (size_t done = 0; done < out.size();) {
            ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<size_t>(n);
        }
        ::_exit(0); // nothing of this process's own clean-up: it belongs to the parent
    }
    ::close(fds[1]);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kProbeTimeoutMs);
    bool ended = false;
    // Reads until end of file, which comes when the child exits. That works only because the
    // parent has closed its own copy of the write end; with it open the read would never see the
    // end.
    while (!ended) {
        // Worked out anew for each read, so that all reads together share the one limit of 10
        // seconds.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        // The count is checked before poll() because a negative timeout would make it wait without
        // limit.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buf[512];
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) {
            ended = n == 0;
            break;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    // A child that has not finished is killed first, or the waitpid below could block for as long
    // as it hangs. Waiting is needed in either case, so that no zombie process is left.
    if (!ended) {
        ::kill(pid, SIGKILL);
    }
    ::waitpid(pid, nullptr, 0);
    // For "opengl\n10\nllvmpipe" a is 6 and b is 9: the name is the first six characters, the
    // flags are 10 and the rest is the OpenGL string. Without a second newline the report is
    // incomplete and is dropped.
    const size_t a = text.find('\n');
    const size_t b = a == std::string::npos ? a : text.find('\n', a + 1);
    if (!ended || b == std::string::npos) {
        return std::nullopt;
    }
    AcceleratedProbe probe;
    probe.name = text.substr(0, a);
    probe.flags = static_cast<uint32_t>(std::strtoul(text.c_str() + a + 1, nullptr, 10));
    probe.gl = text.substr(b + 1);
    return probe;
#endif
}
} // namespace

WindowBackend::WindowBackend() = default;

WindowBackend::~WindowBackend() {
    // The observer calls SDL's text input, which must not happen once the window and SDL are gone.
    Director::getInstance()->setTextInputObserver({});
    m_renderer.reset();
    if (m_sdlRenderer != nullptr) {
        SDL_DestroyRenderer(m_sdlRenderer);
    }
    if (m_window != nullptr) {
        SDL_DestroyWindow(m_window);
        // Has to come before SDL_Quit, so that a mixer backend can halt its channels and close its
        // device while SDL audio is still running.
        Audio::getInstance()->setBackend(nullptr); // the mixer goes with the window
        SDL_Quit(); // also releases what video start-up took from the system (D-Bus)
    }
}

// Opens the window once; a further call returns true and ignores its arguments. Auto prefers an
// accelerated renderer unless it turns out to draw on the CPU, Software skips that attempt, and
// any other choice keeps whatever accelerated renderer SDL gives. If none can be created, the
// software one is the fallback. On failure the window and the video subsystem are released, so
// open() can be tried again.
bool WindowBackend::open(const std::string& title, int width, int height, RendererChoice renderer,
                         unsigned options) {
    if (m_window != nullptr) {
        return true;
    }
    std::optional<AcceleratedProbe> probe;
    // Only before video is started: a forked child would otherwise share this process's connection
    // to the display.
    if (renderer == RendererChoice::Auto && SDL_WasInit(SDL_INIT_VIDEO) == 0) {
        probe = probeAcceleratedRenderer();
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        logPrint("no window: %s", SDL_GetError());
        return false;
    }
    // Hidden until it has its renderer: an accelerated one may create the window anew.
    Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE;
    if ((options & kHighDensity) != 0) {
        flags |= SDL_WINDOW_ALLOW_HIGHDPI;
    }
    m_window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, flags);
    if (m_window == nullptr) {
        logPrint("no window: %s", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    if (renderer == RendererChoice::Auto && probe) {
        // Kept even if the software renderer is chosen next, so m_glRenderer then names the driver
        // that was turned down.
        m_glRenderer = probe->gl;
        if (isSoftwareRasteriser(probe->name, probe->flags, probe->gl)) {
            logPrint("renderer %s (%s) rasterises on the CPU: SDL's software renderer instead", probe->name.c_str(),
                     probe->gl.c_str());
            renderer = RendererChoice::Software;
        }
    }
    if (renderer != RendererChoice::Software) {
        m_sdlRenderer = SDL_CreateRenderer(m_window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
        SDL_RendererInfo info{};
        if (m_sdlRenderer != nullptr && SDL_GetRendererInfo(m_sdlRenderer, &info) == 0) {
            m_glRenderer = glRendererString(info.name);
            if (renderer == RendererChoice::Auto && isSoftwareRasteriser(info.name, info.flags, m_glRenderer)) {
                // Without a probe it is found out only here: the OpenGL libraries stay loaded, but
                // the rasteriser no longer draws.
                logPrint("renderer %s (%s) rasterises on the CPU: SDL's software renderer instead", info.name,
                         m_glRenderer.c_str());
                SDL_DestroyRenderer(m_sdlRenderer);
                m_sdlRenderer = nullptr;
            }
        }
    }
    // Reached with no renderer in three cases: Software was chosen, creating the accelerated one
    // failed, or it was destroyed just above.
    if (m_sdlRenderer == nullptr) {
        // On the window's own framebuffer: not through a texture of an accelerated renderer.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        m_sdlRenderer = SDL_CreateRenderer(m_window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (m_sdlRenderer == nullptr) {
        logPrint("no renderer: %s", SDL_GetError());
        SDL_DestroyWindow(m_window);
        m_window = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    SDL_ShowWindow(m_window);
    m_renderer = std::make_unique<Renderer>(m_sdlRenderer);
    logPrint("window renderer: %s", rendererName());
    // Needs both the window and the SDL renderer, whose sizes it compares. It also gives the
    // Director its frame size before the application launches.
    updateView();
    SDL_StopTextInput(); // only while an editable label has the keyboard
    Director::getInstance()->setTextInputObserver([](bool on) {
        if (on) {
            SDL_StartTextInput();
        } else {
            SDL_StopTextInput();
        }
    });
    // Only now, so that a failed open() leaves the earlier backend in place. The audio device
    // itself opens with the first sound.
    Audio::getInstance()->setBackend(std::make_unique<MixerAudio>());
    return true;
}

const char* WindowBackend::rendererName() const {
    SDL_RendererInfo info;
    if (m_sdlRenderer == nullptr || SDL_GetRendererInfo(m_sdlRenderer, &info) != 0) {
        return "";
    }
    return info.name;
}

namespace {
KeyCode keyOf(SDL_Keycode k) {
    switch (k) {
    case SDLK_ESCAPE:
    // The Android back button acts as Escape.
    case SDLK_AC_BACK:
        return KeyCode::Escape;
    case SDLK_BACKSPACE:
        return KeyCode::Backspace;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return KeyCode::Enter;
    case SDLK_SPACE:
        return KeyCode::Space;
    case SDLK_LEFT:
        return KeyCode::Left;
    case SDLK_RIGHT:
        return KeyCode::Right;
    case SDLK_UP:
        return KeyCode::Up;
    case SDLK_DOWN:
        return KeyCode::Down;
    case SDLK_TAB:
        return KeyCode::Tab;
    default:
        return KeyCode::Other;
    }
}
constexpr int kMouseTouchId = 0;
} // namespace

// Fits the design into the window without distortion and centres it. A 320x480 design in 1280x720
// pixels gets the scale min(4, 1.5) = 1.5, so the view is 480x720 at x = 400, with a bar of 400
// pixels on each side.
void WindowBackend::updateView() {
    int w = 0, h = 0, pointsW = 0, pointsH = 0;
    SDL_GetRendererOutputSize(m_sdlRenderer, &w, &h);
    SDL_GetWindowSize(m_window, &pointsW, &pointsH);
    // Events come in window points, drawing is in pixels. On a high-density display 640 points may
    // be 1280 pixels, a factor of 2; a window of no width falls back to 1 instead of dividing by
    // zero.
    m_pixelsPerPointX = pointsW > 0 ? static_cast<float>(w) / static_cast<float>(pointsW) : 1;
    m_pixelsPerPointY = pointsH > 0 ? static_cast<float>(h) / static_cast<float>(pointsH) : 1;
    const Size design = Director::getInstance()->getDesignResolutionSize();
    const double scale = std::min(w / static_cast<double>(design.width), h / static_cast<double>(design.height));
    // Rounding could go a pixel past the window and a tiny window could give 0, so the view is
    // held between 1 and the output size.
    const int viewW = std::clamp(static_cast<int>(std::lround(design.width * scale)), 1, std::max(1, w));
    const int viewH = std::clamp(static_cast<int>(std::lround(design.height * scale)), 1, std::max(1, h));
    m_view = {(w - viewW) / 2, (h - viewH) / 2, viewW, viewH};
    Director::getInstance()->setFrameSize(viewW, viewH);
}

// Goes from points to pixels, then to pixels inside the view. With 2 pixels per point and a view
// at x = 400, a click at 300 is view pixel 200. frameToDesign() does the rest, using the frame
// size set by updateView().
Vec2 WindowBackend::windowToDesign(float x, float y) const {
    return Director::getInstance()->frameToDesign(x * m_pixelsPerPointX - static_cast<float>(m_view.x),
                                                  y * m_pixelsPerPointY - static_cast<float>(m_view.y));
}

bool WindowBackend::inView(float x, float y) const {
    const float px = x * m_pixelsPerPointX - static_cast<float>(m_view.x);
    const float py = y * m_pixelsPerPointY - static_cast<float>(m_view.y);
    // The far edges are outside: a view 480 wide takes pixels 0 to 479.
    return px >= 0 && py >= 0 && px < static_cast<float>(m_view.w) && py < static_cast<float>(m_view.h);
}

void WindowBackend::handle(const SDL_Event& e) {
    Director* d = Director::getInstance();
    auto mouse = [&](int x, int y) { return windowToDesign(static_cast<float>(x), static_cast<float>(y)); };
    int pointsW = 0, pointsH = 0;
    SDL_GetWindowSize(m_window, &pointsW, &pointsH);
    // Fingers come in window fractions.
    auto fingerX = [&](float nx) { return nx * static_cast<float>(pointsW); };
    auto fingerY = [&](float ny) { return ny * static_cast<float>(pointsH); };
    auto finger = [&](float nx, float ny) { return windowToDesign(fingerX(nx), fingerY(ny)); };
    // Finger ids become touch ids above the mouse's.
    auto fingerId = [](SDL_FingerID f) { return static_cast<int>(f & 0x7fffffff) + 1; };
    switch (e.type) {
    // Both the backend and the Director are told; loop() stops on either one.
    case SDL_QUIT:
        m_quit = true;
        d->end();
        break;
    // SDL can also make mouse events out of finger touches, marked SDL_TOUCH_MOUSEID. They are
    // skipped here and below, because the finger events already bring the same touch.
    case SDL_MOUSEBUTTONDOWN:
        // A press on the black bars beside the game is not a touch of the game.
        if (e.button.button == SDL_BUTTON_LEFT && e.button.which != SDL_TOUCH_MOUSEID &&
            inView(static_cast<float>(e.button.x), static_cast<float>(e.button.y))) {
            m_mouseDown = true;
            d->touchBegan(kMouseTouchId, mouse(e.button.x, e.button.y));
        }
        break;
    case SDL_MOUSEMOTION:
        // Follows a press that began in the view, even when the pointer has since moved onto the
        // bars. Hovering without a press sends nothing.
        if (m_mouseDown && e.motion.which != SDL_TOUCH_MOUSEID) {
            d->touchMoved(kMouseTouchId, mouse(e.motion.x, e.motion.y));
        }
        break;
    case SDL_MOUSEBUTTONUP:
        // No inView() test here: a release on the bars must still end the touch, or it would stay
        // down.
        if (e.button.button == SDL_BUTTON_LEFT && m_mouseDown && e.button.which != SDL_TOUCH_MOUSEID) {
            m_mouseDown = false;
            d->touchEnded(kMouseTouchId, mouse(e.button.x, e.button.y));
        }
        break;
    case SDL_FINGERDOWN:
        if (inView(fingerX(e.tfinger.x), fingerY(e.tfinger.y))) {
            d->touchBegan(fingerId(e.tfinger.fingerId), finger(e.tfinger.x, e.tfinger.y));
        }
        break;
    case SDL_FINGERMOTION:
        d->touchMoved(fingerId(e.tfinger.fingerId), finger(e.tfinger.x, e.tfinger.y));
        break;
    case SDL_FINGERUP:
        d->touchEnded(fingerId(e.tfinger.fingerId), finger(e.tfinger.x, e.tfinger.y));
        break;
    case SDL_KEYDOWN:
        // Held Backspace repeats while editing text; other keys report once.
        if (e.key.repeat == 0 || (e.key.keysym.sym == SDLK_BACKSPACE && d->textInputTarget() != nullptr)) {
            d->keyPressed(keyOf(e.key.keysym.sym));
        }
        break;
    case SDL_KEYUP:
        d->keyReleased(keyOf(e.key.keysym.sym));
        break;
    case SDL_TEXTINPUT:
        d->insertText(e.text.text);
        break;
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_MINIMIZED:
            m_minimised = true;
            enterBackground();
            break;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_SHOWN:
            // SHOWN also arrives when open() first shows the window, so only an earlier minimise
            // leads to the foreground call.
            if (m_minimised) {
                m_minimised = false;
                enterForeground();
            }
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
        case SDL_WINDOWEVENT_FOCUS_LOST:
            // Losing the focus does not send the game to the background; only minimising does.
            if (m_focusObserver) {
                m_focusObserver(e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED);
            }
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            invalidate(); // the window's pixels may be gone: present again
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            updateView();
            invalidate(); // the bars moved even where the view kept its size
            break;
        default:
            break;
        }
        break;
    default:
        break;
    }
}

void WindowBackend::pollEvents() {
    SDL_Event e;
    while (SDL_PollEvent(&e) != 0) {
        handle(e);
    }
}

void WindowBackend::setViewport() {
    // The renderer clears the whole window (the bars stay black) and draws inside the view.
    const SDL_Rect view{m_view.x, m_view.y, m_view.w, m_view.h};
    SDL_RenderSetViewport(m_sdlRenderer, &view);
}

// Draws without presenting. Whoever calls this decides when the picture reaches the screen.
void WindowBackend::render() {
    if (m_renderer) {
        setViewport();
        draw(*m_renderer, m_view.w, m_view.h);
    }
}

void WindowBackend::frame(double dt) {
    if (m_window == nullptr) {
        return;
    }
    // Comes before the isAnimating() test, so a paused game still receives its events, including
    // the one that wakes it or quits.
    pollEvents();
    Director* d = Director::getInstance();
    if (!d->isAnimating()) {
        return;
    }
    d->mainLoop(dt);
    m_lastFrameDrew = false;
    if (m_renderer) {
        // Set for every frame, since saveScreenshot() resets the viewport to the whole window.
        setViewport();
        m_lastFrameDrew = drawIfChanged(*m_renderer, m_view.w, m_view.h);
    }
    // With nothing new drawn, the picture on screen is left alone. Nothing then waits for vsync
    // either, so loop() passes this flag on when it asks for the next delay.
    if (m_lastFrameDrew) {
        SDL_RenderPresent(m_sdlRenderer);
    }
}

// Sleeps until an event or the timeout and returns whether an event came. The first event is taken
// off the queue by the wait itself, so it is handled here before the rest are polled.
bool WindowBackend::waitForEvents(double seconds) {
    SDL_Event e;
    // Rounded up, so that the frame after the wait finds its timer due.
    const int ms = static_cast<int>(std::ceil(std::max(0.0, seconds) * 1000));
    if (SDL_WaitEventTimeout(&e, ms) == 0) {
        return false;
    }
    handle(e);
    pollEvents();
    return true;
}

// Returns 1 when the window cannot be opened or the application declines to start, and 0 once the
// loop has ended. A window opened beforehand is used as it is.
int WindowBackend::run(Application& app) {
    if (m_window == nullptr && !open("Tapfold")) {
        return 1;
    }
    if (!launch(app)) {
        return 1;
    }
    return loop();
}

int WindowBackend::loop() {
    Director* d = Director::getInstance();
    uint64_t last = SDL_GetPerformanceCounter();
    const double freq = static_cast<double>(SDL_GetPerformanceFrequency());
    double waited = 0; // what the loop chose to wait before this frame: time the clock must follow
    while (!d->isEnding() && !m_quit) {
        if (!d->isAnimating()) {
            waitForEvents(kMaxIdleWait);
            // The clock starts afresh after a pause, so the paused time does not reach the game as
            // one long frame.
            last = SDL_GetPerformanceCounter();
            waited = 0;
            continue;
        }
        uint64_t now = SDL_GetPerformanceCounter();
        // A stall is cut to kMaxFrameSeconds, but a wait the loop chose is real game time and must
        // not be lost: after a wait of 0.5 s the limit is kMaxFrameSeconds + 0.5. An event may end
        // the wait early, which is why dt is measured and not taken from waited.
        double dt = std::min(kMaxFrameSeconds + waited, static_cast<double>(now - last) / freq);
        last = now;
        frame(dt);
        double spent = static_cast<double>(SDL_GetPerformanceCounter() - now) / freq;
        waited = idleWait(d->nextFrameDelay(!m_lastFrameDrew), spent);
        // Checked again because the frame may have ended the game; waiting now would only delay
        // the exit.
        if (waited > 0 && !d->isEnding() && !m_quit) {
            waitForEvents(waited);
        }
    }
    return 0;
}

bool WindowBackend::saveScreenshot(const std::string& path) {
    if (m_sdlRenderer == nullptr) {
        return false;
    }
    render(); // read back what this frame draws, before presenting swaps it away
    SDL_RenderSetViewport(m_sdlRenderer, nullptr); // the whole window, bars included
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(m_sdlRenderer, &w, &h);
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
    if (s == nullptr) {
        return false;
    }
    bool ok =
        SDL_RenderReadPixels(m_sdlRenderer, nullptr, SDL_PIXELFORMAT_RGBA32, s->pixels, s->pitch) == 0 &&
        IMG_SavePNG(s, path.c_str()) == 0;
    if (!ok) {
        logPrint("screenshot %s: %s", path.c_str(), SDL_GetError());
    }
    SDL_FreeSurface(s);
    // render() has already recorded this picture as shown, so the next frame may find no change
    // and present nothing. Without this call the screen could stay behind.
    SDL_RenderPresent(m_sdlRenderer);
    return ok;
}

bool Driver::touchDown(Vec2 at, int id) {
    return Director::getInstance()->touchBegan(id, at);
}

void Driver::touchMove(Vec2 to, int id) {
    Director::getInstance()->touchMoved(id, to);
}

void Driver::touchUp(Vec2 at, int id) {
    Director::getInstance()->touchEnded(id, at);
}

// Press and release follow each other with no frame between them. The result says whether the
// press was claimed.
bool Driver::tap(Vec2 at) {
    bool claimed = touchDown(at);
    touchUp(at);
    return claimed;
}

// True means the widget was found and is shown, not that it took the touch: the tap lands at the
// centre of its box, and its result is not passed on.
bool Driver::tapWidget(const std::string& name) {
    Scene* s = Director::getInstance()->getRunningScene();
    Node* n = s != nullptr ? s->findByName(name) : nullptr;
    if (n == nullptr || !n->isShownInTree()) {
        return false;
    }
    Rect r = n->getWorldBoundingBox();
    tap({r.midX(), r.midY()});
    return true;
}

// Moves in even steps with a frame after each, so the game sees the drag over time. From x = 0 to
// 100 in 4 steps the moves go to 25, 50, 75 and 100; fewer than 1 step counts as 1. No frame runs
// after the release.
void Driver::swipe(Vec2 from, Vec2 to, int steps) {
    steps = std::max(1, steps);
    touchDown(from);
    for (int i = 1; i <= steps; ++i) {
        float t = static_cast<float>(i) / static_cast<float>(steps);
        touchMove(from + (to - from) * t);
        frame();
    }
    touchUp(to);
}

// Both events come within the same frame, so code that checks for a held key during a frame does
// not see it.
void Driver::pressKey(KeyCode key) {
    keyDown(key);
    keyUp(key);
}

// Takes the same way as typed text from the window, but as one piece and without key events.
void Driver::typeText(const std::string& utf8) {
    Director::getInstance()->insertText(utf8);
}

} // namespace engine
