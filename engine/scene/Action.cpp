/*
 * Changes node properties over time by feeding each running action the microseconds since its last
 * step. ActionManager::update works out that span per entry and calls step, which turns elapsed
 * time into a fraction and passes it to the concrete action's update. A finished step returns its
 * unused time, which Sequence and Repeat give to the next child within the same frame. A call
 * function may stop actions in mid-step, so entries are then only marked dead and are freed after
 * the pass.
 */
#include "Action.h"

#include "Director.h"
#include "Node.h"
#include "Scheduler.h"

#include <algorithm>
#include <cmath>

namespace engine {

Action::Action(double seconds) : m_duration(std::max<int64_t>(0, Scheduler::toMicros(seconds))) {}

void Action::start(Node* target) {
    m_target = target;
    m_elapsed = 0;
    m_done = false;
}

int64_t Action::step(int64_t dt) {
    if (m_done || m_stopped) {
        // A finished action passes the whole span on, while a stopped one answers kRunning so that
        // no container moves past it.
        return m_done ? dt : kRunning;
    }
    m_elapsed += std::max<int64_t>(0, dt);
    if (m_elapsed >= m_duration) {
        // It ended rest microseconds before the clock's reading: a call function that starts the
        // next move or a timer starts it from then, not from the end of the frame.
        const int64_t rest = m_elapsed - m_duration;
        Scheduler& clock = Director::getInstance()->getScheduler();
        // With a duration of 360000, 352000 elapsed and a dt of 16000, rest is 8000 and the clock
        // reads 8000 microseconds earlier during this last update.
        clock.runAsOf(clock.nowMicros() - rest, [this] { update(1.0f); });
        m_done = true;
        return rest;
    }
    update(static_cast<float>(static_cast<double>(m_elapsed) / static_cast<double>(m_duration)));
    return kRunning;
}

void MoveTo::start(Node* target) {
    Action::start(target);
    m_from = target->getPosition();
}

void MoveTo::update(float t) {
    // The end uses m_to itself, so interpolation rounding never leaves the node slightly off its
    // goal.
    m_target->setPosition(t >= 1.0f ? m_to : m_from + (m_to - m_from) * t);
}

void MoveBy::start(Node* target) {
    MoveTo::start(target);
    // Needs m_from, so it follows MoveTo::start. Each restart aims from the current position,
    // which makes a repeated MoveBy travel on.
    m_to = m_from + m_delta;
}

void ScaleTo::start(Node* target) {
    Action::start(target);
    m_fromX = target->getScaleX();
    m_fromY = target->getScaleY();
}

void ScaleTo::update(float t) {
    if (t >= 1.0f) {
        m_target->setScale(m_toX, m_toY);
    } else {
        m_target->setScale(m_fromX + (m_toX - m_fromX) * t, m_fromY + (m_toY - m_fromY) * t);
    }
}

void FadeTo::start(Node* target) {
    Action::start(target);
    m_from = target->getOpacity();
}

void FadeTo::update(float t) {
    float v = static_cast<float>(m_from) + (static_cast<float>(m_to) - static_cast<float>(m_from)) * t;
    // Fading from 255 to 0 at t 0.25 gives 191.25, set as 191.
    m_target->setOpacity(t >= 1.0f ? m_to : static_cast<uint8_t>(std::lround(v)));
}

void CallFunc::update(float t) {
    if (t >= 1.0f && m_fn) {
        m_fn();
    }
}

void RemoveSelf::update(float t) {
    if (t >= 1.0f) {
        m_target->removeFromParent();
    }
}

Sequence::Sequence(std::vector<ActionPtr> actions) : m_actions(std::move(actions)) {
    // Null actions are dropped here, so the loops below can dereference each element.
    m_actions.erase(std::remove(m_actions.begin(), m_actions.end(), nullptr), m_actions.end());
    for (const auto& a : m_actions) {
        m_duration += a->durationMicros();
    }
}

void Sequence::start(Node* target) {
    Action::start(target);
    m_index = 0;
    if (!m_actions.empty()) {
        m_actions[0]->start(target);
    }
}

int64_t Sequence::step(int64_t dt) {
    if (m_stopped) {
        return kRunning;
    }
    if (m_index >= m_actions.size()) {
        m_done = true;
        return dt;
    }
    int64_t left = dt;
    for (;;) {
        int64_t rest = m_actions[m_index]->step(left);
        // The child may have run a call function that stopped this sequence; the next action must
        // then not start.
        if (m_stopped || rest == kRunning) {
            return kRunning;
        }
        if (++m_index == m_actions.size()) {
            m_done = true;
            return rest;
        }
        m_actions[m_index]->start(m_target);
        left = rest;
    }
}

void Sequence::stop() {
    Action::stop();
    for (auto& a : m_actions) {
        a->stop();
    }
}

Repeat::Repeat(ActionPtr inner, int times) : m_inner(std::move(inner)), m_times(times) {
    if (m_inner && times > 0) {
        m_duration = m_inner->durationMicros() * times;
    }
}

void Repeat::start(Node* target) {
    Action::start(target);
    m_count = 0;
    if (m_inner) {
        m_inner->start(target);
    }
}

int64_t Repeat::step(int64_t dt) {
    if (m_stopped) {
        return kRunning;
    }
    if (!m_inner || m_times == 0) {
        m_done = true;
        return dt;
    }
    int64_t left = dt;
    // One long frame can cover several runs: an inner action of 100000 and a dt of 250000 finish
    // two runs and leave 50000 spent in the third.
    for (;;) {
        int64_t rest = m_inner->step(left);
        if (m_stopped || rest == kRunning) {
            return kRunning;
        }
        ++m_count;
        if (m_times > 0 && m_count >= m_times) {
            m_done = true;
            return rest;
        }
        m_inner->start(m_target);
        // An instant inner action returns all of left each time, so without this exit the loop
        // would never end.
        if (m_inner->durationMicros() == 0 && m_times < 0) {
            return kRunning; // an endless run of instant actions: once per frame
        }
        left = rest;
    }
}

void Repeat::stop() {
    Action::stop();
    if (m_inner) {
        m_inner->stop();
    }
}

Action* ActionManager::add(Node* target, ActionPtr action, int64_t now) {
    if (!action || target == nullptr) {
        return nullptr;
    }
    auto entry = std::make_unique<Entry>();
    entry->target = target;
    // The first step counts from this reading, whichever frame it falls in.
    entry->last = now;
    action->start(target);
    entry->action = std::move(action);
    // The manager keeps ownership; the returned pointer is good only until the entry is freed.
    Action* raw = entry->action.get();
    m_entries.push_back(std::move(entry));
    return raw;
}

template <class Pred> void ActionManager::stopWhere(Pred pred) {
    for (auto& e : m_entries) {
        if (!e->dead && pred(*e)) {
            e->dead = true;
            // Marking the entry is not enough when its own step is on the call stack: stop() is
            // what makes a Sequence or Repeat break out of its loop.
            e->action->stop();
        }
    }
    compact();
}

void ActionManager::removeAllFromTarget(const Node* target) {
    stopWhere([&](const Entry& e) { return e.target == target; });
}

void ActionManager::removeByTag(const Node* target, int tag) {
    stopWhere([&](const Entry& e) { return e.target == target && e.action->getTag() == tag; });
}

Action* ActionManager::getByTag(const Node* target, int tag) const {
    for (const auto& e : m_entries) {
        if (e->target == target && !e->dead && e->action->getTag() == tag) {
            return e->action.get();
        }
    }
    return nullptr;
}

size_t ActionManager::countForTarget(const Node* target) const {
    return static_cast<size_t>(std::count_if(m_entries.begin(), m_entries.end(),
                                             [&](const auto& e) { return e->target == target && !e->dead; }));
}

size_t ActionManager::runningCount() const {
    return static_cast<size_t>(
        std::count_if(m_entries.begin(), m_entries.end(), [](const auto& e) { return !e->dead; }));
}

void ActionManager::update(int64_t now) {
    m_updating = true;
    const size_t n = m_entries.size(); // actions started from inside begin with the next frame
    for (size_t i = 0; i < n; ++i) {
        // Entries are held by pointer, so e stays valid when a callback adds an action and the
        // vector reallocates.
        Entry* e = m_entries[i].get();
        if (e->dead) {
            continue;
        }
        int64_t dt = now - e->last;
        e->last = now;
        int64_t rest = e->action->step(dt);
        if (rest != Action::kRunning && !e->dead) {
            e->dead = true;
        }
    }
    m_updating = false;
    compact();
}

void ActionManager::compact() {
    if (m_updating) {
        return; // entries may be running; freed when the update is over
    }
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(), [](const auto& e) { return e->dead; }),
                    m_entries.end());
}

void ActionManager::clear() {
    stopWhere([](const Entry&) { return true; });
}

} // namespace engine
