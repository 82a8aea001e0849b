/*
 * Turns tile reports into sprites, pops and flying labels. A map from tile uid to sprite ties the
 * board's tiles to what is drawn; its pointers do not own, since the clipping node holds the
 * sprites as children. A tile that will burst later moves from that map to a waiting list keyed by
 * cell, where lookups by uid no longer find it. Pops and labels hang on the zone itself and remove
 * themselves when their actions end. build() must run before any report arrives, because the
 * reports add to the nodes it makes.
 */
#include "BoardSprites.h"

#include "Action.h"
#include "Director.h"
#include "Events.h"
#include "PUB_Func.h"
#include "StarBoard.h"
#include "StarSprite.h"

#include <algorithm>
#include <array>
#include <cmath>

using namespace engine;

namespace {
constexpr const char* kPopPicture = "img_removestar.png";
constexpr const char* kBlastPicture = "img_baozha.png";
constexpr const char* kLabelFont = "Arial";
constexpr int kScaleTag = 10; // a tile's scale changes; a new one replaces the running one
constexpr Vec2 kBonusLabelAt{360, 640};

// The tile colour of a colour index, white for an index the table does not have.
Color3B tileColour(int colour) {
    if (colour < 0 || colour >= kColorCount) {
        return {255, 255, 255};
    }
    const StarColorInfo& info = kStarColors[colour];
    return {info.r, info.g, info.b};
}
} // namespace

BoardSprites::BoardSprites(const BoardGeometry& geometry, ScoreAnchor scoreAnchor,
                           std::function<void()> pointsLanded)
    : m_geometry(geometry), m_scoreAnchor(std::move(scoreAnchor)), m_pointsLanded(std::move(pointsLanded)) {}

void BoardSprites::build(Node* root, std::function<void(Vec2)> overlayTouchEnded) {
    m_zone = Layer::create();
    m_zone->setName("game_zone");
    m_zone->setPosition(0, 0);
    root->addChild(m_zone, kGameZoneZOrder);

    // Everything but the board and a thin rim is dimmed; the container catches every touch.
    const float side = m_geometry.cell() * 10 + 2 * kOverlayRim;
    // The inverted clip draws the dimming only outside this square. With left 0 and bottom 140 a
    // cell is 72, so the hole starts at (-5, 135) and is 730 wide and high.
    auto clip = ClippingNode::create(
        {m_geometry.left - kOverlayRim, m_geometry.bottom - kOverlayRim, side, side}, true);
    const Size win = Director::getInstance()->getWinSize();
    clip->addChild(LayerColor::create({0, 0, 0, kOverlayOpacity}, win.width, win.height));
    m_overlay = Node::create();
    m_overlay->setName("item_overlay");
    m_overlay->addChild(clip);
    m_overlay->setVisible(false);
    auto catcher = TouchListener::create();
    catcher->setSwallowTouches(true);
    // Returning true claims the touch, which is what lets the matching end event reach the handler
    // below.
    catcher->onTouchBegan = [](Touch*, Event*) { return true; };
    catcher->onTouchEnded = [ended = std::move(overlayTouchEnded)](Touch* t, Event*) { ended(t->getLocation()); };
    m_overlay->addTouchListener(catcher);
    m_zone->addChild(m_overlay, kOverlayZOrder);

    // Added after the overlay at the tiles' z-order, so the tiles are drawn where they always were.
    const float clipTop = m_geometry.bottom + m_geometry.cell() * 10 + kTileClipAboveBoard;
    // With bottom 140 and 72-unit cells the clip ends at 140 + 720 + 40 = 900, across the whole
    // window width.
    m_tiles = ClippingNode::create({0, 0, win.width, clipTop});
    m_tiles->setName("board_tiles");
    m_zone->addChild(m_tiles, kTileZOrder);
}

StarSprite* BoardSprites::spriteOf(int uid) const {
    auto it = m_sprites.find(uid);
    return it != m_sprites.end() ? it->second : nullptr;
}

// Tests where each sprite is drawn now, but answers with the cell the board gives its tile. A tile
// touched in mid-fall therefore yields its board cell, not the cell under the finger. Empty cells
// and tiles without a sprite are skipped.
int BoardSprites::cellAtTouch(Vec2 world, const StarBoard& board) const {
    const Vec2 p = m_zone->convertToNodeSpace(world);
    for (int cell = 0; cell < kBoardCells; ++cell) {
        const StarTile* tile = board.getStarByIndex(cell);
        const StarSprite* sprite = tile != nullptr ? spriteOf(tile->getUid()) : nullptr;
        if (sprite != nullptr && m_geometry.squareAround(sprite->getPosition()).containsPoint(p)) {
            return cell;
        }
    }
    return -1;
}

