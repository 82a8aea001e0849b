// The node tree: every visible thing is a node with a position, anchor, size, scale, opacity,
// z-order and children. A parent owns its children; a removed node is destroyed at the end of
// the frame, so code running on its behalf may remove it. Timers, actions and event listeners
// of a node end with it.
#pragma once
#include "DrawList.h"
#include "Scheduler.h"
#include "Types.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace engine {

class Action;
class TouchListener;
class KeyListener;

class Node : public std::enable_shared_from_this<Node> {
public:
    static constexpr int kNoTag = -1;

    Node();
    virtual ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    static std::shared_ptr<Node> create() { return std::make_shared<Node>(); }

    // Geometry, in the parent's coordinates.
    void setPosition(Vec2 p) { m_position = p; }
    void setPosition(float x, float y) { m_position = {x, y}; }
    void setPositionX(float x) { m_position.x = x; }
    void setPositionY(float y) { m_position.y = y; }
    [[nodiscard]] Vec2 getPosition() const { return m_position; }
    [[nodiscard]] float getPositionX() const { return m_position.x; }
    [[nodiscard]] float getPositionY() const { return m_position.y; }
    void setAnchorPoint(Vec2 a) { m_anchor = a; }
    [[nodiscard]] Vec2 getAnchorPoint() const { return m_anchor; }
    virtual void setContentSize(Size s) { m_size = s; }
    [[nodiscard]] Size getContentSize() const { return m_size; }
    void setScale(float s) { m_scaleX = m_scaleY = s; }
    void setScale(float sx, float sy) { m_scaleX = sx, m_scaleY = sy; }
    void setScaleX(float s) { m_scaleX = s; }
    void setScaleY(float s) { m_scaleY = s; }
    [[nodiscard]] float getScale() const { return m_scaleX; }
    [[nodiscard]] float getScaleX() const { return m_scaleX; }
    [[nodiscard]] float getScaleY() const { return m_scaleY; }

    // Looks. Opacity multiplies down the tree (a colour layer's only dims its fill); colour tints the
    // node's own pictures.
    void setVisible(bool v) { m_visible = v; }
    [[nodiscard]] bool isVisible() const { return m_visible; }
    virtual void setOpacity(uint8_t o) { m_opacity = o; }
    [[nodiscard]] uint8_t getOpacity() const { return m_opacity; }
    virtual void setColor(Color3B c) { m_color = c; }
    [[nodiscard]] Color3B getColor() const { return m_color; }

    void setTag(int tag) { m_tag = tag; }
    [[nodiscard]] int getTag() const { return m_tag; }
    void setName(const std::string& name) { m_name = name; }
    [[nodiscard]] const std::string& getName() const { return m_name; }

    // Drawing order among siblings: lower z first, equal z in order of arrival. Children with
    // a negative z are drawn before their parent.
    void setLocalZOrder(int z);
    [[nodiscard]] int getLocalZOrder() const { return m_z; }

    // The tree.
    void addChild(std::shared_ptr<Node> child);
    void addChild(std::shared_ptr<Node> child, int z);
    void addChild(std::shared_ptr<Node> child, int z, int tag);
    void addChild(std::shared_ptr<Node> child, int z, const std::string& name);
    [[nodiscard]] Node* getParent() const { return m_parent; }
    // In drawing order.
    [[nodiscard]] const std::vector<std::shared_ptr<Node>>& getChildren() const;
    [[nodiscard]] size_t getChildrenCount() const { return m_children.size(); }
    [[nodiscard]] Node* getChildByTag(int tag) const;
    [[nodiscard]] Node* getChildByName(const std::string& name) const;
    // Depth first through the whole subtree (the node itself excluded).
    [[nodiscard]] Node* findByName(const std::string& name) const;
    template <class T> [[nodiscard]] T* findByName(const std::string& name) const {
        return dynamic_cast<T*>(findByName(name));
    }
    // cleanup stops the node's actions and timers; without it the node may be added elsewhere.
    void removeFromParent(bool cleanup = true);
    void removeChild(Node* child, bool cleanup = true);
    void removeChildByTag(int tag, bool cleanup = true);
    void removeAllChildren(bool cleanup = true);
    // Moves the node under another parent, keeping its actions, timers and listeners.
    void reparent(Node* newParent, int z);
    // In the running scene's tree (between entering and leaving).
    [[nodiscard]] bool isRunning() const { return m_running; }
    // The root of the tree the node is in.
    [[nodiscard]] const Node* root() const;

