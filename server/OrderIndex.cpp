#include "OrderIndex.h"

#include <algorithm>
#include <cstring>

namespace rankd {
namespace {
// Whether the entry (keys[i], ids[i]) is smaller than e; the id is read only on equal keys.
bool lessThan(const int64_t* keys, const int32_t* ids, size_t i, const IndexEntry& e) {
    return keys[i] != e.key ? keys[i] < e.key : ids[i] < e.userId;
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
    m_order.clear();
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
        m_order.push_back(b);
    }
    rebuild();
}

void OrderIndex::rebuild() {
    const size_t n = m_order.size();
    m_lastKey.resize(n);
    m_lastId.resize(n);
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
    m_lastId[b] = block.ids[block.count - 1];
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
    // The first block whose last entry is not smaller than e. Every group before the first
    // fence not below e's key is smaller; the block is then nearly always among the next few.
    // Ids are read only there.
    const size_t n = m_lastKey.size();
    size_t lo = std::min(
        n, static_cast<size_t>(std::lower_bound(m_fence.begin(), m_fence.end(), e.key) - m_fence.begin()) * kFanout);
    const size_t near = std::min(n, lo + kFanout);
    for (; lo < near; ++lo) {
        if (!lessThan(m_lastKey.data(), m_lastId.data(), lo, e)) {
            return lo;
        }
    }
    // A long run of equal keys: halving over the rest.
    size_t hi = n;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (lessThan(m_lastKey.data(), m_lastId.data(), mid, e)) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

size_t OrderIndex::lowerBound(const Block& b, const IndexEntry& e) {
    // Halving over the keys alone, then ties settled by id. The halving's reads depend on each
    // other; asking for all of the block's key lines first makes them one wait instead of four.
    constexpr size_t kPerLine = 64 / sizeof(int64_t);
    for (size_t i = 0; i < b.count; i += kPerLine) {
        __builtin_prefetch(b.keys + i);
    }
    size_t n = static_cast<size_t>(std::lower_bound(b.keys, b.keys + b.count, e.key) - b.keys);
    while (n < b.count && b.keys[n] == e.key && b.ids[n] < e.userId) {
        ++n;
    }
    return n;
}

void OrderIndex::insert(const IndexEntry& e) {
    if (m_order.empty()) {
        uint32_t b = newBlock();
        m_pool[b].keys[0] = e.key;
        m_pool[b].ids[0] = e.userId;
        m_pool[b].count = 1;
        m_order.push_back(b);
        m_size = 1;
        rebuild();
        return;
    }
    size_t b = std::min(blockFor(e), m_order.size() - 1);
    Block& block = blockAt(b);
    size_t pos = lowerBound(block, e);
    std::memmove(block.keys + pos + 1, block.keys + pos, (block.count - pos) * sizeof(int64_t));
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
        std::memcpy(upper.keys, full.keys + kBlockSize, upper.count * sizeof(int64_t));
        std::memcpy(upper.ids, full.ids + kBlockSize, upper.count * sizeof(int32_t));
        full.count = kBlockSize;
        m_order.insert(m_order.begin() + static_cast<std::ptrdiff_t>(b + 1), upperIndex);
        rebuild();
    } else {
        countChanged(b, 1);
    }
}

bool OrderIndex::erase(const IndexEntry& e) {
    if (m_order.empty()) {
        return false;
    }
    size_t b = blockFor(e);
    if (b == m_order.size()) {
        return false;
    }
    Block& block = blockAt(b);
    size_t pos = lowerBound(block, e);
    if (pos == block.count || block.keys[pos] != e.key || block.ids[pos] != e.userId) {
        return false;
    }
    std::memmove(block.keys + pos, block.keys + pos + 1, (block.count - pos - 1) * sizeof(int64_t));
    std::memmove(block.ids + pos, block.ids + pos + 1, (block.count - pos - 1) * sizeof(int32_t));
    --block.count;
    --m_size;
    if (block.count == 0) {
        m_free.push_back(m_order[b]);
        m_order.erase(m_order.begin() + static_cast<std::ptrdiff_t>(b));
        rebuild();
    } else {
        setLast(b);
        countChanged(b, -1);
    }
    return true;
}

size_t OrderIndex::countLess(const IndexEntry& e) const {
    size_t b = blockFor(e);
    if (b == m_order.size()) {
        return m_size;
    }
    __builtin_prefetch(m_before.data() + b); // read while the block is searched
    return prefix(b) + lowerBound(blockAt(b), e);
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
    for (size_t n = end - begin; n > 0; --n) {
        const Block& b = blockAt(block);
        out.push_back({b.keys[offset], b.ids[offset]});
        if (++offset == b.count) {
            ++block;
            offset = 0;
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
    for (size_t b = 0; b < m_order.size(); ++b) {
        const Block& block = blockAt(b);
        for (uint32_t k = 0; k < block.count; ++k) {
            all.push_back({block.keys[k], block.ids[k]});
        }
    }
    return all;
}

} // namespace rankd
