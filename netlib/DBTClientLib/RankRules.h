// The rules of a score table, shared by the game's network worker and the ranking service: which
// of two values is better by the table's comparison flag ('1' higher is better, '0' lower), and
// the competition positions of the rows a ranking shows.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rankrules {

inline constexpr char kHigherBetter = '1';
inline constexpr char kLowerBetter = '0';

[[nodiscard]] constexpr bool isKnownFlag(char flag) {
    return flag == kHigherBetter || flag == kLowerBetter;
}

// The value as a key that orders the table ascending: the smaller key is the better value.
[[nodiscard]] constexpr int64_t sortKey(bool higherBetter, int32_t value) {
    return higherBetter ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

// The value a sort key stands for.
[[nodiscard]] constexpr int32_t valueOfKey(bool higherBetter, int64_t key) {
    return static_cast<int32_t>(higherBetter ? -key : key);
}

// True when `candidate` strictly beats `incumbent` in a table with this flag; with a flag that is
// neither '1' nor '0' nothing ever beats anything.
[[nodiscard]] constexpr bool isBetter(char flag, int32_t candidate, int32_t incumbent) {
    return isKnownFlag(flag) && sortKey(flag == kHigherBetter, candidate) < sortKey(flag == kHigherBetter, incumbent);
}

// Of a value already waiting and a newer one for the same table, the one to keep: the better by
// the flag, and the newer when neither is better (a tie, or an unknown flag).
[[nodiscard]] constexpr int32_t keptValue(char flag, int32_t waiting, int32_t newer) {
    return isBetter(flag, waiting, newer) ? waiting : newer;
}

// A row picked from a table for a ranking: its 0-based place in the table's order and its value.
struct PlacedValue {
    int64_t place = 0;
    int32_t value = 0;
};

// Competition positions (1 + the number of strictly better values: "1, 2, 2, 4") of rows picked
// from a table in its order, in runs of consecutive places. A row right below the row before it
// shares that row's position on an equal value, else takes its place + 1, since every row above
// it is strictly better; the first row of a run is 1 at place 0, else firstOfRun(i) for row i,
// which the store answers by counting the strictly better values.
template <class FirstOfRun>
[[nodiscard]] std::vector<int32_t> competitionPositions(const std::vector<PlacedValue>& rows, FirstOfRun&& firstOfRun) {
    std::vector<int32_t> positions(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i > 0 && rows[i - 1].place + 1 == rows[i].place) {
            positions[i] = rows[i - 1].value == rows[i].value ? positions[i - 1]
                                                              : static_cast<int32_t>(rows[i].place + 1);
        } else {
            positions[i] = rows[i].place == 0 ? 1 : static_cast<int32_t>(firstOfRun(i));
        }
    }
    return positions;
}

} // namespace rankrules