    // Coordinates.
    [[nodiscard]] Affine nodeToParentTransform() const;
    [[nodiscard]] Affine nodeToWorldTransform() const;
    [[nodiscard]] Vec2 convertToNodeSpace(Vec2 world) const {
        return nodeToWorldTransform().inverse().apply(world);
    }
    [[nodiscard]] Vec2 convertToWorldSpace(Vec2 local) const { return nodeToWorldTransform().apply(local); }
    // The node's rectangle in world coordinates.
    [[nodiscard]] Rect getWorldBoundingBox() const;
    // False when a clipping ancestor hides the world point (its inverted hole, or outside it).
    [[nodiscard]] bool isWorldPointShown(Vec2 world) const;
    // The node and every ancestor are visible.
    [[nodiscard]] bool isShownInTree() const;

    // Actions (on the director's action manager). The returned pointer is valid while it runs.
    Action* runAction(std::unique_ptr<Action> action);
    void stopAllActions();
    // Stops every running action with this tag.
    void stopActionByTag(int tag);
    [[nodiscard]] Action* getActionByTag(int tag) const;
    [[nodiscard]] size_t getNumberOfRunningActions() const;

    // Timers (on the director's scheduler), cancelled with the node.
    Scheduler::TimerId scheduleOnce(std::function<void()> fn, double delay);
    Scheduler::TimerId schedule(std::function<void()> fn, double interval, int repeats = -1,
                                double delay = -1);
    // Calls update(dt) every frame.
    void scheduleUpdate();
    void unscheduleUpdate();
    void unschedule(Scheduler::TimerId id);
    void unscheduleAllCallbacks();
    virtual void update(double dt) { (void)dt; }

    // Events, dispatched while the node is in the running scene and shown.
    TouchListener* addTouchListener(std::shared_ptr<TouchListener> listener);
    KeyListener* addKeyListener(std::shared_ptr<KeyListener> listener);

    // Scene entry and exit (also when a pushed scene returns, and around fades).
    virtual void onEnter();
    virtual void onEnterTransitionDidFinish();
    virtual void onExitTransitionDidStart();
    virtual void onExit();
    virtual void cleanup();

    // Emits this node and its subtree.
    void visit(DrawList& out, const Affine& parent, float parentOpacity);
    // A clipping node answers its stencil rectangle in world coordinates.
    [[nodiscard]] virtual bool clipRect(Rect& worldRect, bool& inverted) const;

protected:
    // Emits the node's own drawing; world maps content coordinates to the world.
    virtual void draw(DrawList& out, const Affine& world, float opacity);
    // Whether the node's opacity also applies to its children.
    [[nodiscard]] virtual bool cascadesOpacity() const { return true; }
    void sortChildren() const;

private:
    void addChildImpl(std::shared_ptr<Node> child, int z);
    template <class F> void forEachChild(F f);

    Vec2 m_position;
    Vec2 m_anchor;
    Size m_size;
    float m_scaleX = 1;
    float m_scaleY = 1;
    bool m_visible = true;
    uint8_t m_opacity = 255;
    Color3B m_color;
    int m_tag = kNoTag;
    std::string m_name;
    int m_z = 0;
    uint64_t m_arrival = 0;
    Node* m_parent = nullptr;
    mutable std::vector<std::shared_ptr<Node>> m_children;
    mutable bool m_childrenDirty = false;
    bool m_running = false;
    Scheduler::TimerId m_updateTimer = Scheduler::kNoTimer;
};

// A scene is the root of a tree that the director runs; a layer fills the design area.
class Scene : public Node {
public:
    Scene();
    static std::shared_ptr<Scene> create() { return std::make_shared<Scene>(); }
};

class Layer : public Node {
public:
    Layer();
    static std::shared_ptr<Layer> create() { return std::make_shared<Layer>(); }
};

