#include "OrderIndex.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace rankd {
namespace {
// The first of the n sorted keys not below `key`, by halving without branches: the reads still
// wait on each other, but no step waits on a mispredicted jump.
size_t firstNotBelow(const int32_t* keys, size_t n, int32_t key) {
    size_t lo = 0;
    while (n > 1) {
        const size_t half = n / 2;
        lo += keys[lo + half - 1] < key ? half : 0;
        n -= half;
    }
    return lo + (n == 1 && keys[lo] < key);
}

void prefetchLines(const void* p, size_t bytes) {
    const char* c = static_cast<const char*>(p);
    for (size_t i = 0; i < bytes; i += 64) {
        __builtin_prefetch(c + i);
    }
}
} // namespace

uint32_t OrderIndex::newBlock() {
    if (!m_free.empty()) {
        uint32_t b = m_free.back();
        m_free.pop_back();
        m_pool[b].count = 0;
        return b;
    }
    m_pool.emplace_back();
    return static_cast<uint32_t>(m_pool.size() - 1);
}

void OrderIndex::assign(std::vector<IndexEntry> entries) {
    std::sort(entries.begin(), entries.end());
    m_pool.clear();
    m_free.clear();
    m_ref.clear();
    m_size = entries.size();
    m_pool.reserve((entries.size() + kBlockSize - 1) / kBlockSize);
    for (size_t i = 0; i < entries.size(); i += kBlockSize) {
        size_t end = std::min(entries.size(), i + kBlockSize);
        uint32_t b = newBlock();
        Block& block = m_pool[b];
        for (size_t k = i; k < end; ++k) {
            block.keys[k - i] = entries[k].key;
            block.ids[k - i] = entries[k].userId;
        }
        block.count = static_cast<uint32_t>(end - i);
        m_ref.push_back({0, b});
    }
    rebuild();
}

void OrderIndex::rebuild() {
    const size_t n = m_ref.size();
    m_lastKey.resize(n);
    m_before.resize(n);
    m_fence.resize((n + kFanout - 1) / kFanout);
    size_t before = 0;
    for (size_t b = 0; b < n; ++b) {
        m_before[b] = static_cast<uint32_t>(before);
        before += blockAt(b).count;
        setLast(b);
    }
}

void OrderIndex::setLast(size_t b) {
    const Block& block = blockAt(b);
    m_lastKey[b] = block.keys[block.count - 1];
    m_ref[b].lastId = block.ids[block.count - 1];
    const size_t g = b / kFanout;
    if (b == std::min(m_lastKey.size(), (g + 1) * kFanout) - 1) {
        m_fence[g] = m_lastKey[b];
    }
}

void OrderIndex::countChanged(size_t block, int32_t delta) {
    // One pass over a small array of counts (a few thousand blocks per million entries), paid
    // by a write so that a query reads one count instead of a tree path.
    const size_t n = m_before.size();
    for (size_t b = block + 1; b < n; ++b) {
        m_before[b] += static_cast<uint32_t>(delta);
    }
}

size_t OrderIndex::prefix(size_t blocks) const {
    return blocks < m_before.size() ? m_before[blocks] : m_size;
}

