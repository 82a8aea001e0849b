// A table's values by user id: a two-level directory over pages of a few dozen values, so that
// a lookup is two loads from small, hot directories and one from the page, and a table costs
// by the stretches of ids it holds, never by the highest id in it.
#pragma once
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace rankd {

class PagedValues {
public:
    static constexpr int64_t kNone = INT64_MIN;
    static constexpr int kPageBits = 5;    // 32 values (256 bytes) a page
    static constexpr int kSectionBits = 8; // 256 pages (2 KiB of pointers) a section

    [[nodiscard]] int64_t get(int32_t id) const {
        const auto u = static_cast<uint32_t>(id);
        const size_t s = u >> (kPageBits + kSectionBits);
        if (s >= m_sections.size() || !m_sections[s]) {
            return kNone;
        }
        const Page* p = (*m_sections[s])[(u >> kPageBits) & kSectionMask].get();
        return p ? p->values[u & kPageMask] : kNone;
    }
    void set(int32_t id, int64_t value) {
        const auto u = static_cast<uint32_t>(id);
        const size_t s = u >> (kPageBits + kSectionBits);
        if (s >= m_sections.size()) {
            m_sections.resize(s + 1);
        }
        if (!m_sections[s]) {
            m_sections[s] = std::make_unique<Section>();
        }
        auto& page = (*m_sections[s])[(u >> kPageBits) & kSectionMask];
        if (!page) {
            page = std::make_unique<Page>();
        }
        int64_t& slot = page->values[u & kPageMask];
        m_count += (slot == kNone) - (value == kNone);
        slot = value;
    }
    // How many ids have a value.
    [[nodiscard]] size_t size() const { return m_count; }

private:
    static constexpr uint32_t kPageMask = (1u << kPageBits) - 1;
    static constexpr uint32_t kSectionMask = (1u << kSectionBits) - 1;
    struct Page {
        Page() {
            for (int64_t& v : values) {
                v = kNone;
            }
        }
        int64_t values[1u << kPageBits];
    };
    struct Section {
        std::unique_ptr<Page> pages[1u << kSectionBits];
        std::unique_ptr<Page>& operator[](size_t i) { return pages[i]; }
        const std::unique_ptr<Page>& operator[](size_t i) const { return pages[i]; }
    };

    std::vector<std::unique_ptr<Section>> m_sections;
    size_t m_count = 0;
};

} // namespace rankd
