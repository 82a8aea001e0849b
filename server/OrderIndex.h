// The in-memory order of one score table: entries (sort key, user id) in ascending order, kept
// in blocks of a few dozen with the count of entries before each block, so counting the
// entries before a key and reading the entry at a position both cost O(log n) with few cache
// misses.
// The blocks sit side by side in one array, each with its keys apart from its user ids. A query
// finds its block through fence keys (the last key of every group of 16 blocks), then the last
// keys of the blocks in that group, on keys alone; each block's place in the array sits beside
// its last key and the counts in a small array of their own, so that after the search only the
// block's own keys are read, and its ids only on a tie.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rankd {

struct IndexEntry {
    int32_t key = 0; // smaller is better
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
    static constexpr size_t kCapacity = 2 * kBlockSize; // a full block splits in two
    static constexpr size_t kFanout = 16;               // blocks under one fence key
    struct alignas(64) Block {
        int32_t keys[kCapacity];
        int32_t ids[kCapacity];
        uint32_t count = 0; // kept by the writes; reads take sizes from m_before (this is a line of its own)
    };
    // What a search needs of each block besides its last key, by order.
    struct BlockRef {
        int32_t lastId = 0;
        uint32_t pool = 0; // the block's place in m_pool
    };
    // The first block (by order) whose last entry is not smaller than `e`; the block count when
    // there is none.
    [[nodiscard]] size_t blockFor(const IndexEntry& e) const;
    // The first of the block's first `count` entries not smaller than `e`.
    [[nodiscard]] static size_t lowerBound(const Block& b, size_t count, const IndexEntry& e);
    // The block holding position i and i's offset in it.
    void locate(size_t i, size_t* block, size_t* offset) const;
    [[nodiscard]] size_t prefix(size_t blocks) const; // entries in the first `blocks` blocks
    void countChanged(size_t block, int32_t delta); // the block's size went up or down
    void rebuild(); // the last keys, fences and counts, after blocks were split or removed
    void setLast(size_t block); // the block's last entry (and its group's fence) after a change
    [[nodiscard]] Block& blockAt(size_t orderedBlock) { return m_pool[m_ref[orderedBlock].pool]; }
    [[nodiscard]] const Block& blockAt(size_t orderedBlock) const { return m_pool[m_ref[orderedBlock].pool]; }
    uint32_t newBlock();

    std::vector<Block> m_pool;                           // every block, in any order
    std::vector<uint32_t> m_free;                        // pool blocks not in use
    std::vector<int32_t> m_lastKey;                      // the last key of each block, by order
    std::vector<BlockRef> m_ref;                         // the rest of each block's last entry, and its place
    std::vector<uint32_t> m_before;                      // entries before each block, by order
    std::vector<int32_t> m_fence;                        // the last key of each group of kFanout blocks
    size_t m_size = 0;
};

} // namespace rankd