// Cells with no sprite over them stay -1. Sprites waiting for a burst are not counted, as they
// have left m_sprites.
std::string BoardSprites::drawnBoard() const {
    std::array<int, kBoardCells> cells;
    cells.fill(-1);
    const float cell = m_geometry.cell();
    for (const auto& [uid, sprite] : m_sprites) {
        const Vec2 p = sprite->getPosition();
        // Floor rather than a plain cast: 10 units left of the board gives -0.14, which a cast
        // would turn into column 0 while floor gives -1, outside the board. With left 0, bottom
        // 140 and 72-unit cells, a sprite at (180, 248) falls in column 2, row 1.
        const int column = static_cast<int>(std::floor((p.x - m_geometry.left) / cell));
        const int row = static_cast<int>(std::floor((p.y - m_geometry.bottom) / cell));
        if (column >= 0 && column < kBoardColumns && row >= 0 && row < kBoardRows) {
            cells[column * kBoardRows + row] = sprite->getMyID();
        }
    }
    std::string out;
    for (int i = 0; i < kBoardCells; ++i) {
        out += (i > 0 ? "," : "") + std::to_string(cells[i]);
    }
    return out;
}

// Takes the sprite off its parent and out of the map together, so spriteOf cannot hand out a
// pointer the parent has let go. An unknown uid does nothing.
void BoardSprites::removeSprite(int uid) {
    auto it = m_sprites.find(uid);
    if (it == m_sprites.end()) {
        return;
    }
    it->second->removeFromParent();
    m_sprites.erase(it);
}

// Needed for sprites whose burst never comes: they are out of m_sprites, so removeSprite cannot
// reach them.
void BoardSprites::dropLeaving() {
    for (auto& [cell, sprite] : m_leaving) {
        sprite->removeFromParent();
    }
    m_leaving.clear();
}

// The picture is a child of the zone, not of the clipped tile node, so the tile clip line does not
// cut it.
void BoardSprites::addPopPicture(Vec2 at, const char* picture, float scale, double seconds, float startScale,
                                 Color3B tint) {
    auto pop = Sprite::create(picture);
    pop->setColor(tint);
    pop->setAnchorPoint({0.5f, 0.5f});
    pop->setPosition(at);
    pop->setScale(startScale);
    pop->runAction(Sequence::create(ScaleTo::create(seconds, scale), RemoveSelf::create()));
    m_zone->addChild(pop, kPopZOrder);
}

// Without a score display the target is the top middle of the design area. Otherwise it lies at
// the display's x plus its width, kPointsDrop below its y; the points label's last upward move
// makes up that drop.
Vec2 BoardSprites::scoreTarget() const {
    const auto anchor = m_scoreAnchor ? m_scoreAnchor() : std::nullopt;
    if (!anchor) {
        return {kGameWinWidth / 2, Director::kDesignHeight};
    }
    const Vec2 p = m_zone->convertToNodeSpace(anchor->first);
    return {p.x + anchor->second, p.y - kPointsDrop};
}

void BoardSprites::tileCreated(const StarTile& tile) {
    // A uid that is already drawn loses its old sprite first; overwriting the map entry alone
    // would leave that sprite on screen with nothing pointing to it.
    removeSprite(tile.getUid());
    auto sprite = StarSprite::addStar(tile.getMyCol(), tile.getMyRow(), tile.getMyID(), m_geometry);
    m_sprites[tile.getUid()] = sprite.get();
    m_tiles->addChild(sprite, kTileZOrder);
}

void BoardSprites::tileSelected(const StarTile& tile) {
    if (StarSprite* sprite = spriteOf(tile.getUid())) {
        sprite->stopActionByTag(kScaleTag);
        // The goal is the sprite's own scale times 1.08, not its current scale, so repeated
        // selections do not add up.
        auto grow = ScaleTo::create(kSelectSeconds, sprite->getMyScale() * kSelectScale);
        grow->setTag(kScaleTag);
        sprite->runAction(std::move(grow));
    }
}

