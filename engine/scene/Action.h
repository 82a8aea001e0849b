// Timed changes of a node: move, scale, fade, delay, call, sequence and repeat. Time is counted
// in whole microseconds of the director's scheduler and handed on exactly from one step of a
// sequence to the next, so a 0.36 s move ends at 0.36 s of virtual time whatever the frames. While
// an action's last step runs the clock reads the moment it ended, so what a call function starts
// from there (the next move, a timer) is exact too.
#pragma once
#include "Types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace engine {

class Node;

class Action {
public:
    static constexpr int64_t kRunning = -1;
    static constexpr int kNoTag = -1;

    explicit Action(double seconds = 0);
    virtual ~Action() = default;
    Action(const Action&) = delete;
    Action& operator=(const Action&) = delete;

    void setTag(int tag) { m_tag = tag; }
    [[nodiscard]] int getTag() const { return m_tag; }
    [[nodiscard]] Node* getTarget() const { return m_target; }
    [[nodiscard]] int64_t durationMicros() const { return m_duration; }
    [[nodiscard]] bool isStopped() const { return m_stopped; }

    // Begins (again) on target, taking the target's current state as the start.
    virtual void start(Node* target);
    // Advances by dt microseconds; answers the microseconds left over once it has finished
    // within them, kRunning while it goes on.
    virtual int64_t step(int64_t dt);
    // Marks it (and what it contains) stopped; a stopped action does nothing more.
    virtual void stop() { m_stopped = true; }

protected:
    // t from 0 to 1 over the duration.
    virtual void update(float t) { (void)t; }

    Node* m_target = nullptr;
    int64_t m_duration = 0;
    int64_t m_elapsed = 0;
    bool m_done = false;
    bool m_stopped = false;

private:
    int m_tag = kNoTag;
};

using ActionPtr = std::unique_ptr<Action>;

class MoveTo : public Action {
public:
    MoveTo(double seconds, Vec2 to) : Action(seconds), m_to(to) {}
    static ActionPtr create(double seconds, Vec2 to) { return std::make_unique<MoveTo>(seconds, to); }
    void start(Node* target) override;

protected:
    void update(float t) override;
    Vec2 m_from;
    Vec2 m_to;
};

class MoveBy : public MoveTo {
public:
    MoveBy(double seconds, Vec2 delta) : MoveTo(seconds, {}), m_delta(delta) {}
    static ActionPtr create(double seconds, Vec2 delta) { return std::make_unique<MoveBy>(seconds, delta); }
    void start(Node* target) override;

private:
    Vec2 m_delta;
};

class ScaleTo : public Action {
public:
    ScaleTo(double seconds, float sx, float sy) : Action(seconds), m_toX(sx), m_toY(sy) {}
    static ActionPtr create(double seconds, float s) { return std::make_unique<ScaleTo>(seconds, s, s); }
    static ActionPtr create(double seconds, float sx, float sy) {
        return std::make_unique<ScaleTo>(seconds, sx, sy);
    }
    void start(Node* target) override;

protected:
    void update(float t) override;

private:
    float m_fromX = 1, m_fromY = 1, m_toX, m_toY;
};

class FadeTo : public Action {
public:
    FadeTo(double seconds, uint8_t opacity) : Action(seconds), m_to(opacity) {}
    static ActionPtr create(double seconds, uint8_t opacity) {
        return std::make_unique<FadeTo>(seconds, opacity);
    }
    void start(Node* target) override;

protected:
    void update(float t) override;

private:
    uint8_t m_from = 255, m_to;
};

struct FadeIn {
    static ActionPtr create(double seconds) { return FadeTo::create(seconds, 255); }
};
struct FadeOut {
    static ActionPtr create(double seconds) { return FadeTo::create(seconds, 0); }
};

class DelayTime : public Action {
public:
    using Action::Action;
    static ActionPtr create(double seconds) { return std::make_unique<DelayTime>(seconds); }
};

class CallFunc : public Action {
public:
    explicit CallFunc(std::function<void()> fn) : m_fn(std::move(fn)) {}
    static ActionPtr create(std::function<void()> fn) { return std::make_unique<CallFunc>(std::move(fn)); }

protected:
    void update(float t) override;

private:
    std::function<void()> m_fn;
};

// Removes its node from the parent (destroyed at the end of the frame).
class RemoveSelf : public Action {
public:
    static ActionPtr create() { return std::make_unique<RemoveSelf>(); }

protected:
    void update(float t) override;
};

class Sequence : public Action {
public:
    explicit Sequence(std::vector<ActionPtr> actions);
    template <class... A> static ActionPtr create(A&&... actions) {
        std::vector<ActionPtr> v;
        (v.push_back(std::forward<A>(actions)), ...);
        return std::make_unique<Sequence>(std::move(v));
    }
    static ActionPtr fromList(std::vector<ActionPtr> actions) {
        return std::make_unique<Sequence>(std::move(actions));
    }
    void start(Node* target) override;
    int64_t step(int64_t dt) override;
    void stop() override;

private:
    std::vector<ActionPtr> m_actions;
    size_t m_index = 0;
};

// times runs in all; RepeatForever never ends (a zero-length inner action runs once a frame).
class Repeat : public Action {
public:
    Repeat(ActionPtr inner, int times);
    static ActionPtr create(ActionPtr inner, int times) {
        return std::make_unique<Repeat>(std::move(inner), times);
    }
    void start(Node* target) override;
    int64_t step(int64_t dt) override;
    void stop() override;

private:
    ActionPtr m_inner;
    int m_times;
    int m_count = 0;
};

struct RepeatForever {
    static ActionPtr create(ActionPtr inner) { return Repeat::create(std::move(inner), -1); }
};

// Runs the actions of every node on the scheduler's clock. Actions of one node run in the order
// they were started.
class ActionManager {
public:
    Action* add(Node* target, ActionPtr action, int64_t now);
    void removeAllFromTarget(const Node* target);
    void removeByTag(const Node* target, int tag);
    [[nodiscard]] Action* getByTag(const Node* target, int tag) const;
    [[nodiscard]] size_t countForTarget(const Node* target) const;
    [[nodiscard]] size_t runningCount() const;
    // Brings every action up to the clock reading now (microseconds).
    void update(int64_t now);
    void clear();

private:
    struct Entry {
        Node* target = nullptr;
        ActionPtr action;
        int64_t last = 0;
        bool dead = false;
    };
    // Stops every live entry that pred accepts.
    template <class Pred> void stopWhere(Pred pred);
    void compact();
    std::vector<std::unique_ptr<Entry>> m_entries;
    bool m_updating = false;
};

} // namespace engine
