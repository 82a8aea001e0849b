/*
 * Shows one board tile and animates it into its cell. Creation sets the colour, row and column,
 * fits the picture to the tile size and sends it in from above. Falls and combines aim at the
 * stored row and column, so the new cell must be set before either is started. Moves replace one
 * another through a shared tag, while the recolouring pop carries no such tag and can run beside
 * them.
 */
#include "StarSprite.h"

#include "Action.h"
#include "GameSet.h"
#include "PUB_Func.h"
#include "StarBoard.h"

using namespace engine;

StarSprite::StarSprite() {
    setAnchorPoint({0.5f, 0.5f});
}

std::shared_ptr<StarSprite> StarSprite::create() {
    return std::make_shared<StarSprite>();
}

void StarSprite::loadColour(int colour) {
    // An index outside the table, such as -1 or kColorCount, loads colour 0.
    if (colour < 0 || colour >= kColorCount) {
        colour = 0;
    }
    const StarColorInfo& info = kStarColors[colour];
    setMyID(colour);
    setMyPic(info.picture);
    setMyColor(info.colorName);
    setTexture(getMyPic());
}

std::shared_ptr<StarSprite> StarSprite::create(int column, int row, int colour) {
    auto star = create();
    const int known = colour >= 0 && colour < kColorCount ? colour : 0;
    const StarColorInfo& info = kStarColors[known];
    star->setMyColorValues({info.r, info.g, info.b});
    star->setMyRow(row);
    star->setMyCol(column);
    star->loadColour(known);
    return star;
}

std::shared_ptr<StarSprite> StarSprite::addStar(int column, int row, int colour, const BoardGeometry& board) {
    auto star = create(column, row, colour);
    const float width = star->getContentSize().width;
    // A missing picture draws nothing; it keeps scale 1 rather than dividing by zero.
    star->setMyScale(width > 0 ? board.tile() / width : 1.0f);
    // The pop sets the sprite's scale to 0, so the normal one is also kept in MyScale to grow back
    // to. A tile of 72 with a picture 48 wide gives 1.5.
    star->setScale(star->getMyScale());
    const Vec2 target = board.cellCenter(column, row);
    // Starting at the target's own x makes the entry a straight vertical move.
    star->setPosition(target.x, kEntryY);
    star->setLocalZOrder(100);
    star->runMove(MoveTo::create(kEntrySeconds, target));
    return star;
}

std::shared_ptr<StarSprite> StarSprite::addRandomStar(int column, int row, const BoardGeometry& board) {
    return addStar(column, row, PUB_GetRandWithRange(0, TotalStarColor - 1), board);
}

void StarSprite::changeColor(int colour) {
    loadColour(colour);
}

void StarSprite::runChangeColorAction(int colour) {
    setScale(0);
    changeColor(colour);
    runAction(Sequence::create(DelayTime::create(kPopDelaySeconds),
                               ScaleTo::create(kPopGrowSeconds, getMyScale())));
}

void StarSprite::runFall(const BoardGeometry& board) {
    // The hop is relative but the second step is absolute, so the tile ends on its cell's centre
    // wherever it started.
    runMove(Sequence::create(MoveBy::create(kFallHopSeconds, {0, kFallHop}),
                             MoveTo::create(kFallSeconds, board.cellCenter(getMyCol(), getMyRow()))));
}

void StarSprite::runCombine(const BoardGeometry& board) {
    runMove(MoveTo::create(kCombineSeconds, board.cellCenter(getMyCol(), getMyRow())));
}

void StarSprite::runMove(ActionPtr move) {
    // Two moves running at once would both write the position, so the old one is stopped first.
    stopActionByTag(kMoveTag);
    move->setTag(kMoveTag);
    runAction(std::move(move));
}
