// The in-memory order of one score table: entries (sort key, user id) in ascending order, kept
// in blocks of a few dozen with the count of entries before each block, so counting the
// entries before a key and reading the entry at a position both cost O(log n) with few cache
// misses.
// The blocks sit side by side in one array, each with its keys apart from its user ids, and
// the search runs over the blocks' last keys: a query touches one block's keys, and its ids
// only on a tie.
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
    static constexpr size_t kCapacity = 2 * kBlockSize; // a full block splits in two
    static constexpr size_t kFanout = 16;               // blocks under one fence key
    struct Block {
        int64_t keys[kCapacity];
        int32_t ids[kCapacity];
        uint32_t count = 0;
    };
    // The place of the first entry not smaller than `e`: block by order, offset inside it.
    [[nodiscard]] size_t blockFor(const IndexEntry& e) const;
    [[nodiscard]] static size_t lowerBound(const Block& b, const IndexEntry& e);
    [[nodiscard]] size_t prefix(size_t blocks) const; // entries in the first `blocks` blocks
    // The block holding position i and i's offset in it.
    void locate(size_t i, size_t* block, size_t* offset) const;
    void countChanged(size_t block, int32_t delta); // the block's size went up or down
    void rebuild(); // the last keys and the counts, after blocks were split or removed
    void setLast(size_t block); // the block's last entry (and its group's fence) after a change
    [[nodiscard]] Block& blockAt(size_t orderedBlock) { return m_pool[m_order[orderedBlock]]; }
    [[nodiscard]] const Block& blockAt(size_t orderedBlock) const { return m_pool[m_order[orderedBlock]]; }
    uint32_t newBlock();

    std::vector<Block> m_pool;      // every block, in any order
    std::vector<uint32_t> m_free;   // pool blocks not in use
    std::vector<uint32_t> m_order;  // pool index of each block, in entry order
    std::vector<int64_t> m_lastKey; // the last entry of each block, by order
    std::vector<int32_t> m_lastId;
    std::vector<int64_t> m_fence;   // the last key of each group of kFanout blocks
    std::vector<uint32_t> m_before; // entries before each block, by order
    size_t m_size = 0;
};

} // namespace rankd
