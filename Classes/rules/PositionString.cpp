/*
 * Reads position strings strictly: one entry at a time, and a whole-text check that refuses the
 * text at its first bad entry.
 */
#include "PositionString.h"

#include "PubCore.h"
#include "StarBoard.h"

#include <algorithm>

std::optional<int> readPositionEntry(std::string_view entry) {
    long long value = 0;
    if (!pubcore::parseIntStrict(entry, -1, kColorCount - 1, value)) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

bool isPositionString(std::string_view text) {
    int entries = 0;
    bool anyTile = false;
    for (size_t pos = 0;; ++entries) {
        // Past the last comma this gives the text's end, so an empty text or a trailing comma
        // yields an empty entry, which is refused.
        const size_t comma = std::min(text.find(',', pos), text.size());
        const std::optional<int> cell = readPositionEntry(text.substr(pos, comma - pos));
        if (!cell || entries >= kBoardCells) {
            return false;
        }
        anyTile = anyTile || *cell >= 0;
        if (comma == text.size()) {
            return entries + 1 == kBoardCells && anyTile;
        }
        pos = comma + 1;
    }
}
