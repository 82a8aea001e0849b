#include "SimBoard.h"

#include <cstring>

namespace sim {

bool SimBoard::fromPosition(const std::string& text) {
    m_cells.fill(kEmpty);
    m_counts.fill(0);
    m_tiles = 0;
    int cell = 0;
    size_t at = 0;
    while (cell < kCells) {
        const size_t end = text.find(',', at);
        const std::string entry = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (entry == "-1") {
            // empty cell
        } else if (entry.size() == 1 && entry[0] >= '0' && entry[0] < '0' + kColours) {
            set(cell, static_cast<int8_t>(entry[0] - '0'));
        } else {
            *this = SimBoard();
            return false;
        }
        ++cell;
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
    }
    if (cell != kCells || text.find(',', at) != std::string::npos) {
        *this = SimBoard();
        return false;
    }
    SimBoard packed = *this;
    packed.settle();
    m_packed = packed.m_cells == m_cells;
    return true;
}

std::string SimBoard::toPosition() const {
    std::string out;
    out.reserve(kCells * 3);
    for (int cell = 0; cell < kCells; ++cell) {
        if (cell > 0) {
            out += ',';
        }
        if (m_cells[cell] == kEmpty) {
            out += "-1";
        } else {
            out += static_cast<char>('0' + m_cells[cell]);
        }
    }
    return out;
}

void SimBoard::set(int cell, int8_t colour) {
    m_packed = false;
    int8_t& slot = m_cells[static_cast<size_t>(cell)];
    if (slot != kEmpty) {
        --m_counts[static_cast<size_t>(slot)];
        --m_tiles;
    }
    slot = colour;
    if (colour != kEmpty) {
        ++m_counts[static_cast<size_t>(colour)];
        ++m_tiles;
    }
}

int SimBoard::flood(int cell, std::array<uint8_t, kCells>& mark) const {
    const int8_t colour = m_cells[static_cast<size_t>(cell)];
    if (colour == kEmpty) {
        return 0;
    }
    uint8_t stack[kCells];
    int top = 0;
    int size = 0;
    stack[top++] = static_cast<uint8_t>(cell);
    mark[static_cast<size_t>(cell)] = 1;
    while (top > 0) {
        const int c = stack[--top];
        ++size;
        const int column = c / kRows;
        const int row = c % kRows;
        auto visit = [&](int n) {
            if (!mark[static_cast<size_t>(n)] && m_cells[static_cast<size_t>(n)] == colour) {
                mark[static_cast<size_t>(n)] = 1;
                stack[top++] = static_cast<uint8_t>(n);
            }
        };
        if (row + 1 < kRows) visit(c + 1);
        if (row > 0) visit(c - 1);
        if (column > 0) visit(c - kRows);
        if (column + 1 < kColumns) visit(c + kRows);
    }
    return size;
}

void SimBoard::groups(std::vector<Group>& out) const {
    out.clear();
    std::array<uint8_t, kCells> mark{};
    // Every cell is looked at: a board given from outside may hold gaps until its first move.
    for (int cell = 0; cell < kCells; ++cell) {
        if (m_cells[static_cast<size_t>(cell)] != kEmpty && !mark[static_cast<size_t>(cell)]) {
            const int size = flood(cell, mark);
            out.push_back(Group{static_cast<uint8_t>(cell), static_cast<uint8_t>(size), m_cells[static_cast<size_t>(cell)]});
        }
    }
}

bool SimBoard::hasMove() const {
    for (int cell = 0; cell < kCells; ++cell) {
        const int8_t colour = m_cells[static_cast<size_t>(cell)];
        if (colour == kEmpty) {
            continue;
        }
        const int column = cell / kRows;
        const int row = cell % kRows;
        if ((row + 1 < kRows && m_cells[static_cast<size_t>(cell + 1)] == colour) ||
            (column + 1 < kColumns && m_cells[static_cast<size_t>(cell + kRows)] == colour)) {
            return true;
        }
    }
    return false;
}

int SimBoard::loneTiles() const {
    // Branch-free passes over the whole array (the compiler turns them into vector code): a cell
    // is joined when it equals the cell above (not across the top row) or the cell to the right,
    // or is the cell that one of those comparisons pointed at.
    static const std::array<uint8_t, kCells> notTop = [] {
        std::array<uint8_t, kCells> m{};
        for (int cell = 0; cell < kCells; ++cell) m[static_cast<size_t>(cell)] = cell % kRows != kRows - 1;
        return m;
    }();
    // Both start kRows cells early, so that the cell below and the cell to the left of any cell
    // have an entry (0) without a test.
    constexpr int kPad = kRows;
    std::array<uint8_t, kPad + kCells + kRows> up{};    // up[kPad + i]: cell i joins cell i + 1
    std::array<uint8_t, kPad + kCells + kRows> right{}; // right[kPad + i]: cell i joins cell i + kRows
    const int8_t* c = m_cells.data();
    for (int i = 0; i < kCells - 1; ++i) {
        up[static_cast<size_t>(kPad + i)] = static_cast<uint8_t>((c[i] == c[i + 1]) & notTop[static_cast<size_t>(i)]);
    }
    for (int i = 0; i < kCells - kRows; ++i) {
        right[static_cast<size_t>(kPad + i)] = static_cast<uint8_t>(c[i] == c[i + kRows]);
    }
    int lone = 0;
    for (int i = 0; i < kCells; ++i) {
        const size_t at = static_cast<size_t>(kPad + i);
        const int joined = up[at] | up[at - 1] | right[at] | right[at - kRows];
        lone += static_cast<int>(c[i] != kEmpty) & (joined ^ 1);
    }
    return lone;
}

int SimBoard::removeGroup(int cell) {
    const int8_t colour = m_cells[static_cast<size_t>(cell)];
    if (colour == kEmpty) {
        return 0;
    }
    // Flood and clear at once: a cleared cell is its own visited mark.
    uint8_t stack[kCells];
    int top = 0;
    int size = 0;
    unsigned touched = 0; // bit per column
    stack[top++] = static_cast<uint8_t>(cell);
    m_cells[static_cast<size_t>(cell)] = kEmpty;
    while (top > 0) {
        const int c = stack[--top];
        ++size;
        const int column = c / kRows;
        const int row = c % kRows;
        touched |= 1u << column;
        auto visit = [&](int n) {
            if (m_cells[static_cast<size_t>(n)] == colour) {
                m_cells[static_cast<size_t>(n)] = kEmpty;
                stack[top++] = static_cast<uint8_t>(n);
            }
        };
        if (row + 1 < kRows) visit(c + 1);
        if (row > 0) visit(c - 1);
        if (column > 0) visit(c - kRows);
        if (column + 1 < kColumns) visit(c + kRows);
    }
    m_counts[static_cast<size_t>(colour)] = static_cast<int16_t>(m_counts[static_cast<size_t>(colour)] - size);
    m_tiles -= size;
    if (!m_packed) {
        settle(); // the game lets every column fall after a removal, gaps of its own included
        m_packed = true;
        return size;
    }

    // Falling, in the touched columns only.
    bool emptied = false;
    for (int column = 0; column < kColumns; ++column) {
        if (!(touched & (1u << column))) {
            continue;
        }
        int8_t* col = &m_cells[static_cast<size_t>(column * kRows)];
        int n = 0;
        for (int row = 0; row < kRows; ++row) {
            if (col[row] != kEmpty) {
                col[n++] = col[row];
            }
        }
        std::memset(col + n, kEmpty, static_cast<size_t>(kRows - n));
        emptied = emptied || n == 0;
    }
    if (emptied) {
        closeColumns();
    }
    return size;
}

void SimBoard::settle() {
    for (int column = 0; column < kColumns; ++column) {
        int8_t* col = &m_cells[static_cast<size_t>(column * kRows)];
        int n = 0;
        for (int row = 0; row < kRows; ++row) {
            if (col[row] != kEmpty) {
                col[n++] = col[row];
            }
        }
        std::memset(col + n, kEmpty, static_cast<size_t>(kRows - n));
    }
    closeColumns();
}

void SimBoard::closeColumns() {
    int to = 0;
    for (int column = 0; column < kColumns; ++column) {
        if (m_cells[static_cast<size_t>(column * kRows)] == kEmpty) {
            continue; // fallen: an empty bottom cell is an empty column
        }
        if (to != column) {
            std::memcpy(&m_cells[static_cast<size_t>(to * kRows)], &m_cells[static_cast<size_t>(column * kRows)], kRows);
        }
        ++to;
    }
    std::memset(&m_cells[static_cast<size_t>(to * kRows)], kEmpty, static_cast<size_t>((kColumns - to) * kRows));
}

} // namespace sim
