// A table's values by user id: pages of a few dozen values side by side in one arena, found
// through a two-level directory, so that a lookup is two loads from small, hot directories and
// one from the page, and a table costs by the stretches of ids it holds, never by the highest
// id in it. Every 32-bit value may be stored: which ids have one is kept in the directory,
// beside each page's number.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rankd {

class PagedValues {
public:
    static constexpr int kPageBits = 5;    // 32 values (128 bytes) a page
    static constexpr int kSectionBits = 8; // 256 pages (2 KiB of directory) a section

    // False when the id has no value.
    [[nodiscard]] bool get(int32_t id, int32_t* value) const {
        const auto u = static_cast<uint32_t>(id);
        const size_t s = u >> (kPageBits + kSectionBits);
        if (s >= m_sectionOf.size() || m_sectionOf[s] == 0) {
            return false;
        }
        const Slot& slot = m_sections[m_sectionOf[s] - 1].slots[(u >> kPageBits) & kSectionMask];
        if ((slot.present >> (u & kPageMask) & 1u) == 0) {
            return false;
        }
        *value = m_pages[slot.page].values[u & kPageMask];
        return true;
    }
    void set(int32_t id, int32_t value) {
        const auto u = static_cast<uint32_t>(id);
        const size_t s = u >> (kPageBits + kSectionBits);
        if (s >= m_sectionOf.size()) {
            m_sectionOf.resize(s + 1);
        }
        if (m_sectionOf[s] == 0) {
            m_sections.emplace_back();
            m_sectionOf[s] = static_cast<uint32_t>(m_sections.size());
        }
        Slot& slot = m_sections[m_sectionOf[s] - 1].slots[(u >> kPageBits) & kSectionMask];
        if (slot.present == 0) {
            slot.page = static_cast<uint32_t>(m_pages.size());
            m_pages.emplace_back();
        }
        const uint32_t bit = 1u << (u & kPageMask);
        m_count += (slot.present & bit) == 0;
        slot.present |= bit;
        m_pages[slot.page].values[u & kPageMask] = value;
    }
    // How many ids have a value.
    [[nodiscard]] size_t size() const { return m_count; }

private:
    static constexpr uint32_t kPageMask = (1u << kPageBits) - 1;
    static constexpr uint32_t kSectionMask = (1u << kSectionBits) - 1;
    struct alignas(64) Page {
        int32_t values[1u << kPageBits] = {};
    };
    struct Slot {
        uint32_t page = 0;    // the page's number in m_pages, once it has one
        uint32_t present = 0; // which of the page's ids have a value, by bit; 0 until the page is made
    };
    struct Section {
        Slot slots[1u << kSectionBits];
    };

    std::vector<uint32_t> m_sectionOf; // 1 + the number in m_sections of each section of ids; 0: none
    std::vector<Section> m_sections;
    std::vector<Page> m_pages;
    size_t m_count = 0;
};

} // namespace rankd
