/*
 * Routes touches and keys to listeners that belong to nodes of a scene tree. For a touch's start
 * or a key press, topmostFirst() numbers the tree in drawing order and lists the eligible
 * listeners from the front backwards. Whoever claims a touch is stored under its id, and moves,
 * ends and cancels go straight to those owners without looking at the tree again. A key press
 * likewise leaves a list of who heard it, which keyReleased() consumes. Callbacks may change the
 * registrations, so dispatch works on copies or on entries already taken out of the maps.
 */
#include "Events.h"

#include "Node.h"

#include <algorithm>
#include <unordered_map>

namespace engine {

namespace {
// Drawing order of the shown nodes of a tree: children below zero, the node, the others.
void numberInDrawOrder(const Node* n, std::unordered_map<const Node*, size_t>& order) {
    // A hidden node ends the walk for its whole subtree, so neither it nor its descendants get a
    // number and topmostFirst() leaves out their listeners.
    if (!n->isVisible()) {
        return;
    }
    // The split relies on the children being sorted by local z order, because the first loop stops
    // at the first one that is not negative. For leaf children at -1, 0 and 2 the numbers are 0
    // for the first child, 1 for the node itself, then 2 and 3.
    const auto& children = n->getChildren();
    size_t i = 0;
    for (; i < children.size() && children[i]->getLocalZOrder() < 0; ++i) {
        numberInDrawOrder(children[i].get(), order);
    }
    order.emplace(n, order.size());
    for (; i < children.size(); ++i) {
        numberInDrawOrder(children[i].get(), order);
    }
}
} // namespace

// A null node or an empty listener is ignored, so the dispatch code can use both without checking.
void EventDispatcher::addTouchListener(Node* node, std::shared_ptr<TouchListener> listener) {
    if (node != nullptr && listener) {
        m_touch.push_back({node, std::move(listener)});
    }
}

void EventDispatcher::addKeyListener(Node* node, std::shared_ptr<KeyListener> listener) {
    if (node != nullptr && listener) {
        m_key.push_back({node, std::move(listener)});
    }
}

// Also takes the listener out of the touches it owns. It gets no cancel callback for them, and a
// touch left without owners simply runs out unheard.
void EventDispatcher::removeTouchListener(const TouchListener* listener) {
    std::erase_if(m_touch, [&](const TouchEntry& e) { return e.listener.get() == listener; });
    for (auto& [id, a] : m_active) {
        std::erase_if(a.owners, [&](const auto& l) { return l.get() == listener; });
    }
}

void EventDispatcher::removeKeyListener(const KeyListener* listener) {
    std::erase_if(m_key, [&](const KeyEntry& e) { return e.listener.get() == listener; });
}

void EventDispatcher::removeListenersFor(const Node* node) {
    // The listeners are collected first because removeTouchListener() erases from m_touch, which
    // would invalidate the loop over it. The pointers are only compared afterwards, not followed.
    std::vector<const TouchListener*> gone;
    for (const auto& e : m_touch) {
        if (e.node == node) {
            gone.push_back(e.listener.get());
        }
    }
    for (const TouchListener* l : gone) {
        removeTouchListener(l);
    }
    // m_keyDown may still name these listeners; keyReleased() skips them because isListening() no
    // longer finds them registered.
    std::erase_if(m_key, [&](const KeyEntry& e) { return e.node == node; });
}

// Returns copies of the entries that may hear an event now, highest drawing number first. A null
// root gives an empty list.
template <class Entry>
std::vector<Entry> EventDispatcher::topmostFirst(Node* root, const std::vector<Entry>& entries) const {
    std::vector<Entry> out;
    if (root == nullptr) {
        return out;
    }
    std::unordered_map<const Node*, size_t> order;
    numberInDrawOrder(root, order);
    std::vector<std::pair<size_t, size_t>> keyed; // (draw order, registration)
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        auto it = order.find(e.node);
        // Membership in the tree is tested first, so an entry whose node is not under root is
        // dropped by its address alone, before the node is asked anything.
        if (it == order.end() || !e.listener->isEnabled() || !e.node->isRunning() ||
            !e.node->isShownInTree()) {
            continue;
        }
        keyed.emplace_back(it->second, i);
    }
    // The stable sort keeps listeners of one node in the order they were registered: draw numbers
    // 5, 2, 5 at registrations 0, 1, 2 come out as registrations 0, 2, 1.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& k : keyed) {
        out.push_back(entries[k.second]);
    }
    return out;
}

