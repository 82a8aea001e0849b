// Where the board sits on the play screen: the origin of cell (0, 0), the cell and tile sizes,
// and the centre of a cell. Row 0 is at the bottom.
#pragma once
#include "Types.h"

constexpr float kGameWinWidth = 720;      // the design area the board is laid out in
constexpr float kBoardMarginBottom = 140; // board origin y before the host's banner offset
constexpr float kTileGap = 4;             // tile size = cell size - gap

struct BoardGeometry {
    float left = 0;                    // MAP_MARIN_LEFT
    float bottom = kBoardMarginBottom; // MAP_MARIN_BOTTOM

    // The same in both directions (72 units on the 720-unit design width).
    [[nodiscard]] constexpr float cell() const { return (kGameWinWidth - 2 * left) / 10; }
    [[nodiscard]] constexpr float tile() const { return cell() - kTileGap; }
    [[nodiscard]] constexpr engine::Vec2 cellCenter(int column, int row) const {
        return {left + cell() / 2 + static_cast<float>(column) * cell(),
                bottom + cell() / 2 + static_cast<float>(row) * cell()};
    }
    // The cell-sized square centred on a drawn tile position.
    [[nodiscard]] constexpr engine::Rect squareAround(engine::Vec2 p) const {
        return {p.x - cell() / 2, p.y - cell() / 2, cell(), cell()};
    }
};
