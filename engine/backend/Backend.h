// The two backends around one renderer. Both run the same frame: input (already dispatched to
// the director), timers, updates and actions, end-of-frame destruction, drawing.
//  - OffscreenBackend: no window and no audio device; the clock advances only when told to;
//    draws into a memory surface that can be saved as a PNG at any moment.
//  - WindowBackend: an SDL2 window at 60 frames a second on the real clock, mouse and touch
//    mapped to design units, Escape / Back and Backspace keys, minimise and restore as
//    background and foreground, text input for the editable label, sound through SDL2_mixer.
#pragma once
#include "Director.h"
#include "Renderer.h"

#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct SDL_Surface;
struct SDL_Renderer;
struct SDL_Window;
union SDL_Event;

namespace engine {

class Backend {
public:
    virtual ~Backend() = default;
    // One frame of dt seconds (nothing while the director's frame loop is stopped). A frame draws
    // only when what it shows differs from what was drawn last.
    virtual void frame(double dt) = 0;
    virtual bool saveScreenshot(const std::string& path) = 0;
    // Frames of the director's frame interval until seconds have passed (the last may be shorter).
    void advance(double seconds);
    // Application hooks, as the platform would call them.
    bool launch(Application& app);
    void enterBackground();
    void enterForeground();
    [[nodiscard]] bool isInBackground() const { return m_background; }
    // Pictures drawn (in a window: presented) so far.
    [[nodiscard]] uint64_t presentedFrames() const { return m_presented; }
    // The next frame draws even if nothing changed (what was drawn was lost).
    void invalidate() { m_shownValid = false; }

    // How long a host may wait for input after a frame that took spent seconds, given the
    // director's nextFrameDelay(): nothing left of the delay means the next frame at once, no delay
    // at all waits up to kMaxIdleWait (then an idle frame, which draws nothing).
    static constexpr double kMaxIdleWait = 0.5;
    [[nodiscard]] static double idleWait(std::optional<double> nextFrameDelay, double spent);

protected:
    // Draws the director's frame on an output of w x h pixels; the IfChanged form only when the
    // picture differs from the last one drawn, answering whether it drew.
    void draw(Renderer& renderer, int w, int h);
    bool drawIfChanged(Renderer& renderer, int w, int h);

private:
    bool m_background = false;
    // What was drawn last: the list (its pictures kept alive with it), design and output sizes.
    DrawList m_shown;
    DrawList m_next;
    Size m_shownDesign;
    int m_shownW = 0;
    int m_shownH = 0;
    bool m_shownValid = false;
    uint64_t m_presented = 0;
};

class OffscreenBackend : public Backend {
public:
    explicit OffscreenBackend(int width = 720, int height = 1280);
    ~OffscreenBackend() override;
    [[nodiscard]] bool ok() const { return m_renderer != nullptr; }
    void frame(double dt) override;
    // Draws the current state (frames draw by themselves unless turned off).
    void render();
    void setRenderEachFrame(bool on) { m_renderEachFrame = on; }
    bool saveScreenshot(const std::string& path) override;
    // The colour of the surface at a design point, as last drawn.
    [[nodiscard]] Color4B pixelAt(Vec2 design) const;
    [[nodiscard]] SDL_Surface* surface() const { return m_surface; }

private:
    SDL_Surface* m_surface = nullptr;
    SDL_Renderer* m_sdlRenderer = nullptr;
    std::unique_ptr<Renderer> m_renderer;
    bool m_renderEachFrame = true;
};

// Which SDL renderer a window draws with. Auto takes the accelerated one unless it is a software
// rasteriser behind OpenGL (Mesa's llvmpipe or softpipe), which costs far more than SDL's own
// software renderer on the window's native framebuffer.
enum class RendererChoice { Auto, Software, Accelerated };

// Whether a renderer, by SDL's name for it and its OpenGL renderer string ("" when not OpenGL),
// rasterises on the CPU.
[[nodiscard]] bool isSoftwareRasteriser(const std::string& sdlName, uint32_t sdlFlags, const std::string& glRenderer);

class WindowBackend : public Backend {
public:
    static constexpr int kDefaultWidth = 405;
    static constexpr int kDefaultHeight = 720;
    static constexpr double kMaxFrameSeconds = 0.25; // a stall does not fast-forward the game

