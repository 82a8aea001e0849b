/*
 * Keeps a tree of nodes and turns it into draw commands. A node shares ownership of its children,
 * which point back to it with a raw pointer; children are put into draw order only when someone
 * next reads them. Enter, exit and cleanup hooks run from a node down to its children, while
 * actions, timers and listeners live in the director's services under the node's address until
 * cleanup or destruction drops them. visit carries transform and opacity downwards and calls draw,
 * which the node kinds in the second half override to add rectangles, pictures, text, digits or
 * dots.
 */
#include "Node.h"

#include "Action.h"
#include "Director.h"
#include "Log.h"

#include <algorithm>
#include <cmath>

namespace engine {

namespace {
// One counter for all nodes: a node takes the next value when it is added or its z changes, so
// among equal z the latest comer sorts last.
uint64_t g_arrival = 0;
constexpr float kFullOpacity = 255.0f;
} // namespace

Node::Node() = default;

// The director's services know this node by its raw address, so its entries must go before the
// memory does. Children may outlive it through other owners, hence their parent pointers are
// cleared. No exit hooks run here.
Node::~Node() {
    Director* d = Director::getInstance();
    d->getActionManager().removeAllFromTarget(this);
    d->getScheduler().cancelOwner(this);
    d->getEventDispatcher().removeListenersFor(this);
    for (auto& c : m_children) {
        c->m_parent = nullptr;
    }
}

// Setting the same z again keeps the node's place; a real change puts it after the siblings that
// already have the new z.
void Node::setLocalZOrder(int z) {
    if (z == m_z) {
        return;
    }
    m_z = z;
    m_arrival = ++g_arrival;
    if (m_parent != nullptr) {
        m_parent->m_childrenDirty = true;
    }
}

void Node::addChild(std::shared_ptr<Node> child) {
    if (child) {
        // Read before the move: in a single call the arguments may be evaluated in either order,
        // and child could already be empty.
        int z = child->m_z;
        addChildImpl(std::move(child), z);
    }
}

void Node::addChild(std::shared_ptr<Node> child, int z) {
    addChildImpl(std::move(child), z);
}

void Node::addChild(std::shared_ptr<Node> child, int z, int tag) {
    if (child) {
        child->m_tag = tag;
    }
    addChildImpl(std::move(child), z);
}

void Node::addChild(std::shared_ptr<Node> child, int z, const std::string& name) {
    if (child) {
        child->m_name = name;
    }
    addChildImpl(std::move(child), z);
}

void Node::addChildImpl(std::shared_ptr<Node> child, int z) {
    if (!child || child.get() == this) {
        return;
    }
    if (child->m_parent != nullptr) {
        logPrint("addChild: node '%s' already has a parent", child->m_name.c_str());
        return;
    }
    child->m_z = z;
    child->m_arrival = ++g_arrival;
    child->m_parent = this;
    // Copied, not moved: child is still used below, and this reference keeps it alive should an
    // enter hook remove it.
    m_children.push_back(child);
    m_childrenDirty = true;
    // Under a running parent both hooks follow at once; otherwise the child waits until the
    // parent's own onEnter reaches it.
    if (m_running) {
        child->onEnter();
        child->onEnterTransitionDidFinish();
    }
}

// Orders by z, then by arrival: (z 0, arrival 5), (z -1, arrival 7), (z 0, arrival 6) become
// arrivals 7, 5, 6.
void Node::sortChildren() const {
    if (!m_childrenDirty) {
        return;
    }
    std::stable_sort(m_children.begin(), m_children.end(), [](const auto& a, const auto& b) {
        return a->m_z != b->m_z ? a->m_z < b->m_z : a->m_arrival < b->m_arrival;
    });
    m_childrenDirty = false;
}

// The reference is to the live list, so a caller that may add or remove children while looping
// needs a copy, as forEachChild makes.
const std::vector<std::shared_ptr<Node>>& Node::getChildren() const {
    sortChildren();
    return m_children;
}

// Looks at direct children only; when several share the tag, the first in draw order wins.
Node* Node::getChildByTag(int tag) const {
    for (const auto& c : getChildren()) {
        if (c->m_tag == tag) {
            return c.get();
        }
    }
    return nullptr;
}

Node* Node::getChildByName(const std::string& name) const {
    for (const auto& c : getChildren()) {
        if (c->m_name == name) {
            return c.get();
        }
    }
    return nullptr;
}

// Searches a child's whole subtree before its next sibling, so a deep match under an earlier child
// beats a direct child that sorts later. The node itself is not tested.
Node* Node::findByName(const std::string& name) const {
    for (const auto& c : getChildren()) {
        if (c->m_name == name) {
            return c.get();
        }
        if (Node* n = c->findByName(name)) {
            return n;
        }
    }
    return nullptr;
}

void Node::removeFromParent(bool cleanupNode) {
    if (m_parent != nullptr) {
        m_parent->removeChild(this, cleanupNode);
    }
}

void Node::removeChild(Node* child, bool cleanupNode) {
    auto it =
        std::find_if(m_children.begin(), m_children.end(), [&](const auto& c) { return c.get() == child; });
    if (it == m_children.end()) {
        return;
    }
    // The list may hold the last reference, and the hooks below still need the node alive. They
    // find it already out of the list but with its parent pointer still set.
    std::shared_ptr<Node> keep = *it;
    m_children.erase(it);
    if (keep->m_running) {
        keep->onExitTransitionDidStart();
        keep->onExit();
    }
    if (cleanupNode) {
        keep->cleanup();
    }
    keep->m_parent = nullptr;
    // The reference goes to the director instead of ending here, since the child may be the very
    // object whose method is running, as in removeFromParent.
    Director::getInstance()->releaseLater(std::move(keep));
}

void Node::removeChildByTag(int tag, bool cleanupNode) {
    if (Node* c = getChildByTag(tag)) {
        removeChild(c, cleanupNode);
    }
}

void Node::removeAllChildren(bool cleanupNode) {
    // The list is read afresh each round because exit hooks may change it; children they add
    // meanwhile are removed too.
    while (!m_children.empty()) {
        removeChild(m_children.back().get(), cleanupNode);
    }
}

void Node::reparent(Node* newParent, int z) {
    if (newParent == nullptr || newParent == m_parent) {
        return;
    }
    // Climbs from the new parent to its root: meeting this node on the way means the move would
    // close a loop.
    for (const Node* p = newParent; p != nullptr; p = p->m_parent) {
        if (p == this) {
            logPrint("reparent: node '%s' cannot go under itself", m_name.c_str());
            return;
        }
    }
    // Needs a node owned by a shared_ptr. The extra reference carries it between the two parents,
    // and passing false keeps its actions and timers, though a running node still gets its exit
    // hooks.
    std::shared_ptr<Node> keep = shared_from_this();
    removeFromParent(false);
    newParent->addChild(std::move(keep), z);
}

const Node* Node::root() const {
    const Node* n = this;
    while (n->m_parent != nullptr) {
        n = n->m_parent;
    }
    return n;
}

Affine Node::nodeToParentTransform() const {
    // translate(position) * scale * translate(-anchor in points)
    float ax = m_anchor.x * m_size.width, ay = m_anchor.y * m_size.height;
    // Places the anchor point on the position. With size 100x40, anchor (0.5, 0.5), scale 2 and
    // position (300, 200), the offset is (200, 160), so the local centre (50, 20) lands on (300,
    // 200).
    return {m_scaleX, m_scaleY, m_position.x - ax * m_scaleX, m_position.y - ay * m_scaleY};
}

Affine Node::nodeToWorldTransform() const {
    Affine t = nodeToParentTransform();
    for (const Node* p = m_parent; p != nullptr; p = p->m_parent) {
        t = p->nodeToParentTransform().after(t);
    }
    return t;
}

Rect Node::getWorldBoundingBox() const {
    return nodeToWorldTransform().applyRect({0, 0, m_size.width, m_size.height});
}

bool Node::isWorldPointShown(Vec2 world) const {
    // A clipping node's stencil clips what is below it, not the node itself.
    for (const Node* p = m_parent; p != nullptr; p = p->m_parent) {
        Rect r;
        bool inverted = false;
        // A normal clip hides points outside its rectangle, an inverted one hides points inside,
        // so in both cases the point is hidden when the two flags are equal.
        if (p->clipRect(r, inverted) && r.containsPoint(world) == inverted) {
            return false;
        }
    }
    return true;
}

bool Node::isShownInTree() const {
    for (const Node* p = this; p != nullptr; p = p->m_parent) {
        if (!p->m_visible) {
            return false;
        }
    }
    return true;
}

// False means no clipping, and callers then ignore both arguments. An override that returns true
// must fill them, with the rectangle in world coordinates.
bool Node::clipRect(Rect&, bool&) const {
    return false;
}

// The action manager takes ownership, so the returned pointer is only for looking at the action
// while it is held there.
Action* Node::runAction(std::unique_ptr<Action> action) {
    Director* d = Director::getInstance();
    d->ensureActionsScheduled();
    return d->getActionManager().add(this, std::move(action), d->getScheduler().nowMicros());
}

void Node::stopAllActions() {
    Director::getInstance()->getActionManager().removeAllFromTarget(this);
}

void Node::stopActionByTag(int tag) {
    Director::getInstance()->getActionManager().removeByTag(this, tag);
}

Action* Node::getActionByTag(int tag) const {
    return Director::getInstance()->getActionManager().getByTag(this, tag);
}

size_t Node::getNumberOfRunningActions() const {
    return Director::getInstance()->getActionManager().countForTarget(this);
}

// The node is passed as the timer's owner, which lets cleanup and the destructor cancel it by
// cancelOwner.
Scheduler::TimerId Node::scheduleOnce(std::function<void()> fn, double delay) {
    return Director::getInstance()->getScheduler().scheduleOnce(this, delay, std::move(fn));
}

Scheduler::TimerId Node::schedule(std::function<void()> fn, double interval, int repeats, double delay) {
    return Director::getInstance()->getScheduler().scheduleRepeating(this, interval, std::move(fn), repeats,
                                                                     delay);
}

void Node::scheduleUpdate() {
    Scheduler& s = Director::getInstance()->getScheduler();
    // Allows one update timer per node. The id alone is not enough, because unschedule can cancel
    // that timer without resetting m_updateTimer.
    if (m_updateTimer != Scheduler::kNoTimer && s.isScheduled(m_updateTimer)) {
        return;
    }
    m_updateTimer = s.scheduleUpdate(this, [this](double dt) { update(dt); });
}

void Node::unscheduleUpdate() {
    Director::getInstance()->getScheduler().cancel(m_updateTimer);
    m_updateTimer = Scheduler::kNoTimer;
}

void Node::unschedule(Scheduler::TimerId id) {
    Director::getInstance()->getScheduler().cancel(id);
}

void Node::unscheduleAllCallbacks() {
    Director::getInstance()->getScheduler().cancelOwner(this);
    m_updateTimer = Scheduler::kNoTimer;
}

TouchListener* Node::addTouchListener(std::shared_ptr<TouchListener> listener) {
    // Taken before the move, which leaves listener empty.
    TouchListener* raw = listener.get();
    Director::getInstance()->getEventDispatcher().addTouchListener(this, std::move(listener));
    return raw;
}

KeyListener* Node::addKeyListener(std::shared_ptr<KeyListener> listener) {
    KeyListener* raw = listener.get();
    Director::getInstance()->getEventDispatcher().addKeyListener(this, std::move(listener));
    return raw;
}

template <class F> void Node::forEachChild(F f) {
    // A hook may add or remove children: walk a copy.
    std::vector<std::shared_ptr<Node>> copy = getChildren();
    for (auto& c : copy) {
        // Skips a child that an earlier hook has removed or moved elsewhere; the copy still keeps
        // it alive.
        if (c->m_parent == this) {
            f(*c);
        }
    }
}

void Node::onEnter() {
    // Set before the children are walked: a child added by one of their hooks is not in the copy,
    // and gets its enter hooks from addChildImpl only if this node already counts as running.
    m_running = true;
    forEachChild([](Node& c) { c.onEnter(); });
}

void Node::onEnterTransitionDidFinish() {
    forEachChild([](Node& c) { c.onEnterTransitionDidFinish(); });
}

void Node::onExitTransitionDidStart() {
    forEachChild([](Node& c) { c.onExitTransitionDidStart(); });
}

void Node::onExit() {
    m_running = false;
    forEachChild([](Node& c) { c.onExit(); });
}

// Stops actions and timers in the whole subtree. Touch and key listeners stay registered until the
// destructor.
void Node::cleanup() {
    stopAllActions();
    unscheduleAllCallbacks();
    forEachChild([](Node& c) { c.cleanup(); });
}

void Node::visit(DrawList& out, const Affine& parent, float parentOpacity) {
    if (!m_visible) {
        return;
    }
    const Affine world = parent.after(nodeToParentTransform());
    // Opacities multiply down the tree: 128 under 128 gives about 0.5 * 0.5, a quarter of what the
    // root was given.
    const float opacity = parentOpacity * (static_cast<float>(m_opacity) / kFullOpacity);
    Rect clip;
    bool inverted = false;
    const bool clipped = clipRect(clip, inverted);
    if (clipped) {
        DrawCommand c;
        c.kind = DrawCommand::Kind::PushClip;
        c.dest = clip;
        c.inverted = inverted;
        out.add(std::move(c));
    }
    sortChildren();
    // Without cascading, the node's own opacity affects its own drawing only, and children
    // continue from what the parent passed in.
    const float childOpacity = cascadesOpacity() ? opacity : parentOpacity;
    size_t i = 0;
    // Relies on the sort above: children with negative z are drawn behind the node, and the second
    // loop goes on from the same index with the rest. Both loops walk the live list, so draw must
    // not add or remove children.
    for (; i < m_children.size() && m_children[i]->m_z < 0; ++i) {
        m_children[i]->visit(out, world, childOpacity);
    }
    draw(out, world, opacity);
    for (; i < m_children.size(); ++i) {
        m_children[i]->visit(out, world, childOpacity);
    }
    if (clipped) {
        DrawCommand c;
        c.kind = DrawCommand::Kind::PopClip;
        out.add(std::move(c));
    }
}

void Node::draw(DrawList&, const Affine&, float) {}

Scene::Scene() {
    setContentSize(Director::getInstance()->getVisibleSize());
}

Layer::Layer() {
    setContentSize(Director::getInstance()->getVisibleSize());
}

// The alpha becomes the node's opacity, so draw takes it from the accumulated opacity and not from
// the colour.
LayerColor::LayerColor(Color4B color) {
    setColor({color.r, color.g, color.b});
    setOpacity(color.a);
}

std::shared_ptr<LayerColor> LayerColor::create(Color4B color, float w, float h) {
    auto l = std::make_shared<LayerColor>(color);
    l->setContentSize({w, h});
    return l;
}

void LayerColor::draw(DrawList& out, const Affine& world, float opacity) {
    Size s = getContentSize();
    DrawCommand c;
    c.kind = DrawCommand::Kind::FillRect;
    c.dest = world.applyRect({0, 0, s.width, s.height});
    Color3B col = getColor();
    c.color = {col.r, col.g, col.b, alphaOf(opacity)};
    out.add(std::move(c));
}

std::shared_ptr<ClippingNode> ClippingNode::create(Rect stencil, bool inverted) {
    auto n = std::make_shared<ClippingNode>();
    n->m_stencil = stencil;
    n->m_inverted = inverted;
    return n;
}

// Climbs to the root for its transform and does not use the one visit passes down, so clip and
// drawing agree only when the root is visited with an identity transform.
bool ClippingNode::clipRect(Rect& worldRect, bool& inverted) const {
    worldRect = nodeToWorldTransform().applyRect(m_stencil);
    inverted = m_inverted;
    return true;
}

Sprite::Sprite() {
    setAnchorPoint({0.5f, 0.5f});
}

std::shared_ptr<Sprite> Sprite::create(const std::string& name) {
    auto s = std::make_shared<Sprite>();
    if (!name.empty()) {
        s->setTexture(name);
    }
    return s;
}

// A name that cannot be loaded also drops the previous picture, after which draw adds nothing.
bool Sprite::setTexture(const std::string& name) {
    auto image = TextureCache::getInstance()->addImage(name);
    setImage(image);
    return image != nullptr;
}

void Sprite::setImage(std::shared_ptr<Image> image) {
    m_image = std::move(image);
    setContentSize(sizeOf(m_image.get()));
}

void Sprite::draw(DrawList& out, const Affine& world, float opacity) {
    if (!m_image) {
        return;
    }
    Size s = getContentSize();
    DrawCommand c = pictureCommand(m_image, world.applyRect({0, 0, s.width, s.height}), getColor(), opacity);
    // Two mirrorings cancel out: a flipped sprite under a negative horizontal scale is drawn
    // unflipped.
    c.flipX = m_flipX != (world.sx < 0);
    c.flipY = world.sy < 0;
    out.add(std::move(c));
}

Label::Label() {
    setAnchorPoint({0.5f, 0.5f});
}

std::shared_ptr<Label> Label::create(const std::string& text, const std::string& fontName, float fontSize) {
    auto l = std::make_shared<Label>();
    l->m_fontName = fontName;
    l->m_fontSize = fontSize;
    l->setString(text);
    return l;
}

void Label::setString(const std::string& text) {
    // The same text is rendered again if it has no picture yet, so a label set before a font was
    // available can recover.
    if (text == m_text && (m_image || text.empty())) {
        return;
    }
    m_text = text;
    refresh();
}

void Label::setFontSize(float size) {
    m_fontSize = size;
    refresh();
}

void Label::refresh() {
    // Rounds to whole sizes, halves upwards for positive values: 23.5 renders at 24.
    const int size = static_cast<int>(std::lround(m_fontSize));
    m_image = fonts::renderText(m_text, size);
    m_outline = m_outlineWidth > 0 ? fonts::renderText(m_text, size, m_outlineWidth) : nullptr;
    // Text that could not be rendered still takes up the font size in height, with zero width; an
    // empty label has no size.
    setContentSize(m_image ? sizeOf(m_image.get()) : Size(0, m_text.empty() ? 0 : m_fontSize));
}

void Label::enableOutline(Color3B color, int width) {
    m_outlineColor = color;
    const int clamped = std::clamp(width, 0, fonts::kMaxOutline);
    // Only a new width needs new pictures, as the colour is applied when drawing. A width of 12 is
    // cut to 8.
    if (clamped != m_outlineWidth) {
        m_outlineWidth = clamped;
        refresh();
    }
}

void Label::draw(DrawList& out, const Affine& world, float opacity) {
    if (!m_image) {
        return;
    }
    Size s = getContentSize();
    if (m_outline) {
        // Centred on the text: the outline picture is larger by the outline on every side.
        const Size o = sizeOf(m_outline.get());
        // For text of 100x30 with an outline of 3, the outline picture is 106x36 and starts at
        // (-3, -3). It is added first so that the text covers it.
        const float dx = (o.width - s.width) / 2, dy = (o.height - s.height) / 2;
        out.add(pictureCommand(m_outline, world.applyRect({-dx, -dy, o.width, o.height}), m_outlineColor, opacity));
    }
    out.add(pictureCommand(m_image, world.applyRect({0, 0, s.width, s.height}), getColor(), opacity));
}

DigitStrip::DigitStrip() {
    setAnchorPoint({0.5f, 0.5f});
}

std::shared_ptr<DigitStrip> DigitStrip::create(const std::string& text, const std::string& picture,
                                               int glyphWidth, int glyphHeight, char firstChar) {
    auto d = std::make_shared<DigitStrip>();
    d->m_image = TextureCache::getInstance()->addImage(picture);
    d->m_glyphW = std::max(0, glyphWidth);
    d->m_glyphH = std::max(0, glyphHeight);
    d->m_first = firstChar;
    // Comes after the glyph sizes are set, because the content size is computed from them.
    d->setString(text);
    return d;
}

// Counts bytes, not characters: a character of three UTF-8 bytes takes up three cells.
void DigitStrip::setString(const std::string& text) {
    m_text = text;
    setContentSize(
        {static_cast<float>(m_glyphW) * static_cast<float>(text.size()), static_cast<float>(m_glyphH)});
}

void DigitStrip::draw(DrawList& out, const Affine& world, float opacity) {
    if (!m_image || m_glyphW == 0 || m_glyphH == 0) {
        return;
    }
    const int perRow = m_image->width() / m_glyphW;
    const int rows = m_image->height() / m_glyphH;
    for (size_t i = 0; i < m_text.size(); ++i) {
        // Both sides are read as unsigned so that bytes above 127 do not turn negative. In a strip
        // starting at '0', '7' gives index 7; with four glyphs of 32x32 per row that is column 3,
        // row 1, so the source starts at (96, 32).
        int index = static_cast<unsigned char>(m_text[i]) - static_cast<unsigned char>(m_first);
        if (index < 0 || perRow == 0 || index >= perRow * rows) {
            continue; // a character the strip does not have leaves a gap
        }
        float x = static_cast<float>(i) * static_cast<float>(m_glyphW);
        DrawCommand c = pictureCommand(
            m_image, world.applyRect({x, 0, static_cast<float>(m_glyphW), static_cast<float>(m_glyphH)}),
            getColor(), opacity);
        c.source = {static_cast<float>((index % perRow) * m_glyphW),
                    static_cast<float>((index / perRow) * m_glyphH), static_cast<float>(m_glyphW),
                    static_cast<float>(m_glyphH)};
        out.add(std::move(c));
    }
}

void DrawNode::drawDot(Vec2 center, float radius, Color4F color) {
    m_dots.push_back({center, radius, color.toBytes()});
}

void DrawNode::draw(DrawList& out, const Affine& world, float opacity) {
    for (const Dot& d : m_dots) {
        DrawCommand c;
        c.kind = DrawCommand::Kind::FillCircle;
        c.center = world.apply(d.center);
        // Each axis is scaled separately, so uneven scaling gives an ellipse; the absolute value
        // keeps a mirrored scale from making a negative radius. Radius 10 under (-2, 1) becomes
        // (20, 10).
        c.radius = {std::fabs(d.radius * world.sx), std::fabs(d.radius * world.sy)};
        c.color = d.color;
        // The dot's own alpha scales the node's opacity: a dot with alpha 128 shows at about half
        // of it.
        c.color.a = alphaOf(opacity * static_cast<float>(d.color.a) / kFullOpacity);
        out.add(std::move(c));
    }
}

} // namespace engine