void BoardSprites::tileRemoved(const StarTile& tile, int points, bool single) {
    removeSprite(tile.getUid());
    // The effects start from the tile's board cell, so they appear even when no sprite was found
    // for the uid.
    const Vec2 at = m_geometry.cellCenter(tile.getMyCol(), tile.getMyRow());
    if (single) {
        addPopPicture(at, kBlastPicture, kBlastScale, kBlastSeconds, kPopStartScale);
    } else {
        addPopPicture(at, kPopPicture, kPopScale, kPopSeconds, kPopStartScale, tileColour(tile.getMyID()));
    }

    auto label = Label::create(PUB_strformat("%d", points), kLabelFont, kPointsFontSize);
    label->setColor({255, 255, 255});
    label->enableOutline(kPointsOutlineColor, kPointsOutline);
    // Anchored at its right edge, so numbers of different lengths end at the same x.
    label->setAnchorPoint({1.0f, 0.5f});
    label->setPosition(at);
    const Vec2 target = scoreTarget();
    // The climb is measured from where the first drop leaves the label, not from the cell centre.
    const float climb = std::fabs(target.y - (at.y - kPointsDrop));
    const double climbSeconds = kPointsClimbSecondsPer40 * climb / kPointsDrop;
    // Pads short flights so that climb and rest last at least 0.1 s together. A climb of 120 units
    // takes 0.06 s and rests 0.04 s; one of 1000 takes 0.5 s and does not rest.
    const double rest = std::max(0.0, kPointsRestSeconds - climbSeconds);
    // The landing callback runs after the rest and just before the label goes. It captures this
    // object, which must therefore outlive the labels in flight.
    label->runAction(Sequence::create(
        MoveBy::create(kPointsDropSeconds, {0, -kPointsDrop}), MoveTo::create(climbSeconds, target),
        MoveBy::create(kPointsRiseSeconds, {0, kPointsDrop}), DelayTime::create(rest), CallFunc::create([this] {
            if (m_pointsLanded) {
                m_pointsLanded();
            }
        }),
        RemoveSelf::create()));
    m_zone->addChild(label, kPointsZOrder);
}

void BoardSprites::tileMoved(const StarTile& tile, TileMove how) {
    StarSprite* sprite = spriteOf(tile.getUid());
    if (sprite == nullptr) {
        return;
    }
    // The new cell is stored before the animation starts, because runFall and runCombine are
    // passed only the geometry.
    sprite->setMyCol(tile.getMyCol());
    sprite->setMyRow(tile.getMyRow());
    if (how == TileMove::Fall) {
        sprite->runFall(m_geometry);
    } else {
        sprite->runCombine(m_geometry);
    }
}

void BoardSprites::tileRecoloured(const StarTile& tile, bool pop) {
    StarSprite* sprite = spriteOf(tile.getUid());
    if (sprite == nullptr) {
        return;
    }
    // Ends a select or choose scaling still under way, so it does not go on resizing the sprite
    // during the colour change.
    sprite->stopActionByTag(kScaleTag);
    if (pop) {
        sprite->runChangeColorAction(tile.getMyID());
    } else {
        sprite->changeColor(tile.getMyID());
    }
}

void BoardSprites::tileCleared(const StarTile& tile, bool burstFollows) {
    auto it = m_sprites.find(tile.getUid());
    if (it == m_sprites.end()) {
        return;
    }
    if (burstFollows) {
        // Keyed by cell because burst() is told a column and row, not a uid. The sprite stays a
        // child of the tile node and so stays drawn.
        m_leaving.emplace_back(tile.getMyCol() * kBoardRows + tile.getMyRow(), it->second);
        m_sprites.erase(it);
        return;
    }
    removeSprite(tile.getUid());
}

void BoardSprites::tileChosen(const StarTile& tile, bool chosen) {
    if (StarSprite* sprite = spriteOf(tile.getUid())) {
        sprite->stopActionByTag(kScaleTag);
        // Undoing a choice scales back to the sprite's own scale. The tag is shared with
        // tileSelected, so whichever comes last wins.
        auto scale = ScaleTo::create(kChosenSeconds, sprite->getMyScale() * (chosen ? kChosenScale : 1.0f));
        scale->setTag(kScaleTag);
        sprite->runAction(std::move(scale));
    }
}

// The burst picture is shown even if no sprite waits in the cell. It grows from nothing to 1.4 in
// 0.2 s.
void BoardSprites::burst(int column, int row, int colour) {
    const int cell = column * kBoardRows + row;
    for (auto it = m_leaving.begin(); it != m_leaving.end(); ++it) {
        if (it->first == cell) {
            it->second->removeFromParent();
            m_leaving.erase(it);
            // The erase invalidates the iterator, so the loop must stop here; one burst releases
            // one sprite.
            break;
        }
    }
    addPopPicture(m_geometry.cellCenter(column, row), kPopPicture, kBurstScale, kBurstSeconds, 0, tileColour(colour));
}

void BoardSprites::bonusLabel(const std::string& text, double wait, double flightSeconds) {
    auto label = Label::create(text, kLabelFont, kPointsFontSize);
    label->setColor({255, 255, 255});
    label->enableOutline(kPointsOutlineColor, kPointsOutline);
    label->setAnchorPoint({0.5f, 0.5f});
    label->setPosition(m_zone->convertToNodeSpace(kBonusLabelAt));
    // The target is worked out now, before the wait, so a score display that moves meanwhile is
    // not followed. Unlike the points labels, this one does not call m_pointsLanded.
    label->runAction(Sequence::create(DelayTime::create(wait), MoveTo::create(flightSeconds, scoreTarget()),
                                      RemoveSelf::create()));
    m_zone->addChild(label, kPointsZOrder);
}

void BoardSprites::showOverlay(bool shown) {
    m_overlay->setVisible(shown);
}