// A layer filled with one colour; its opacity is the colour's alpha and dims only the fill, so a
// dialog on a translucent backdrop stays opaque.
class LayerColor : public Layer {
public:
    explicit LayerColor(Color4B color = {0, 0, 0, 0});
    static std::shared_ptr<LayerColor> create(Color4B color) { return std::make_shared<LayerColor>(color); }
    static std::shared_ptr<LayerColor> create(Color4B color, float w, float h);

protected:
    void draw(DrawList& out, const Affine& world, float opacity) override;
    [[nodiscard]] bool cascadesOpacity() const override { return false; }
};

// Draws its children only inside a rectangle of its own coordinates, or, inverted, everywhere
// but there. Touches follow the same rule: a listener below it is not offered a touch its
// clipping hides.
class ClippingNode : public Node {
public:
    static std::shared_ptr<ClippingNode> create(Rect stencil, bool inverted = false);
    void setStencilRect(Rect r) { m_stencil = r; }
    void setInverted(bool inverted) { m_inverted = inverted; }
    bool clipRect(Rect& worldRect, bool& inverted) const override;

private:
    Rect m_stencil;
    bool m_inverted = false;
};

// A picture found through the search paths; its content size is the picture's size.
class Sprite : public Node {
public:
    Sprite();
    // A missing picture gives an empty sprite of size 0 (and a log line), never a null.
    static std::shared_ptr<Sprite> create(const std::string& name = "");
    bool setTexture(const std::string& name);
    void setImage(std::shared_ptr<Image> image);
    [[nodiscard]] const std::shared_ptr<Image>& getImage() const { return m_image; }
    void setFlippedX(bool f) { m_flipX = f; }

protected:
    void draw(DrawList& out, const Affine& world, float opacity) override;

private:
    std::shared_ptr<Image> m_image;
    bool m_flipX = false;
};

// UTF-8 text in the system font (Chinese included); its content size is the text's size.
class Label : public Node {
public:
    Label();
    static std::shared_ptr<Label> create(const std::string& text, const std::string& fontName,
                                         float fontSize);
    virtual void setString(const std::string& text);
    [[nodiscard]] const std::string& getString() const { return m_text; }
    void setFontSize(float size);
    [[nodiscard]] float getFontSize() const { return m_fontSize; }
    void setFontName(const std::string& name) { m_fontName = name; }
    // An outline of `width` pixels in `color` around the glyphs (0: none); the label's size stays
    // that of its text, the outline reaching past its edges.
    void enableOutline(Color3B color, int width);
    [[nodiscard]] int getOutlineWidth() const { return m_outlineWidth; }

protected:
    void draw(DrawList& out, const Affine& world, float opacity) override;

private:
    void refresh();
    std::string m_text;
    std::string m_fontName;
    float m_fontSize = 24;
    std::shared_ptr<Image> m_image;
    std::shared_ptr<Image> m_outline;
    Color3B m_outlineColor{0, 0, 0};
    int m_outlineWidth = 0;
};

// Characters drawn from a strip of equal glyphs in one picture, starting at firstChar.
class DigitStrip : public Node {
public:
    DigitStrip();
    static std::shared_ptr<DigitStrip> create(const std::string& text, const std::string& picture,
                                              int glyphWidth, int glyphHeight, char firstChar);
    void setString(const std::string& text);
    [[nodiscard]] const std::string& getString() const { return m_text; }

protected:
    void draw(DrawList& out, const Affine& world, float opacity) override;

private:
    std::string m_text;
    std::shared_ptr<Image> m_image;
    int m_glyphW = 0;
    int m_glyphH = 0;
    char m_first = '0';
};

// Solid dots (filled circles) in the node's coordinates.
class DrawNode : public Node {
public:
    static std::shared_ptr<DrawNode> create() { return std::make_shared<DrawNode>(); }
    void drawDot(Vec2 center, float radius, Color4F color);
    void clear() { m_dots.clear(); }

protected:
    void draw(DrawList& out, const Affine& world, float opacity) override;

private:
    struct Dot {
        Vec2 center;
        float radius;
        Color4B color;
    };
    std::vector<Dot> m_dots;
};

} // namespace engine
