/*
 * Runs the scene stack, the overlay above it and the frame that ties scheduler, actions, input and
 * drawing together. Once a first scene runs, a scene change goes through beginChange, which
 * completes any earlier change; switchScenes then alters the stack halfway through the fade, or at
 * once for a zero fade, and finishTransition closes the change. mainLoop ticks the scheduler,
 * which drives the fade timers and the actions, and afterwards frees the nodes given to
 * releaseLater. The state is plain fields without locks, so calls belong on one thread.
 */
#include "Director.h"

#include "Log.h"

#include <algorithm>

namespace engine {

Director* Director::getInstance() {
    // Never destroyed: nodes kept by other process-wide objects may go away after it.
    static Director* instance = new Director();
    return instance;
}

Director::Director() : m_scheduler(&Scheduler::main()) {}

void Director::ensureActionsScheduled() {
    // Checked every frame because the timer can have been cancelled since; a second registration
    // would step the actions twice.
    if (m_actionTimer != Scheduler::kNoTimer && m_scheduler->isScheduled(m_actionTimer)) {
        return;
    }
    m_actionTimer =
        m_scheduler->scheduleUpdate(this, [this](double) { m_actions.update(m_scheduler->nowMicros()); });
}

void Director::setDesignResolutionSize(float w, float h, ResolutionPolicy) {
    if (w > 0 && h > 0) {
        m_design = {w, h};
    }
}

void Director::setFrameSize(int w, int h) {
    m_frameW = std::max(0, w);
    m_frameH = std::max(0, h);
}

Vec2 Director::frameToDesign(float px, float py) const {
    if (m_frameW <= 0 || m_frameH <= 0) {
        // With no frame size known, pixels count as design units, and only the y axis is flipped.
        return {px, m_design.height - py};
    }
    float x = px * m_design.width / static_cast<float>(m_frameW);
    // For a 1000 by 500 design in a 2000 by 1000 frame, the point (500, 250) becomes x 250 and y
    // 500 - 125 = 375.
    float y = m_design.height - py * m_design.height / static_cast<float>(m_frameH);
    return {x, y};
}

void Director::runWithScene(std::shared_ptr<Scene> scene) {
    if (!scene) {
        return;
    }
    if (!m_stack.empty()) {
        replaceScene(std::move(scene));
        return;
    }
    m_stack.push_back(scene);
    scene->onEnter();
    scene->onEnterTransitionDidFinish();
}

void Director::replaceScene(std::shared_ptr<Scene> scene, double fadeSeconds) {
    if (scene) {
        // An empty stack has no scene to replace, and the Replace case in switchScenes
        // dereferences the old one, so the change becomes a push.
        beginChange(m_stack.empty() ? Op::Push : Op::Replace, std::move(scene), fadeSeconds);
    }
}

void Director::pushScene(std::shared_ptr<Scene> scene, double fadeSeconds) {
    if (scene) {
        beginChange(Op::Push, std::move(scene), fadeSeconds);
    }
}

void Director::popScene(double fadeSeconds) {
    if (m_transition.active) {
        // Must come before the size check: a push still fading over a single scene has not reached
        // the stack, and finishing it raises the size from 1 to 2, so the pop is allowed.
        finishTransition();
    }
    if (m_stack.size() < 2) {
        logPrint("popScene: no scene below the running one");
        return;
    }
    beginChange(Op::Pop, nullptr, fadeSeconds);
}

Scene* Director::getRunningScene() const {
    return m_stack.empty() ? nullptr : m_stack.back().get();
}

std::vector<Scene*> Director::getSceneStack() const {
    std::vector<Scene*> out;
    for (auto it = m_stack.rbegin(); it != m_stack.rend(); ++it) {
        out.push_back(it->get());
    }
    return out;
}

void Director::setOverlay(std::shared_ptr<Node> overlay) {
    if (overlay == m_overlay) {
        return;
    }
    if (m_overlay) {
        m_overlay->onExit();
        m_overlay->cleanup();
        // Kept until the next purge, so an overlay that replaces itself from its own callback is
        // not destroyed while that code still runs.
        releaseLater(std::move(m_overlay));
    }
    m_overlay = std::move(overlay);
    if (m_overlay) {
        m_overlay->onEnter();
        m_overlay->onEnterTransitionDidFinish();
    }
}

void Director::beginChange(Op op, std::shared_ptr<Scene> scene, double fadeSeconds) {
    if (m_transition.active) {
        finishTransition(); // one change at a time: the earlier one completes at once
    }
    m_events.cancelAllTouches();
    m_transition = Transition{};
    m_transition.active = true;
    m_transition.op = op;
    m_transition.next = std::move(scene);
    m_transition.start = m_scheduler->nowMicros();
    m_transition.duration = std::max<int64_t>(0, Scheduler::toMicros(fadeSeconds));
    if (Scene* running = getRunningScene()) {
        running->onExitTransitionDidStart();
    }
    if (m_transition.duration == 0) {
        finishTransition();
        return;
    }
    // Integer halving may drop a microsecond, which the second timer makes up by taking the
    // duration minus half: 500001 splits into 250000 and 250001.
    const double half = static_cast<double>(m_transition.duration / 2) / 1e6;
    m_transition.timer = m_scheduler->scheduleOnce(this, half, [this, half] {
        switchScenes();
        m_transition.timer = m_scheduler->scheduleOnce(
            this, static_cast<double>(m_transition.duration) / 1e6 - half, [this] { finishTransition(); });
    });
}

void Director::switchScenes() {
    Transition& t = m_transition;
    // finishTransition calls this whether or not the midpoint has passed; the flag keeps a late
    // finish from changing the stack twice.
    if (t.switched) {
        return;
    }
    t.switched = true;
    // This copy keeps the old scene alive after the stack lets go of it, up to releaseLater.
    std::shared_ptr<Scene> old = m_stack.empty() ? nullptr : m_stack.back();
    if (old) {
        old->onExit();
    }
    switch (t.op) {
    case Op::Replace:
        old->cleanup();
        m_stack.back() = t.next;
        releaseLater(old);
        break;
    case Op::Push:
        // The covered scene gets onExit but no cleanup, since a later pop makes it the running
        // scene again and calls its onEnter.
        m_stack.push_back(t.next);
        break;
    case Op::Pop:
        old->cleanup();
        m_stack.pop_back();
        releaseLater(old);
        break;
    }
    t.next.reset();
    if (Scene* now = getRunningScene()) {
        now->onEnter();
    }
}

void Director::finishTransition() {
    if (!m_transition.active) {
        return;
    }
    m_scheduler->cancel(m_transition.timer);
    switchScenes();
    // Cleared before the callback, so a scene that starts another change from there does not
    // finish this one a second time.
    m_transition.active = false;
    if (Scene* now = getRunningScene()) {
        now->onEnterTransitionDidFinish();
    }
}

float Director::fadeAmount() const {
    const Transition& t = m_transition;
    if (!t.active || t.duration == 0) {
        return 0;
    }
    const double half = static_cast<double>(t.duration) / 2;
    const double elapsed = static_cast<double>(m_scheduler->nowMicros() - t.start);
    // With a duration of 400000, the value is 0.5 at 100000, and 0.5 again at 300000 after the
    // switch. The choice goes by switched, not by time, so if the midpoint timer runs late the
    // clamp holds full black until the scenes have changed.
    double v = t.switched ? 1.0 - (elapsed - half) / half : elapsed / half;
    return static_cast<float>(std::clamp(v, 0.0, 1.0));
}

void Director::mainLoop(double dt) {
    ensureActionsScheduled();
    m_scheduler->tick(dt);
    // Comes after the tick, so nodes dropped by this frame's callbacks outlive those callbacks.
    purgeReleased();
}

// Answers how many seconds the caller may wait before the next frame, or no value when nothing is
// scheduled. A transition, a running action or a next-frame callback forces the normal frame
// interval whatever stillPicture says.
std::optional<double> Director::nextFrameDelay(bool stillPicture) const {
    const Scheduler& s = *m_scheduler;
    if (m_transition.active || m_actions.runningCount() > 0 || s.hasNextFrameCallbacks()) {
        return s.frameInterval();
    }
    std::optional<double> delay;
    // The director's own per-frame update only matters while an action runs.
    const size_t ownUpdates = m_actionTimer != Scheduler::kNoTimer && s.isScheduled(m_actionTimer) ? 1 : 0;
    if (s.updateCount() > ownUpdates) {
        // Updates that only poll (a wallet, a reply) need not run at the frame rate while the
        // picture stands still; once one changes it, frames follow at the frame rate again.
        delay = stillPicture ? std::max(kIdleUpdateInterval, s.frameInterval()) : s.frameInterval();
    }
    if (std::optional<double> due = s.nextDueTime()) {
        // An overdue timer gives 0, not a negative wait; otherwise the sooner of the timer and the
        // update interval wins.
        const double left = std::max(0.0, *due - s.now());
        delay = delay ? std::min(*delay, left) : left;
    }
    return delay;
}

void Director::buildDrawList(DrawList& out) {
    out.clear();
    if (Scene* s = getRunningScene()) {
        s->visit(out, Affine{}, 1.0f);
    }
    float fade = fadeAmount();
    if (fade > 0) {
        DrawCommand c;
        c.kind = DrawCommand::Kind::FillRect;
        c.dest = {0, 0, m_design.width, m_design.height};
        c.color = {0, 0, 0, Color4F::toByte(fade)};
        out.add(std::move(c));
    }
    // Added after the fade rectangle, so the overlay is not darkened during a scene change.
    if (m_overlay) {
        m_overlay->visit(out, Affine{}, 1.0f);
    }
}

void Director::releaseLater(std::shared_ptr<Node> node) {
    if (!node) {
        return;
    }
    m_released.push_back(std::move(node));
    // One pending timer serves every release made before it fires.
    if (m_purgeTimer == Scheduler::kNoTimer || !m_scheduler->isScheduled(m_purgeTimer)) {
        // Also freed when only the scheduler runs (tests advancing it directly).
        m_purgeTimer = m_scheduler->scheduleNextFrame(this, [this] {
            m_purgeTimer = Scheduler::kNoTimer;
            purgeReleased();
        });
    }
}

void Director::purgeReleased() {
    // Destroying a node may release more nodes; take turns until none is left.
    while (!m_released.empty()) {
        // Destructors may call releaseLater and push to m_released, so the nodes are destroyed
        // from a separate vector, not from the one being appended to.
        std::vector<std::shared_ptr<Node>> batch;
        batch.swap(m_released);
        batch.clear();
    }
}

bool Director::touchBegan(int id, Vec2 location) {
    // The overlay is offered the touch first and stays usable during a transition, while the
    // scenes get no new touches until it ends.
    if (m_overlay && m_events.touchBegan(m_overlay.get(), id, location)) {
        return true;
    }
    if (m_transition.active) {
        return false;
    }
    return m_events.touchBegan(getRunningScene(), id, location);
}

void Director::touchMoved(int id, Vec2 location) {
    m_events.touchMoved(id, location);
}

void Director::touchEnded(int id, Vec2 location) {
    m_events.touchEnded(id, location);
}

void Director::touchCancelled(int id) {
    m_events.touchCancelled(id);
}

void Director::keyPressed(KeyCode key) {
    std::vector<Node*> roots;
    if (key == KeyCode::Backspace && m_textTarget != nullptr) {
        // With no roots gathered, no overlay or scene is offered this key press.
        m_textTarget->deleteBackward(); // editing text, not going back
    } else {
        if (m_overlay) {
            roots.push_back(m_overlay.get());
        }
        if (!m_transition.active) {
            roots.push_back(getRunningScene());
        }
    }
    m_events.keyPressed(roots, key);
}

void Director::keyReleased(KeyCode key) {
    m_events.keyReleased(key);
}

void Director::attachTextInput(TextInputTarget* target) {
    m_textTarget = target;
    if (m_textObserver) {
        m_textObserver(target != nullptr);
    }
}

void Director::detachTextInput(TextInputTarget* target) {
    // Only the current target can detach. If field B attaches before field A detaches, A's late
    // call leaves B in place and the observer is not told that input ended.
    if (m_textTarget == target && target != nullptr) {
        m_textTarget = nullptr;
        if (m_textObserver) {
            m_textObserver(false);
        }
    }
}

void Director::insertText(const std::string& utf8) {
    if (m_textTarget != nullptr && !utf8.empty()) {
        m_textTarget->insertText(utf8);
    }
}

void Director::deleteBackward() {
    if (m_textTarget != nullptr) {
        m_textTarget->deleteBackward();
    }
}

void Director::reset() {
    // Uses the scheduler the timers were made on, so it must precede the switch back to the main
    // one below. The callbacks capture this director and would otherwise still fire after the
    // reset.
    m_scheduler->cancelOwner(this);
    m_transition = Transition{};
    std::vector<std::shared_ptr<Scene>> stack;
    // Scenes are destroyed from a local vector, so code run by their destructors finds an empty
    // stack, not one half torn down.
    stack.swap(m_stack);
    stack.clear();
    if (m_overlay) {
        m_overlay->onExit();
        m_overlay.reset();
    }
    purgeReleased();
    m_actions.clear();
    m_events.clear();
    m_textTarget = nullptr;
    m_textObserver = {};
    m_animating = true;
    m_ending = false;
    m_failure.clear();
    // These ids belong to the scheduler being left and could name unrelated timers on the main
    // one.
    m_actionTimer = Scheduler::kNoTimer;
    m_purgeTimer = Scheduler::kNoTimer;
    m_design = {kDesignWidth, kDesignHeight};
    m_scheduler = &Scheduler::main();
}

namespace {
Application* g_app = nullptr;
}

Application::Application() {
    g_app = this;
}

Application::~Application() {
    // A newer Application may have registered itself since; destroying the older one must not
    // unregister it.
    if (g_app == this) {
        g_app = nullptr;
    }
}

Application* Application::getInstance() {
    return g_app;
}

void Director::endWithFailure(const std::string& reason) {
    if (m_failure.empty()) {
        // The first reason is kept and later ones are ignored. An empty reason gets a text because
        // an empty m_failure means no failure has been recorded.
        m_failure = reason.empty() ? std::string("unknown failure") : reason;
        logPrint("the app cannot go on: %s", m_failure.c_str());
    }
    end();
}

} // namespace engine
