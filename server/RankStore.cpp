/*
 * Picks the rows a ranking answer shows and reads the game id off a table key, using its arguments
 * alone.
 */
#include "RankStore.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace rankd {

RankWindow pickRankWindow(int64_t count, int64_t myIndex) {
    RankWindow w;
    if (count <= kMaxRankRows || myIndex < kMaxRankRows) {
        w.headEnd = std::min<int64_t>(count, kMaxRankRows);
        return w;
    }
    constexpr int64_t kAround = kMaxRankRows - kTopRankRows;
    constexpr int64_t kBefore = (kAround - 1) / 2; // the player sits just above the middle
    // Of 100 entries, place 50 gives rows 48 to 53; the last place, 99, is held to 94 to 99 so the
    // part stays full.
    int64_t begin = std::clamp(myIndex - kBefore, static_cast<int64_t>(kTopRankRows), count - kAround);
    w.headEnd = kTopRankRows;
    w.aroundBegin = begin;
    w.aroundEnd = begin + kAround;
    return w;
}

int32_t gameOfTableKey(const std::string& key) {
    const char* begin = key.c_str();
    char* end = nullptr;
    // strtol never clears errno, so an older error would reject a good key.
    errno = 0;
    const long v = std::strtol(begin, &end, 10);
    if (end == begin || *end != '_' || errno != 0 || v < INT32_MIN || v > INT32_MAX) {
        return 0;
    }
    return static_cast<int32_t>(v);
}

} // namespace rankd
