// The tile sprite: its colour from the table, its moves under one tag (a new move redirects the
// tile), and the recolouring pop that leaves its cell and colour value alone.
#include "PlayScreenFixture.h"

#include "Director.h"
#include "StarBoard.h"
#include "StarSprite.h"

using namespace engine;

using StarSpriteTest = PlayScreenTest;

namespace {
Scene* runBareScene() {
    auto scene = Scene::create();
    Director::getInstance()->runWithScene(scene);
    return scene.get();
}
} // namespace

TEST_F(StarSpriteTest, ATileTakesItsColourFromTheTableAndItsDefaultsOtherwise) {
    auto plain = StarSprite::create();
    EXPECT_EQ(plain->getMyID(), 0);
    EXPECT_STREQ(plain->getMyPic(), "star_b.png");
    EXPECT_STREQ(plain->getMyColor(), "blue");
    EXPECT_EQ(plain->getMyColorValues(), Color3B({0, 0, 0}));
    for (int colour = 0; colour < kColorCount; ++colour) {
        auto tile = StarSprite::create(4, 7, colour);
        EXPECT_EQ(tile->getMyID(), colour);
        EXPECT_STREQ(tile->getMyPic(), kStarColors[colour].picture);
        EXPECT_STREQ(tile->getMyColor(), kStarColors[colour].colorName);
        EXPECT_EQ(tile->getMyColorValues(),
                  Color3B({kStarColors[colour].r, kStarColors[colour].g, kStarColors[colour].b}));
        EXPECT_EQ(tile->getMyCol(), 4);
        EXPECT_EQ(tile->getMyRow(), 7);
    }
}

TEST_F(StarSpriteTest, ANewMoveRedirectsTheTileInsteadOfAddingASecondMove) {
    Scene* scene = runBareScene();
    const BoardGeometry board;
    auto tile = StarSprite::addStar(3, 5, 2, board);
    scene->addChild(tile);
    EXPECT_EQ(tile->getPosition(), Vec2(board.cellCenter(3, 5).x, 1300));
    EXPECT_EQ(tile->getLocalZOrder(), 100);
    advance(0.18); // half-way down
    EXPECT_NEAR(tile->getPositionY(), (1300 + board.cellCenter(3, 5).y) / 2, 1.0);

    // Redirected mid-entry to the column on its left (a column close): one move, 0.05 s.
    tile->setMyCol(2);
    tile->runCombine(board);
    EXPECT_EQ(tile->getNumberOfRunningActions(), 1u);
    EXPECT_NE(tile->getActionByTag(StarSprite::kMoveTag), nullptr);
    advance(0.05);
    EXPECT_EQ(tile->getPosition(), board.cellCenter(2, 5));
    advance(0.5);
    EXPECT_EQ(tile->getPosition(), board.cellCenter(2, 5)); // the entry does not come back

    // A fall: 30 up in 0.1 s, then down into the new cell in 0.1 s.
    tile->setMyRow(1);
    tile->runFall(board);
    advance(0.1);
    EXPECT_EQ(tile->getPosition(), board.cellCenter(2, 5) + Vec2(0, 30));
    advance(0.1);
    EXPECT_EQ(tile->getPosition(), board.cellCenter(2, 1));
    EXPECT_EQ(tile->getNumberOfRunningActions(), 0u);
}

TEST_F(StarSpriteTest, RecolouringPopsInPlaceAndKeepsTheColourValue) {
    Scene* scene = runBareScene();
    for (int to : {3, 1}) { // another colour, and the tile's own
        SCOPED_TRACE(to);
        auto tile = StarSprite::addStar(0, 0, 1);
        scene->addChild(tile);
        advance(0.5);
        const Color3B value = tile->getMyColorValues();
        const Vec2 at = tile->getPosition();
        tile->runChangeColorAction(to);
        EXPECT_EQ(tile->getScale(), 0.0f);
        EXPECT_EQ(tile->getMyID(), to);
        EXPECT_STREQ(tile->getMyPic(), kStarColors[to].picture);
        advance(0.1);
        EXPECT_EQ(tile->getScale(), 0.0f);
        advance(0.1);
        EXPECT_FLOAT_EQ(tile->getScale(), tile->getMyScale());
        EXPECT_EQ(tile->getMyColorValues(), value);
        EXPECT_EQ(tile->getPosition(), at);
        EXPECT_EQ(tile->getMyCol(), 0);
        EXPECT_EQ(tile->getMyRow(), 0);
    }
}
