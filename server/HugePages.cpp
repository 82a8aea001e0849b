#include "HugePages.h"

#include <cstdint>

#include <sys/mman.h>

namespace rankd::hugepages {
namespace {
size_t rounded(size_t bytes) {
    return (bytes + kSpan - 1) / kSpan * kSpan;
}
} // namespace

void* map(size_t bytes) {
    const size_t size = rounded(bytes);
    if (size < bytes) {
        throw std::bad_alloc();
    }
    // Mapped one span larger, then trimmed to the boundary inside it.
    void* raw = ::mmap(nullptr, size + kSpan, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kSpan - 1) / kSpan * kSpan;
    if (aligned > start) {
        ::munmap(raw, aligned - start);
    }
    const uintptr_t end = start + size + kSpan;
    if (end > aligned + size) {
        ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    }
    // Only advice: without transparent huge pages the span works on small pages.
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void unmap(void* p, size_t bytes) {
    ::munmap(p, rounded(bytes));
}

} // namespace rankd::hugepages
