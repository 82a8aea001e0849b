// Storage for the large arrays of the in-memory indexes. A span of 2 MiB or more is mapped on a
// 2 MiB boundary and marked for transparent huge pages, so that random reads over tens of
// megabytes cost no TLB miss each; a smaller span comes from the heap, so that a small table
// costs its bytes and no more.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

namespace rankd {

namespace hugepages {
constexpr size_t kSpan = size_t{2} << 20;
// A mapping of at least `bytes` (a multiple of kSpan) on a kSpan boundary; throws
// std::bad_alloc when the system has no room.
void* map(size_t bytes);
void unmap(void* p, size_t bytes);
} // namespace hugepages

template <typename T> class HugePageAllocator {
public:
    using value_type = T;

    HugePageAllocator() = default;
    template <typename U> HugePageAllocator(const HugePageAllocator<U>&) {} // NOLINT: rebinding

    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        const size_t bytes = n * sizeof(T);
        if (bytes >= hugepages::kSpan) {
            return static_cast<T*>(hugepages::map(bytes));
        }
        return static_cast<T*>(::operator new(bytes, std::align_val_t{alignof(T)}));
    }
    void deallocate(T* p, size_t n) {
        const size_t bytes = n * sizeof(T);
        if (bytes >= hugepages::kSpan) {
            hugepages::unmap(p, bytes);
        } else {
            ::operator delete(p, std::align_val_t{alignof(T)});
        }
    }
    template <typename U> bool operator==(const HugePageAllocator<U>&) const { return true; }
};

} // namespace rankd