size_t OrderIndex::blockFor(const IndexEntry& e) const {
    // Every group before the first fence not below e's key is smaller; in that group, the
    // first block whose last key is not below e's key. Ids are read only on equal keys.
    const size_t n = m_lastKey.size();
    const size_t g = firstNotBelow(m_fence.data(), m_fence.size(), e.key);
    if (g == m_fence.size()) {
        return n;
    }
    const size_t first = g * kFanout;
    const size_t inGroup = std::min(kFanout, n - first);
    // The group's ids and places come in while its keys are searched.
    prefetchLines(m_ref.data() + first, inGroup * sizeof(BlockRef));
    size_t lo = first + firstNotBelow(m_lastKey.data() + first, inGroup, e.key);
    if (e.userId == INT32_MIN || m_lastKey[lo] != e.key || m_ref[lo].lastId >= e.userId) {
        return lo;
    }
    // Blocks ending on e's key with smaller ids: the next few, or else a long run of equal keys,
    // halved over the rest.
    const size_t near = std::min(n, lo + kFanout);
    for (++lo; lo < near; ++lo) {
        if (m_lastKey[lo] != e.key || m_ref[lo].lastId >= e.userId) {
            return lo;
        }
    }
    size_t hi = n;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (m_lastKey[mid] < e.key || (m_lastKey[mid] == e.key && m_ref[mid].lastId < e.userId)) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

size_t OrderIndex::lowerBound(const Block& b, size_t count, const IndexEntry& e) {
    // Over the keys alone, then ties settled by id; no id is below the smallest, so asking for
    // the first entry of a key reads no id.
    size_t n = firstNotBelow(b.keys, count, e.key);
    while (e.userId != INT32_MIN && n < count && b.keys[n] == e.key && b.ids[n] < e.userId) {
        ++n;
    }
    return n;
}

void OrderIndex::insert(const IndexEntry& e) {
    if (m_ref.empty()) {
        uint32_t b = newBlock();
        m_pool[b].keys[0] = e.key;
        m_pool[b].ids[0] = e.userId;
        m_pool[b].count = 1;
        m_ref.push_back({0, b});
        m_size = 1;
        rebuild();
        return;
    }
    size_t b = std::min(blockFor(e), m_ref.size() - 1);
    Block& block = blockAt(b);
    size_t pos = lowerBound(block, block.count, e);
    std::memmove(block.keys + pos + 1, block.keys + pos, (block.count - pos) * sizeof(int32_t));
    std::memmove(block.ids + pos + 1, block.ids + pos, (block.count - pos) * sizeof(int32_t));
    block.keys[pos] = e.key;
    block.ids[pos] = e.userId;
    ++block.count;
    ++m_size;
    setLast(b);
    if (block.count == kCapacity) {
        uint32_t upperIndex = newBlock(); // may move the pool: look the block up again
        Block& full = blockAt(b);
        Block& upper = m_pool[upperIndex];
        upper.count = static_cast<uint32_t>(kCapacity - kBlockSize);
        std::memcpy(upper.keys, full.keys + kBlockSize, upper.count * sizeof(int32_t));
        std::memcpy(upper.ids, full.ids + kBlockSize, upper.count * sizeof(int32_t));
        full.count = kBlockSize;
        m_ref.insert(m_ref.begin() + static_cast<std::ptrdiff_t>(b + 1), BlockRef{0, upperIndex});
        rebuild();
    } else {
        countChanged(b, 1);
    }
}

bool OrderIndex::erase(const IndexEntry& e) {
    if (m_ref.empty()) {
        return false;
    }
    size_t b = blockFor(e);
    if (b == m_ref.size()) {
        return false;
    }
    Block& block = blockAt(b);
    size_t pos = lowerBound(block, block.count, e);
    if (pos == block.count || block.keys[pos] != e.key || block.ids[pos] != e.userId) {
        return false;
    }
    std::memmove(block.keys + pos, block.keys + pos + 1, (block.count - pos - 1) * sizeof(int32_t));
    std::memmove(block.ids + pos, block.ids + pos + 1, (block.count - pos - 1) * sizeof(int32_t));
    --block.count;
    --m_size;
    if (block.count == 0) {
        m_free.push_back(m_ref[b].pool);
        m_ref.erase(m_ref.begin() + static_cast<std::ptrdiff_t>(b));
        rebuild();
    } else {
        setLast(b);
        countChanged(b, -1);
    }
    return true;
}

size_t OrderIndex::countLess(const IndexEntry& e) const {
    size_t b = blockFor(e);
    if (b == m_ref.size()) {
        return m_size;
    }
    // The block's keys and the counts around it are asked for at once; the block's size is the
    // difference of two counts, so the search waits on the keys alone.
    const Block& block = blockAt(b);
    prefetchLines(block.keys, kBlockSize * sizeof(int32_t));
    const size_t before = m_before[b];
    const size_t count = prefix(b + 1) - before;
    if (count > kBlockSize) {
        prefetchLines(block.keys + kBlockSize, (count - kBlockSize) * sizeof(int32_t));
    }
    if (e.userId != INT32_MIN) {
        prefetchLines(block.ids, count * sizeof(int32_t)); // a tie on the key is settled by id
    }
    return before + lowerBound(block, count, e);
}

IndexEntry OrderIndex::at(size_t i) const {
    size_t block = 0;
    size_t offset = 0;
    locate(i, &block, &offset);
    const Block& b = blockAt(block);
    return {b.keys[offset], b.ids[offset]};
}

void OrderIndex::range(size_t begin, size_t end, std::vector<IndexEntry>& out) const {
    end = std::min(end, m_size);
    if (begin >= end) {
        return;
    }
    size_t block = 0;
    size_t offset = 0;
    locate(begin, &block, &offset);
    // Block sizes from the counts before them: a block's own count sits on a line of its own.
    size_t blockEnd = prefix(block + 1) - m_before[block];
    for (size_t n = end - begin; n > 0; --n) {
        const Block& b = blockAt(block);
        out.push_back({b.keys[offset], b.ids[offset]});
        if (++offset == blockEnd && n > 1) {
            ++block;
            offset = 0;
            blockEnd = prefix(block + 1) - m_before[block];
        }
    }
}

void OrderIndex::locate(size_t i, size_t* block, size_t* offset) const {
    // The last block that starts at or before i.
    auto it = std::upper_bound(m_before.begin(), m_before.end(), static_cast<uint32_t>(i));
    *block = static_cast<size_t>(it - m_before.begin()) - 1;
    *offset = i - m_before[*block];
}

std::vector<IndexEntry> OrderIndex::entries() const {
    std::vector<IndexEntry> all;
    all.reserve(m_size);
    for (size_t b = 0; b < m_ref.size(); ++b) {
        const Block& block = blockAt(b);
        for (uint32_t k = 0; k < block.count; ++k) {
            all.push_back({block.keys[k], block.ids[k]});
        }
    }
    return all;
}

} // namespace rankd