    // open() option: the drawing has the screen's own pixel density (on a high-density screen
    // more pixels than the window's size in points).
    static constexpr unsigned kHighDensity = 1;

    WindowBackend();
    ~WindowBackend() override;
    // False (and a log line) when no window can be opened, for example without a display.
    bool open(const std::string& title, int width = kDefaultWidth, int height = kDefaultHeight,
              RendererChoice renderer = RendererChoice::Auto, unsigned options = 0);
    [[nodiscard]] bool isOpen() const { return m_window != nullptr; }
    // One frame as a host runs it: pending window events, the director's frame, and a present
    // when the picture changed. A host with its own frame callback (a browser) calls just this.
    void frame(double dt) override;
    // Waits up to seconds for the next event, handling it (and those queued with it); false when
    // the time ran out without one.
    bool waitForEvents(double seconds);
    // Launches the app and runs frames on the real clock until the app ends or the window closes.
    int run(Application& app);
    // The frames of run() after the launch: a frame, then a wait for input until the director
    // needs the next one.
    int loop();
    // Told when the window gains (true) or loses (false) the keyboard focus.
    void setFocusObserver(std::function<void(bool)> observer) { m_focusObserver = std::move(observer); }
    // The part of the window the game is drawn in, in renderer pixels: the largest rectangle of
    // the design's proportions, centred; the rest of the window stays black.
    struct PixelRect {
        int x = 0, y = 0, w = 0, h = 0;
    };
    [[nodiscard]] PixelRect view() const { return m_view; }
    bool saveScreenshot(const std::string& path) override;
    [[nodiscard]] const char* rendererName() const;
    // The OpenGL renderer string of the accelerated renderer that was tried ("" when none was).
    [[nodiscard]] const std::string& glRendererName() const { return m_glRenderer; }
    void pollEvents();

private:
    void handle(const SDL_Event& e);
    void setViewport();
    void render();
    // Fits the view into the window's current size and tells the director its size.
    void updateView();
    // A point of the window (in window coordinates) in design units.
    [[nodiscard]] Vec2 windowToDesign(float x, float y) const;
    [[nodiscard]] bool inView(float x, float y) const;
    SDL_Window* m_window = nullptr;
    PixelRect m_view;
    float m_pixelsPerPointX = 1; // renderer pixels per window coordinate (HiDPI)
    float m_pixelsPerPointY = 1;
    SDL_Renderer* m_sdlRenderer = nullptr;
    std::unique_ptr<Renderer> m_renderer;
    std::function<void(bool)> m_focusObserver;
    std::string m_glRenderer;
    bool m_lastFrameDrew = true;
    bool m_mouseDown = false;
    bool m_minimised = false;
    bool m_quit = false;
};

// Drives either backend the way a player would, for tests and scripted runs.
class Driver {
public:
    explicit Driver(Backend& backend) : m_backend(backend) {}
    bool touchDown(Vec2 at, int id = 0);
    void touchMove(Vec2 to, int id = 0);
    void touchUp(Vec2 at, int id = 0);
    // Down and up at one point; answers whether a listener claimed it.
    bool tap(Vec2 at);
    // Taps the centre of the shown widget (or node) of that name in the running scene; false
    // when there is none.
    bool tapWidget(const std::string& name);
    // Down at from, moves in steps, up at to, one frame between moves.
    void swipe(Vec2 from, Vec2 to, int steps = 6);
    // Down then up; keyDown and keyUp apart hold a key across frames.
    void pressKey(KeyCode key);
    void keyDown(KeyCode key) { Director::getInstance()->keyPressed(key); }
    void keyUp(KeyCode key) { Director::getInstance()->keyReleased(key); }
    void typeText(const std::string& utf8);
    void advance(double seconds) { m_backend.advance(seconds); }
    void frame() { m_backend.frame(Director::getInstance()->getAnimationInterval()); }
    void toBackground() { m_backend.enterBackground(); }
    void toForeground() { m_backend.enterForeground(); }
    bool screenshot(const std::string& path) { return m_backend.saveScreenshot(path); }

private:
    Backend& m_backend;
};

} // namespace engine
