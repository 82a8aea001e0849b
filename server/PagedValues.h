// A table's values by user id: pages of a few dozen values side by side in one arena, found
// through a two-level directory of page numbers, so that a lookup is two loads from small, hot
// directories and one from the page, and a table costs by the stretches of ids it holds, never
// by the highest id in it.
#pragma once
#include "HugePages.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rankd {

class PagedValues {
public:
    static constexpr int64_t kNone = INT64_MIN;
    static constexpr int kPageBits = 5;    // 32 values (256 bytes) a page
    static constexpr int kSectionBits = 8; // 256 page numbers (1 KiB) a section

    [[nodiscard]] int64_t get(int32_t id) const {
        const auto u = static_cast<uint32_t>(id);
        const size_t s = u >> (kPageBits + kSectionBits);
        if (s >= m_sectionOf.size() || m_sectionOf[s] == 0) {
            return kNone;
        }
        const uint32_t page = m_sections[m_sectionOf[s] - 1].pages[(u >> kPageBits) & kSectionMask];
        return page ? m_pages[page - 1].values[u & kPageMask] : kNone;
    }
    void set(int32_t id, int64_t value) {
        const auto u = static_cast<uint32_t>(id);
        const size_t s = u >> (kPageBits + kSectionBits);
        if (s >= m_sectionOf.size()) {
            m_sectionOf.resize(s + 1);
        }
        if (m_sectionOf[s] == 0) {
            m_sections.emplace_back();
            m_sectionOf[s] = static_cast<uint32_t>(m_sections.size());
        }
        uint32_t& page = m_sections[m_sectionOf[s] - 1].pages[(u >> kPageBits) & kSectionMask];
        if (page == 0) {
            m_pages.emplace_back();
            page = static_cast<uint32_t>(m_pages.size());
        }
        int64_t& slot = m_pages[page - 1].values[u & kPageMask];
        m_count += (slot == kNone) - (value == kNone);
        slot = value;
    }
    // How many ids have a value.
    [[nodiscard]] size_t size() const { return m_count; }

private:
    static constexpr uint32_t kPageMask = (1u << kPageBits) - 1;
    static constexpr uint32_t kSectionMask = (1u << kSectionBits) - 1;
    struct alignas(64) Page {
        Page() {
            for (int64_t& v : values) {
                v = kNone;
            }
        }
        int64_t values[1u << kPageBits];
    };
    struct Section {
        uint32_t pages[1u << kSectionBits] = {}; // 1 + the page's number in m_pages; 0: none
    };

    std::vector<uint32_t> m_sectionOf; // 1 + the number in m_sections of each section of ids; 0: none
    std::vector<Section> m_sections;
    std::vector<Page, HugePageAllocator<Page>> m_pages;
    size_t m_count = 0;
};

} // namespace rankd
