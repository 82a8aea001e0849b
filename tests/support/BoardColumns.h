// Boards for tests, written by hand: a position string from columns of digits.
#pragma once
#include "StarBoard.h"

#include <string>
#include <vector>

// A position string from columns written bottom to top, one digit per tile ('.' leaves a gap).
inline std::string columns(const std::vector<std::string>& cols) {
    std::string out;
    for (int cell = 0; cell < kBoardCells; ++cell) {
        const size_t column = static_cast<size_t>(cell / kBoardRows);
        const size_t row = static_cast<size_t>(cell % kBoardRows);
        char c = column < cols.size() && row < cols[column].size() ? cols[column][row] : '.';
        out += cell > 0 ? "," : "";
        out += c >= '0' && c <= '4' ? std::string(1, c) : "-1";
    }
    return out;
}
