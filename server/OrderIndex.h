// The in-memory order of one score table: entries (sort key, user id) in ascending order, kept
// in blocks of a few dozen with a Fenwick tree over the block sizes, so counting the entries
// before a key and reading the entry at a position both cost O(log n) with few cache misses.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rankd {

struct IndexEntry {
    int64_t key = 0; // smaller is better
    int32_t userId = 0;

    friend bool operator<(const IndexEntry& a, const IndexEntry& b) {
        return a.key != b.key ? a.key < b.key : a.userId < b.userId;
    }
    friend bool operator==(const IndexEntry& a, const IndexEntry& b) {
        return a.key == b.key && a.userId == b.userId;
    }
};

class OrderIndex {
public:
    static constexpr size_t kBlockSize = 64; // entries per block after a load; a block splits at twice this

    // Replaces the content with `entries` (any order; duplicates are the caller's fault).
    void assign(std::vector<IndexEntry> entries);
    void insert(const IndexEntry& e);
    // False when the entry was not there.
    bool erase(const IndexEntry& e);
    [[nodiscard]] size_t size() const { return m_size; }
    // How many entries are smaller than `e`.
    [[nodiscard]] size_t countLess(const IndexEntry& e) const;
    // The entry at 0-based position i (i < size()).
    [[nodiscard]] IndexEntry at(size_t i) const;
    // The entries at positions [begin, end) (clipped to size()), appended to `out`.
    void range(size_t begin, size_t end, std::vector<IndexEntry>& out) const;
    // Every entry in order (checks and tests).
    [[nodiscard]] std::vector<IndexEntry> entries() const;

private:
    [[nodiscard]] size_t blockFor(const IndexEntry& e) const;
    [[nodiscard]] size_t prefix(size_t blocks) const; // entries in the first `blocks` blocks
    // The block holding position i and i's offset in it.
    void locate(size_t i, size_t* block, size_t* offset) const;
    void fenwickAdd(size_t block, int64_t delta);
    void rebuild(); // block maxima and the Fenwick tree, after blocks were split or removed

    std::vector<std::vector<IndexEntry>> m_blocks;
    std::vector<IndexEntry> m_last; // the last entry of each block
    std::vector<int64_t> m_fenwick; // 1-based over the block sizes
    size_t m_size = 0;
};

} // namespace rankd
