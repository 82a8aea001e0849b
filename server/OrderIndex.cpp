#include "OrderIndex.h"

#include <algorithm>

namespace rankd {

void OrderIndex::assign(std::vector<IndexEntry> entries) {
    std::sort(entries.begin(), entries.end());
    m_blocks.clear();
    m_size = entries.size();
    for (size_t i = 0; i < entries.size(); i += kBlockSize) {
        size_t end = std::min(entries.size(), i + kBlockSize);
        m_blocks.emplace_back(entries.begin() + static_cast<std::ptrdiff_t>(i),
                              entries.begin() + static_cast<std::ptrdiff_t>(end));
    }
    rebuild();
}

void OrderIndex::rebuild() {
    m_last.resize(m_blocks.size());
    m_fenwick.assign(m_blocks.size() + 1, 0);
    for (size_t b = 0; b < m_blocks.size(); ++b) {
        m_last[b] = m_blocks[b].back();
        m_fenwick[b + 1] += static_cast<int64_t>(m_blocks[b].size());
        size_t parent = (b + 1) + ((b + 1) & (~(b + 1) + 1));
        if (parent <= m_blocks.size()) {
            m_fenwick[parent] += m_fenwick[b + 1];
        }
    }
}

void OrderIndex::fenwickAdd(size_t block, int64_t delta) {
    for (size_t i = block + 1; i < m_fenwick.size(); i += i & (~i + 1)) {
        m_fenwick[i] += delta;
    }
}

size_t OrderIndex::prefix(size_t blocks) const {
    int64_t sum = 0;
    for (size_t i = blocks; i > 0; i -= i & (~i + 1)) {
        sum += m_fenwick[i];
    }
    return static_cast<size_t>(sum);
}

size_t OrderIndex::blockFor(const IndexEntry& e) const {
    auto it = std::lower_bound(m_last.begin(), m_last.end(), e);
    size_t b = static_cast<size_t>(it - m_last.begin());
    return b < m_blocks.size() ? b : m_blocks.size() - 1;
}

void OrderIndex::insert(const IndexEntry& e) {
    if (m_blocks.empty()) {
        m_blocks.push_back({e});
        m_size = 1;
        rebuild();
        return;
    }
    size_t b = blockFor(e);
    auto& block = m_blocks[b];
    block.insert(std::lower_bound(block.begin(), block.end(), e), e);
    m_last[b] = block.back();
    ++m_size;
    if (block.size() >= 2 * kBlockSize) {
        std::vector<IndexEntry> upper(block.begin() + static_cast<std::ptrdiff_t>(kBlockSize), block.end());
        block.resize(kBlockSize);
        m_blocks.insert(m_blocks.begin() + static_cast<std::ptrdiff_t>(b + 1), std::move(upper));
        rebuild();
    } else {
        fenwickAdd(b, 1);
    }
}

bool OrderIndex::erase(const IndexEntry& e) {
    if (m_blocks.empty()) {
        return false;
    }
    size_t b = blockFor(e);
    auto& block = m_blocks[b];
    auto it = std::lower_bound(block.begin(), block.end(), e);
    if (it == block.end() || !(*it == e)) {
        return false;
    }
    block.erase(it);
    --m_size;
    if (block.empty()) {
        m_blocks.erase(m_blocks.begin() + static_cast<std::ptrdiff_t>(b));
        rebuild();
    } else {
        m_last[b] = block.back();
        fenwickAdd(b, -1);
    }
    return true;
}

size_t OrderIndex::countLess(const IndexEntry& e) const {
    if (m_blocks.empty()) {
        return 0;
    }
    auto it = std::lower_bound(m_last.begin(), m_last.end(), e);
    size_t b = static_cast<size_t>(it - m_last.begin());
    if (b == m_blocks.size()) {
        return m_size;
    }
    const auto& block = m_blocks[b];
    return prefix(b) + static_cast<size_t>(std::lower_bound(block.begin(), block.end(), e) - block.begin());
}

IndexEntry OrderIndex::at(size_t i) const {
    size_t block = 0;
    size_t offset = 0;
    locate(i, &block, &offset);
    return m_blocks[block][offset];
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
        out.push_back(m_blocks[block][offset]);
        if (++offset == m_blocks[block].size()) {
            ++block;
            offset = 0;
        }
    }
}

void OrderIndex::locate(size_t i, size_t* block, size_t* offset) const {
    // Fenwick descent: the largest block count whose prefix is <= i.
    size_t pos = 0;
    size_t remaining = i;
    size_t step = 1;
    while (step * 2 < m_fenwick.size()) {
        step *= 2;
    }
    for (; step > 0; step /= 2) {
        size_t next = pos + step;
        if (next < m_fenwick.size() && static_cast<size_t>(m_fenwick[next]) <= remaining) {
            pos = next;
            remaining -= static_cast<size_t>(m_fenwick[next]);
        }
    }
    *block = pos;
    *offset = remaining;
}

std::vector<IndexEntry> OrderIndex::entries() const {
    std::vector<IndexEntry> all;
    all.reserve(m_size);
    for (const auto& block : m_blocks) {
        all.insert(all.end(), block.begin(), block.end());
    }
    return all;
}

} // namespace rankd
