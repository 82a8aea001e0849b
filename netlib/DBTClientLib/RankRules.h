// The rules of a score table, shared by the game's network worker and the ranking service: which
// of two values is better by the table's comparison flag ('1' higher is better, '0' lower).
#pragma once
#include <cstdint>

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

} // namespace rankrules
