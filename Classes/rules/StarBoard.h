// The board: 10 columns by 10 rows of tiles, cell index = column * 10 + row (row 0 at the
// bottom), and the resolution of a move: group search, staggered removal, falling, closing of
// empty columns and the dead-board test. Engine-free; every delay runs on the scheduler, and
// everything the level flow and the screen must know goes through the BoardListener.
#pragma once
#include "BoardListener.h"
#include "Scheduler.h"

struct GameSession;

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr int kBoardColumns = 10;
constexpr int kBoardRows = 10;
constexpr int kBoardCells = kBoardColumns * kBoardRows;
constexpr int kColorCount = 5;

constexpr double kRemoveStagger = 0.1; // between two removals of a group
constexpr double kFallDelay = 0.2;     // last removal -> fallStar
constexpr double kCombineDelay = 0.21; // fallStar -> combineStar

struct StarColorInfo {
    const char* picture;
    const char* colorName;
    uint8_t r, g, b;
    const char* petNameZh;
    const char* petNameEn;
};
// The tile colour table, by colour index 0..4.
extern const StarColorInfo kStarColors[kColorCount];

// The logical part of a tile sprite.
class StarTile {
public:
    StarTile(int uid, int colour, int column, int row);

    // Unique on its board for its whole life: the screen binds its sprite by it.
    [[nodiscard]] int getUid() const { return m_uid; }

    [[nodiscard]] int getMyID() const { return m_id; }
    // Sets the colour index and with it the picture and the colour name; the colour value stays
    // the one the tile was created with.
    void setMyID(int colour);
    [[nodiscard]] int getMyCol() const { return m_col; }
    void setMyCol(int column) { m_col = column; }
    [[nodiscard]] int getMyRow() const { return m_row; }
    void setMyRow(int row) { m_row = row; }
    [[nodiscard]] const std::string& getMyPic() const { return m_pic; }
    void setMyPic(const std::string& pic) { m_pic = pic; }
    [[nodiscard]] const std::string& getMyColor() const { return m_colorName; }
    void setMyColor(const std::string& name) { m_colorName = name; }
    [[nodiscard]] std::array<uint8_t, 3> getMyColorValues() const { return m_colorValues; }
    void setMyColorValues(std::array<uint8_t, 3> rgb) { m_colorValues = rgb; }
    [[nodiscard]] float getMyScale() const { return m_scale; }
    void setMyScale(float scale) { m_scale = scale; }

private:
    int m_uid;
    int m_id = 0;
    int m_col;
    int m_row;
    std::string m_pic;
    std::string m_colorName;
    std::array<uint8_t, 3> m_colorValues{};
    float m_scale = 1.0f;
};

class StarBoard {
public:
    // The board of a game of `session` (its mode and colours in play; the current one by default).
    explicit StarBoard(BoardListener& listener, Scheduler& scheduler = Scheduler::main());
    StarBoard(BoardListener& listener, Scheduler& scheduler, const GameSession& session);
    ~StarBoard(); // cancels the board's pending steps
    StarBoard(const StarBoard&) = delete;
    StarBoard& operator=(const StarBoard&) = delete;

    // Empty text: 100 new random tiles of colours 0..TotalStarColor-1. Otherwise a position
    // string; an entry that is not a colour index 0..4 leaves its cell empty, missing entries
    // too, and entries past the 100th are ignored. Tiles still on the board are taken off first.
    void initMap(const std::string& text);
    // The position string: 100 entries joined by ",", -1 for an empty cell.
    [[nodiscard]] std::string toPositionString() const;

    [[nodiscard]] StarTile* getStar(int column, int row) const;
    [[nodiscard]] StarTile* getStarByIndex(int cell) const;
    [[nodiscard]] int tileCount() const;
    // The tile with this uid wherever it sits; null when none on the board has it.
    [[nodiscard]] StarTile* findStar(int uid) const;

    // The tap resolution for the tile in (column, row); false when the tap was ignored
    // (not playing, input disabled, no tile there).
    bool tap(int column, int row);

    int checkSameColorStars(StarTile* tile);
    [[nodiscard]] std::vector<StarTile*> checkOneStarFourSide(const StarTile* tile) const;
    void removeSameColorStars();
    void removeStar(StarTile* tile, int points, bool first, bool last, bool single);
    void destroyStar(StarTile* tile);
    void fallStar();
    void combineStar();
    [[nodiscard]] int checkCombineStar(int fromColumn) const;
    void checkDeadStar();
    void updateStarCount(int colour, int delta);
    [[nodiscard]] int getStarCount(int colour) const;

    [[nodiscard]] const std::vector<StarTile*>& selection() const { return m_selection; }
    [[nodiscard]] bool isInputEnabled() const { return m_inputEnabled; }
    void setInputEnabled(bool enabled) { m_inputEnabled = enabled; }

    // For the items and the level flow: change a tile's colour (counts follow), put a new tile
    // in an empty cell, take a tile off without points, empty the whole board.
    void changeStarColor(StarTile* tile, int colour);
    StarTile* createStar(int column, int row, int colour);
    void takeStar(StarTile* tile);
    void clearBoard();
    // Zeroes the per-colour counts (level start; the board is empty then).
    void resetStarCounts();
    // Cancels every pending step of a move. clearBoard does it too: a move never runs on into
    // the board that replaces the one it started on.
    void cancelPendingSteps();

private:
    [[nodiscard]] bool holds(const StarTile* tile) const; // tile sits in its cell of this board
    std::unique_ptr<StarTile> detach(StarTile* tile);     // off the board, counts and selection
    int sameColourNeighbours(const StarTile& tile, std::array<StarTile*, 4>& out) const;
    void removeHandedOn(int uid, int cell, int points, bool last);
    void moveColumn(int from, int to);
    void takeAllStars(); // every tile off without points; pending steps stay

    BoardListener& m_listener;
    Scheduler& m_scheduler;
    const GameSession& m_session;
    std::array<std::unique_ptr<StarTile>, kBoardCells> m_cells;
    std::array<int32_t, kColorCount> m_counts{};
    std::vector<StarTile*> m_selection;
    bool m_inputEnabled = false;
    int m_nextUid = 1;
};
