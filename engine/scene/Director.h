// The director runs the game's scenes: the view (design resolution and its fit to the window),
// the running scene with replace / push / pop and fades, the frame (timers, per-frame updates,
// actions, then the end-of-frame destruction of removed nodes), input dispatch, and the editable
// text target. It works on a scheduler (Scheduler::main() unless it is given another), whose clock
// is virtual in tests and the offscreen backend and real in the window.
#pragma once
#include "Action.h"
#include "DrawList.h"
#include "Events.h"
#include "Node.h"
#include "Scheduler.h"
#include "Types.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace engine {

// Where typed text goes while the on-screen keyboard is attached.
class TextInputTarget {
public:
    virtual ~TextInputTarget() = default;
    virtual void insertText(const std::string& utf8) = 0;
    virtual void deleteBackward() = 0;
};

enum class ResolutionPolicy { ExactFit };

class Director {
public:
    static constexpr float kDesignWidth = 720;
    static constexpr float kDesignHeight = 1280;

    static Director* getInstance();

    [[nodiscard]] Scheduler& getScheduler() const { return *m_scheduler; }
    void setScheduler(Scheduler& s) { m_scheduler = &s; }
    [[nodiscard]] ActionManager& getActionManager() { return m_actions; }
    [[nodiscard]] EventDispatcher& getEventDispatcher() { return m_events; }
    // Registers the action manager's per-frame update if the scheduler has lost it.
    void ensureActionsScheduled();

    // The view. Exact fit stretches the design area over the whole frame, one scale per axis,
    // so the visible area is the design area and its origin is (0, 0).
    void setDesignResolutionSize(float w, float h, ResolutionPolicy policy);
    [[nodiscard]] Size getDesignResolutionSize() const { return m_design; }
    [[nodiscard]] Size getVisibleSize() const { return m_design; }
    [[nodiscard]] Vec2 getVisibleOrigin() const { return {0, 0}; }
    [[nodiscard]] Size getWinSize() const { return m_design; }
    // The window (or surface) in pixels, set by the backend.
    void setFrameSize(int w, int h);
    [[nodiscard]] int frameWidth() const { return m_frameW; }
    [[nodiscard]] int frameHeight() const { return m_frameH; }
    // A pixel of the frame (origin top left) in design units.
    [[nodiscard]] Vec2 frameToDesign(float px, float py) const;
    void setAnimationInterval(double seconds) { m_scheduler->setFrameInterval(seconds); }
    [[nodiscard]] double getAnimationInterval() const { return m_scheduler->frameInterval(); }

    // Frame loop: while stopped the backend neither ticks nor draws.
    void startAnimation() { m_animating = true; }
    void stopAnimation() { m_animating = false; }
    [[nodiscard]] bool isAnimating() const { return m_animating; }
    // Asks the app to end; the backend's loop stops.
    void end() { m_ending = true; }
    [[nodiscard]] bool isEnding() const { return m_ending; }
    // Ends the app because it cannot go on (a screen that cannot be built); the first reason
    // stays, for the program to report and exit non-zero with.
    void endWithFailure(const std::string& reason);
    [[nodiscard]] const std::string& failure() const { return m_failure; }

    // Scenes. A fade of d seconds darkens the old scene to black in d/2 and shows the new one
    // from black in the next d/2; the switch happens at d/2. 0 switches at once.
    void runWithScene(std::shared_ptr<Scene> scene);
    void replaceScene(std::shared_ptr<Scene> scene, double fadeSeconds = 0);
    void pushScene(std::shared_ptr<Scene> scene, double fadeSeconds = 0);
    // Returns to the scene below (ignored, with a log line, when there is none).
    void popScene(double fadeSeconds = 0);
    [[nodiscard]] Scene* getRunningScene() const;
    [[nodiscard]] size_t getSceneCount() const { return m_stack.size(); }
    // The scenes from the running one down to the first.
    [[nodiscard]] std::vector<Scene*> getSceneStack() const;