bool EventDispatcher::touchBegan(Node* root, int id, Vec2 location) {
    if (m_active.count(id) != 0) {
        finish(id, location, true); // a touch that never ended: the platform lost it
    }
    Active active;
    active.touch.id = id;
    active.touch.location = active.touch.startLocation = active.touch.previousLocation = location;
    // The list is a copy, so a callback may add or remove listeners while the loop runs. One added
    // here waits for the next touch.
    std::vector<TouchEntry> candidates = topmostFirst(root, m_touch);
    for (const TouchEntry& e : candidates) {
        // Only an answer of true from onTouchBegan makes an owner, so a listener without that
        // callback hears nothing of the touch later either.
        if (!e.node->isWorldPointShown(location) || !e.listener->onTouchBegan) {
            continue;
        }
        Event event;
        if (e.listener->onTouchBegan(&active.touch, &event)) {
            active.owners.push_back(e.listener);
            // Swallowing counts only together with a claim: a swallowing listener that answers
            // false lets the touch through to those below. Stopping the event ends the search
            // whether or not the listener claimed.
            if (e.listener->isSwallowTouches()) {
                break;
            }
        }
        if (event.isStopped()) {
            break;
        }
    }
    // Read before the move below empties the owners. An unclaimed touch is not stored, so its
    // later moves and its end find no entry and do nothing.
    bool claimed = !active.owners.empty();
    if (claimed) {
        m_active[id] = std::move(active);
    }
    return claimed;
}

void EventDispatcher::touchMoved(int id, Vec2 location) {
    auto it = m_active.find(id);
    if (it == m_active.end()) {
        return;
    }
    it->second.touch.previousLocation = it->second.touch.location;
    it->second.touch.location = location;
    // Touch and owners are copied because a callback may end this touch or remove a listener,
    // which changes the map entry. The Touch pointer handed out is valid only during the call.
    Touch touch = it->second.touch;
    std::vector<std::shared_ptr<TouchListener>> owners = it->second.owners;
    for (auto& l : owners) {
        if (l->onTouchMoved) {
            Event event;
            l->onTouchMoved(&touch, &event);
        }
    }
}

void EventDispatcher::touchEnded(int id, Vec2 location) {
    finish(id, location, false);
}

void EventDispatcher::touchCancelled(int id) {
    // A cancel brings no position of its own, so the last known one is reported.
    auto it = m_active.find(id);
    if (it != m_active.end()) {
        finish(id, it->second.touch.location, true);
    }
}

void EventDispatcher::cancelAllTouches() {
    // The ids are copied first because each cancel erases its entry from m_active.
    std::vector<int> ids;
    for (const auto& [id, a] : m_active) {
        ids.push_back(id);
    }
    for (int id : ids) {
        touchCancelled(id);
    }
}

void EventDispatcher::finish(int id, Vec2 location, bool cancelled) {
    auto it = m_active.find(id);
    if (it == m_active.end()) {
        return;
    }
    // The entry leaves the map before any callback runs, so a callback that cancels all touches
    // cannot finish this one a second time, and the same id is free to begin again.
    Active active = std::move(it->second);
    m_active.erase(it);
    active.touch.previousLocation = active.touch.location;
    active.touch.location = location;
    for (auto& l : active.owners) {
        Event event;
        auto& fn = cancelled ? l->onTouchCancelled : l->onTouchEnded;
        if (fn) {
            fn(&active.touch, &event);
        }
    }
}

// Asks each tree in turn and stops at the first listener that stops the event, which also keeps
// the trees after it from being asked.
bool EventDispatcher::keyPressed(const std::vector<Node*>& roots, KeyCode key) {
    // A second press without a release (the platform lost it) starts over.
    std::vector<std::weak_ptr<KeyListener>>& heard = m_keyDown[key];
    heard.clear();
    for (Node* root : roots) {
        for (const KeyEntry& e : topmostFirst(root, m_key)) {
            // Noted before the callback, so the listener that stops the press, or one with only
            // onKeyReleased, still gets the release. The weak pointer does not keep a closed
            // screen's listener alive.
            heard.push_back(e.listener);
            Event event;
            if (e.listener->onKeyPressed) {
                e.listener->onKeyPressed(key, &event);
            }
            if (event.isStopped()) {
                return true;
            }
        }
    }
    return false;
}

bool EventDispatcher::keyReleased(KeyCode key) {
    auto it = m_keyDown.find(key);
    if (it == m_keyDown.end()) {
        return false; // its press went to no one, or to a screen that has gone since
    }
    // The list is taken out before the callbacks, so a press of the same key from inside one
    // starts a fresh entry.
    const std::vector<std::weak_ptr<KeyListener>> heard = std::move(it->second);
    m_keyDown.erase(it);
    for (const auto& weak : heard) {
        std::shared_ptr<KeyListener> listener = weak.lock();
        // The press may have closed the screen: the listener can be destroyed, unregistered,
        // disabled or hidden by now, and is then passed over while the rest are still asked.
        if (!listener || !isListening(listener.get())) {
            continue;
        }
        Event event;
        if (listener->onKeyReleased) {
            listener->onKeyReleased(key, &event);
        }
        if (event.isStopped()) {
            return true;
        }
    }
    return false;
}

bool EventDispatcher::isListening(const KeyListener* listener) const {
    for (const KeyEntry& e : m_key) {
        if (e.listener.get() == listener) {
            return e.listener->isEnabled() && e.node->isRunning() && e.node->isShownInTree();
        }
    }
    return false;
}

// Forgets everything without calling anyone, unlike cancelAllTouches(), which tells the owners.
void EventDispatcher::clear() {
    m_touch.clear();
    m_key.clear();
    m_keyDown.clear();
    m_active.clear();
}

} // namespace engine
