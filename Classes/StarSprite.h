// One tile of the board as the player sees it: the picture of its colour with the tile's colour
// index, column and row, its entry, fall and column-close moves and its recolouring pop. The
// per-colour counts are the board's own (the rules keep them); a sprite only shows a tile.
#pragma once
#include "BoardGeometry.h"
#include "Action.h"
#include "Node.h"

#include <memory>

class StarSprite : public engine::Sprite {
public:
    static constexpr int kMoveTag = 9;     // every move; a new one stops the running one
    static constexpr float kEntryY = 1300; // new tiles start above the screen
    static constexpr double kEntrySeconds = 0.36;
    static constexpr float kFallHop = 30; // a fall first hops up by this much
    static constexpr double kFallHopSeconds = 0.1;
    static constexpr double kFallSeconds = 0.1;
    static constexpr double kCombineSeconds = 0.05;
    static constexpr double kPopDelaySeconds = 0.1; // recolouring: hidden, then grows back
    static constexpr double kPopGrowSeconds = 0.1;

    StarSprite();

    virtual int getMyID() const { return m_myID; }
    virtual void setMyID(int id) { m_myID = id; }
    virtual const char* getMyPic() const { return m_myPic; }
    virtual void setMyPic(const char* pic) { m_myPic = pic; }
    virtual const char* getMyColor() const { return m_myColor; }
    virtual void setMyColor(const char* color) { m_myColor = color; }
    virtual engine::Color3B getMyColorValues() const { return m_myColorValues; }
    virtual void setMyColorValues(engine::Color3B values) { m_myColorValues = values; }
    virtual int getMyRow() const { return m_myRow; }
    virtual void setMyRow(int row) { m_myRow = row; }
    virtual int getMyCol() const { return m_myCol; }
    virtual void setMyCol(int col) { m_myCol = col; }
    virtual float getMyScale() const { return m_myScale; }
    virtual void setMyScale(float scale) { m_myScale = scale; }

    // A default tile: colour 0, "star_b.png", "blue", no picture loaded.
    static std::shared_ptr<StarSprite> create();
    // A tile of the colour at the cell, its picture loaded (not placed).
    static std::shared_ptr<StarSprite> create(int column, int row, int colour);
    // create, scaled to the tile size, placed above its column and moving into its cell.
    static std::shared_ptr<StarSprite> addStar(int column, int row, int colour,
                                               const BoardGeometry& board = {});
    // addStar with a colour drawn from the colours in play.
    static std::shared_ptr<StarSprite> addRandomStar(int column, int row, const BoardGeometry& board = {});

    // Colour index, picture and name follow the colour; the colour value stays.
    void changeColor(int colour);
    // changeColor with the pop: gone at once, back to its normal scale after 0.1 s in 0.1 s.
    void runChangeColorAction(int colour);

    // The board's moves to the tile's cell (MyCol, MyRow).
    void runFall(const BoardGeometry& board);
    void runCombine(const BoardGeometry& board);

private:
    void runMove(engine::ActionPtr move);
    void loadColour(int colour);

    int m_myID = 0;
    const char* m_myPic = "star_b.png";
    const char* m_myColor = "blue";
    engine::Color3B m_myColorValues{0, 0, 0};
    int m_myRow = 0;
    int m_myCol = 0;
    float m_myScale = 1;
};