    // A node above every scene (the host's toasts and questions): drawn after the running scene
    // and its fade, asked first for touches and keys (also during a fade), kept across scene
    // changes. nullptr removes it.
    void setOverlay(std::shared_ptr<Node> overlay);
    [[nodiscard]] Node* getOverlay() const { return m_overlay.get(); }
    [[nodiscard]] bool isInTransition() const { return m_transition.active; }
    // Darkness of the fade now, 0 (none) to 1 (black).
    [[nodiscard]] float fadeAmount() const;

    // One frame of dt seconds, without input and drawing: the backends call it between the two.
    void mainLoop(double dt);
    // Seconds on the scheduler's clock until the next frame is needed: the frame interval while
    // something moves (an action, a fade, a next-frame callback) or per-frame updates run and
    // the last frame's picture changed; per-frame updates under a still picture run every
    // kIdleUpdateInterval; else the time left to the next timer (0 when it is due), if sooner;
    // nothing when only input can change what is shown. A host waits for input that long
    // instead of running idle frames.
    static constexpr double kIdleUpdateInterval = 0.1;
    [[nodiscard]] std::optional<double> nextFrameDelay(bool stillPicture = false) const;
    // What the frame shows.
    void buildDrawList(DrawList& out);
    // Keeps a removed node until the end of the frame.
    void releaseLater(std::shared_ptr<Node> node);
    void purgeReleased();

    // Input in design units (touches and keys are ignored during a fade). While an editable
    // label has the keyboard, Backspace deletes in it and reaches no key listener.
    bool touchBegan(int id, Vec2 location);
    void touchMoved(int id, Vec2 location);
    void touchEnded(int id, Vec2 location);
    void touchCancelled(int id);
    void keyPressed(KeyCode key);
    void keyReleased(KeyCode key);

    // The editable text label that has the keyboard.
    void attachTextInput(TextInputTarget* target);
    void detachTextInput(TextInputTarget* target);
    [[nodiscard]] TextInputTarget* textInputTarget() const { return m_textTarget; }
    // The window backend turns the platform's text input on and off here.
    void setTextInputObserver(std::function<void(bool)> observer) { m_textObserver = std::move(observer); }
    void insertText(const std::string& utf8);
    void deleteBackward();

    // Drops every scene and pending change, clears input and actions (tests).
    void reset();

private:
    Director();
    enum class Op { Replace, Push, Pop };
    struct Transition {
        bool active = false;
        Op op = Op::Replace;
        std::shared_ptr<Scene> next;
        int64_t start = 0;
        int64_t duration = 0;
        bool switched = false;
        Scheduler::TimerId timer = Scheduler::kNoTimer;
    };
    void beginChange(Op op, std::shared_ptr<Scene> scene, double fadeSeconds);
    void switchScenes();
    void finishTransition();

    Scheduler* m_scheduler;
    ActionManager m_actions;
    EventDispatcher m_events;
    Scheduler::TimerId m_actionTimer = Scheduler::kNoTimer;
    Scheduler::TimerId m_purgeTimer = Scheduler::kNoTimer;
    Size m_design{kDesignWidth, kDesignHeight};
    int m_frameW = 0;
    int m_frameH = 0;
    bool m_animating = true;
    bool m_ending = false;
    std::string m_failure; // why the app had to end; empty for an ordinary end
    std::vector<std::shared_ptr<Scene>> m_stack;
    std::shared_ptr<Node> m_overlay;
    Transition m_transition;
    std::vector<std::shared_ptr<Node>> m_released;
    TextInputTarget* m_textTarget = nullptr;
    std::function<void(bool)> m_textObserver;
};

// The app's three lifecycle hooks; the backend calls them. Exactly one application exists.
class Application {
public:
    Application();
    virtual ~Application();
    static Application* getInstance();
    virtual bool applicationDidFinishLaunching() = 0;
    virtual void applicationDidEnterBackground() {}
    virtual void applicationWillEnterForeground() {}
};

} // namespace engine
