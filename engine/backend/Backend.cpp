#include "Backend.h"

#include "Audio.h"
#include "Log.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cmath>

namespace engine {

namespace {
// What the director shows now, drawn on an output of w x h pixels.
void drawFrame(Renderer& renderer, int w, int h) {
    DrawList list;
    Director* d = Director::getInstance();
    d->buildDrawList(list);
    renderer.render(list, d->getDesignResolutionSize(), w, h);
}
} // namespace

void Backend::advance(double seconds) {
    Director* d = Director::getInstance();
    int64_t left = Scheduler::toMicros(seconds);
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
    if (m_renderEachFrame) {
        render();
    }
}

void OffscreenBackend::render() {
    if (!m_renderer) {
        return;
    }
    drawFrame(*m_renderer, m_surface->w, m_surface->h);
    SDL_RenderFlush(m_sdlRenderer);
}

bool OffscreenBackend::saveScreenshot(const std::string& path) {
    if (!m_renderer) {
        return false;
    }
    render();
    if (IMG_SavePNG(m_surface, path.c_str()) != 0) {
        logPrint("screenshot %s: %s", path.c_str(), IMG_GetError());
        return false;
    }
    return true;
}

Color4B OffscreenBackend::pixelAt(Vec2 design) const {
    if (m_surface == nullptr) {
        return {0, 0, 0, 0};
    }
    Size ds = Director::getInstance()->getDesignResolutionSize();
    int x = static_cast<int>(design.x * static_cast<float>(m_surface->w) / ds.width);
    int y = static_cast<int>((ds.height - design.y) * static_cast<float>(m_surface->h) / ds.height);
    x = std::clamp(x, 0, m_surface->w - 1);
    y = std::clamp(y, 0, m_surface->h - 1);
    const uint8_t* p = static_cast<const uint8_t*>(m_surface->pixels) + y * m_surface->pitch + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

WindowBackend::WindowBackend() = default;

WindowBackend::~WindowBackend() {
    Director::getInstance()->setTextInputObserver({});
    m_renderer.reset();
    if (m_sdlRenderer != nullptr) {
        SDL_DestroyRenderer(m_sdlRenderer);
    }
    if (m_window != nullptr) {
        SDL_DestroyWindow(m_window);
        Audio::getInstance()->setBackend(nullptr); // the mixer goes with the window
        SDL_Quit(); // also releases what video start-up took from the system (D-Bus)
    }
}

bool WindowBackend::open(const std::string& title, int width, int height, unsigned options) {
    if (m_window != nullptr) {
        return true;
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        logPrint("no window: %s", SDL_GetError());
        return false;
    }
    Uint32 flags = SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE;
    if ((options & kHighDensity) != 0) {
        flags |= SDL_WINDOW_ALLOW_HIGHDPI;
    }
    m_window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, flags);
    if (m_window == nullptr) {
        logPrint("no window: %s", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    m_sdlRenderer = SDL_CreateRenderer(m_window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (m_sdlRenderer == nullptr) {
        m_sdlRenderer = SDL_CreateRenderer(m_window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (m_sdlRenderer == nullptr) {
        logPrint("no renderer: %s", SDL_GetError());
        SDL_DestroyWindow(m_window);
        m_window = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    m_renderer = std::make_unique<Renderer>(m_sdlRenderer);
    updateView();
    SDL_StopTextInput(); // only while an editable label has the keyboard
    Director::getInstance()->setTextInputObserver([](bool on) {
        if (on) {
            SDL_StartTextInput();
        } else {
            SDL_StopTextInput();
        }
    });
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

void WindowBackend::updateView() {
    int w = 0, h = 0, pointsW = 0, pointsH = 0;
    SDL_GetRendererOutputSize(m_sdlRenderer, &w, &h);
    SDL_GetWindowSize(m_window, &pointsW, &pointsH);
    m_pixelsPerPointX = pointsW > 0 ? static_cast<float>(w) / static_cast<float>(pointsW) : 1;
    m_pixelsPerPointY = pointsH > 0 ? static_cast<float>(h) / static_cast<float>(pointsH) : 1;
    const Size design = Director::getInstance()->getDesignResolutionSize();
    const double scale = std::min(w / static_cast<double>(design.width), h / static_cast<double>(design.height));
    const int viewW = std::clamp(static_cast<int>(std::lround(design.width * scale)), 1, std::max(1, w));
    const int viewH = std::clamp(static_cast<int>(std::lround(design.height * scale)), 1, std::max(1, h));
    m_view = {(w - viewW) / 2, (h - viewH) / 2, viewW, viewH};
    Director::getInstance()->setFrameSize(viewW, viewH);
}

Vec2 WindowBackend::windowToDesign(float x, float y) const {
    return Director::getInstance()->frameToDesign(x * m_pixelsPerPointX - static_cast<float>(m_view.x),
                                                  y * m_pixelsPerPointY - static_cast<float>(m_view.y));
}

bool WindowBackend::inView(float x, float y) const {
    const float px = x * m_pixelsPerPointX - static_cast<float>(m_view.x);
    const float py = y * m_pixelsPerPointY - static_cast<float>(m_view.y);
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
    case SDL_QUIT:
        m_quit = true;
        d->end();
        break;
    case SDL_MOUSEBUTTONDOWN:
        // A press on the black bars beside the game is not a touch of the game.
        if (e.button.button == SDL_BUTTON_LEFT && e.button.which != SDL_TOUCH_MOUSEID &&
            inView(static_cast<float>(e.button.x), static_cast<float>(e.button.y))) {
            m_mouseDown = true;
            d->touchBegan(kMouseTouchId, mouse(e.button.x, e.button.y));
        }
        break;
    case SDL_MOUSEMOTION:
        if (m_mouseDown && e.motion.which != SDL_TOUCH_MOUSEID) {
            d->touchMoved(kMouseTouchId, mouse(e.motion.x, e.motion.y));
        }
        break;
    case SDL_MOUSEBUTTONUP:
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
            if (m_minimised) {
                m_minimised = false;
                enterForeground();
            }
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
        case SDL_WINDOWEVENT_FOCUS_LOST:
            if (m_focusObserver) {
                m_focusObserver(e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED);
            }
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            updateView();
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

void WindowBackend::render() {
    if (m_renderer) {
        // The renderer clears the whole window (the bars stay black) and draws inside the view.
        const SDL_Rect view{m_view.x, m_view.y, m_view.w, m_view.h};
        SDL_RenderSetViewport(m_sdlRenderer, &view);
        drawFrame(*m_renderer, m_view.w, m_view.h);
    }
}

void WindowBackend::frame(double dt) {
    if (m_window == nullptr) {
        return;
    }
    pollEvents();
    Director* d = Director::getInstance();
    if (!d->isAnimating()) {
        return;
    }
    d->mainLoop(dt);
    render();
    SDL_RenderPresent(m_sdlRenderer);
}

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
    while (!d->isEnding() && !m_quit) {
        if (!d->isAnimating()) {
            SDL_Event e;
            if (SDL_WaitEventTimeout(&e, 100) != 0) {
                handle(e);
            }
            last = SDL_GetPerformanceCounter();
            continue;
        }
        uint64_t now = SDL_GetPerformanceCounter();
        double dt = std::min(kMaxFrameSeconds, static_cast<double>(now - last) / freq);
        last = now;
        frame(dt);
        double spent = static_cast<double>(SDL_GetPerformanceCounter() - now) / freq;
        double wait = d->getAnimationInterval() - spent;
        if (wait > 0) {
            SDL_Delay(static_cast<uint32_t>(wait * 1000));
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

bool Driver::tap(Vec2 at) {
    bool claimed = touchDown(at);
    touchUp(at);
    return claimed;
}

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

void Driver::pressKey(KeyCode key) {
    keyDown(key);
    keyUp(key);
}

void Driver::typeText(const std::string& utf8) {
    Director::getInstance()->insertText(utf8);
}

} // namespace engine
