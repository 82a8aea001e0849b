// The position string of a board (100 comma-separated cells, column by column from the bottom:
// -1 for an empty cell or a colour index): reading one entry, and telling a whole one apart.
#pragma once
#include <optional>
#include <string_view>

// One entry: the colour 0..4, or -1 for "-1"; nothing for anything else. An entry is an optional
// '-' and one or more digits ("03" and "-0" are colours, "+1", " 1", "" and "-" are not).
[[nodiscard]] std::optional<int> readPositionEntry(std::string_view entry);

// A position string as the game writes it: exactly 100 entries, each -1 or a colour, and at
// least one tile.
[[nodiscard]] bool isPositionString(std::string_view text);
