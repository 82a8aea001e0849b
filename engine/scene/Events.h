// Input events: one-by-one touch listeners (the topmost node is asked first; the listener whose
// began answers true owns the touch until it ends; a swallowing owner hides it from everything
// below) and key listeners. Listeners belong to a node and hear events only while that node is
// in the running scene and shown. A key's press is offered topmost first until a listener stops
// it; its release goes only to the listeners that heard that press, so one press of Back is one
// Back even when the press changes the screen or closes an overlay.
#pragma once
#include "Types.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace engine {

class Node;

struct Touch {
    int id = 0;
    Vec2 location;      // design units, world coordinates
    Vec2 startLocation; // where it began
    Vec2 previousLocation;
    [[nodiscard]] Vec2 getLocation() const { return location; }
};

class Event {
public:
    void stopPropagation() { m_stopped = true; }
    [[nodiscard]] bool isStopped() const { return m_stopped; }

private:
    bool m_stopped = false;
};

// The Back key of a phone is reported as Escape.
enum class KeyCode { Unknown, Escape, Backspace, Enter, Space, Left, Right, Up, Down, Tab, Other };

class TouchListener {
public:
    static std::shared_ptr<TouchListener> create() { return std::make_shared<TouchListener>(); }
    std::function<bool(Touch*, Event*)> onTouchBegan;
    std::function<void(Touch*, Event*)> onTouchMoved;
    std::function<void(Touch*, Event*)> onTouchEnded;
    std::function<void(Touch*, Event*)> onTouchCancelled;
    void setSwallowTouches(bool s) { m_swallow = s; }
    [[nodiscard]] bool isSwallowTouches() const { return m_swallow; }
    void setEnabled(bool e) { m_enabled = e; }
    [[nodiscard]] bool isEnabled() const { return m_enabled; }

private:
    bool m_swallow = false;
    bool m_enabled = true;
};

class KeyListener {
public:
    static std::shared_ptr<KeyListener> create() { return std::make_shared<KeyListener>(); }
    std::function<void(KeyCode, Event*)> onKeyPressed;
    std::function<void(KeyCode, Event*)> onKeyReleased;
    void setEnabled(bool e) { m_enabled = e; }
    [[nodiscard]] bool isEnabled() const { return m_enabled; }

private:
    bool m_enabled = true;
};

class EventDispatcher {
public:
    void addTouchListener(Node* node, std::shared_ptr<TouchListener> listener);
    void addKeyListener(Node* node, std::shared_ptr<KeyListener> listener);
    void removeTouchListener(const TouchListener* listener);
    void removeKeyListener(const KeyListener* listener);
    // Every listener of the node (called when the node goes away).
    void removeListenersFor(const Node* node);
    [[nodiscard]] size_t touchListenerCount() const { return m_touch.size(); }

    // Touches in design units on the tree under root; answers whether a listener claimed it.
    bool touchBegan(Node* root, int id, Vec2 location);
    void touchMoved(int id, Vec2 location);
    void touchEnded(int id, Vec2 location);
    void touchCancelled(int id);
    // Cancels every touch in progress (a scene change).
    void cancelAllTouches();
    // Both answer whether a listener stopped the key. The press is offered to the trees in the
    // given order (topmost tree first); no tree means the press was taken before any listener
    // (text editing) and its release goes nowhere. The release reaches the listeners that heard
    // the press and still listen, in the same order, up to the one that stopped it.
    bool keyPressed(const std::vector<Node*>& roots, KeyCode key);
    bool keyPressed(Node* root, KeyCode key) { return keyPressed(std::vector<Node*>{root}, key); }
    bool keyReleased(KeyCode key);
    void clear();

private:
    struct TouchEntry {
        Node* node;
        std::shared_ptr<TouchListener> listener;
    };
    struct KeyEntry {
        Node* node;
        std::shared_ptr<KeyListener> listener;
    };
    struct Active {
        Touch touch;
        std::vector<std::shared_ptr<TouchListener>> owners;
    };
    using KeyHandler = std::function<void(KeyCode, Event*)>;
    void finish(int id, Vec2 location, bool cancelled);
    // Whether the listener is registered and its node is running and shown.
    [[nodiscard]] bool isListening(const KeyListener* listener) const;
    template <class Entry>
    std::vector<Entry> topmostFirst(Node* root, const std::vector<Entry>& entries) const;

    std::vector<TouchEntry> m_touch;
    std::vector<KeyEntry> m_key;
    // Per key that is down: the listeners its press was offered to, in order.
    std::map<KeyCode, std::vector<std::weak_ptr<KeyListener>>> m_keyDown;
    std::map<int, Active> m_active;
};

} // namespace engine
