// A compact copy of the board for the bots: 100 cells of colour indexes, the same cell order,
// group rule, falling and column closing as the game's board, without tiles, listeners or
// timers, so a search can try thousands of moves per decision. The game itself is always played
// through PlayRules; this model only predicts it (and the simulator checks every prediction).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

constexpr int kColumns = 10;
constexpr int kRows = 10;
constexpr int kCells = kColumns * kRows;
constexpr int kColours = 5;
constexpr int8_t kEmpty = -1;

[[nodiscard]] constexpr int cellOf(int column, int row) { return column * kRows + row; }

// One connected group of equal colour: any of its cells stands for it (the one tapped).
struct Group {
    uint8_t cell;   // the group's first cell in cell order
    uint8_t size;   // tiles in it (1 for a lone tile)
    int8_t colour;
};

class SimBoard {
public:
    SimBoard() { m_cells.fill(kEmpty); }

    // A position string as the game writes it; false when it is not one (the board is then empty).
    bool fromPosition(const std::string& text);
    [[nodiscard]] std::string toPosition() const;

    [[nodiscard]] int8_t at(int cell) const { return m_cells[static_cast<size_t>(cell)]; }
    [[nodiscard]] int8_t at(int column, int row) const { return at(cellOf(column, row)); }
    void set(int cell, int8_t colour);
    [[nodiscard]] int tiles() const { return m_tiles; }
    [[nodiscard]] const int8_t* data() const { return m_cells.data(); }
    [[nodiscard]] int count(int colour) const { return m_counts[static_cast<size_t>(colour)]; }
    [[nodiscard]] bool operator==(const SimBoard& other) const { return m_cells == other.m_cells; }

    // Every group (lone tiles included), in the order of their first cell.
    void groups(std::vector<Group>& out) const;
    // Some group of two or more is left.
    [[nodiscard]] bool hasMove() const;
    // Tiles with no orthogonal neighbour of their colour.
    [[nodiscard]] int loneTiles() const;

    // Takes the group that holds the cell off the board, lets the columns fall and closes empty
    // columns, as a tap (or a lone-tile blast) does. Returns the tiles removed.
    int removeGroup(int cell);

    // Points of a group of n tiles: 5 + 15 + ... = 5 n^2.
    [[nodiscard]] static int groupPoints(int n) { return 5 * n * n; }
    // The standard mode's bonus for the tiles left when no group is.
    [[nodiscard]] static int endBonus(int remaining) { return remaining <= 9 ? (10 - remaining) * 100 : 0; }

private:
    // Marks the group of the cell in `mark` (cells set to 1), returns its size.
    int flood(int cell, std::array<uint8_t, kCells>& mark) const;
    void settle();       // falling in every column, then closing empty columns
    void closeColumns(); // packs the non-empty columns to the left, in order

    std::array<int8_t, kCells> m_cells{};
    std::array<int16_t, kColours> m_counts{};
    int m_tiles = 0;
    bool m_packed = true; // no gap below a tile, no empty column left of a tile
};

} // namespace sim
