#include "RankStore.h"

#include <algorithm>

namespace rankd {

RankWindow pickRankWindow(int64_t count, int64_t myIndex) {
    RankWindow w;
    if (count <= kMaxRankRows || myIndex < kMaxRankRows) {
        w.headEnd = std::min<int64_t>(count, kMaxRankRows);
        return w;
    }
    constexpr int64_t kAround = kMaxRankRows - kTopRankRows;
    constexpr int64_t kBefore = (kAround - 1) / 2; // the player sits just above the middle
    int64_t begin = std::clamp(myIndex - kBefore, static_cast<int64_t>(kTopRankRows), count - kAround);
    w.headEnd = kTopRankRows;
    w.aroundBegin = begin;
    w.aroundEnd = begin + kAround;
    return w;
}

} // namespace rankd
