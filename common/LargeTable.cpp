#include "LargeTable.h"
#include <cstdint>
#include <sys/mman.h>

// Under the leak checker a table's memory is a root like any heap block:
// pointers held only in it (the nodes' own vectors) are not leaks.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define VESK_LSAN_ROOTS 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define VESK_LSAN_ROOTS 1
#endif
#ifdef VESK_LSAN_ROOTS
#include <sanitizer/lsan_interface.h>
#endif

namespace vesk::largetable {

namespace {
std::size_t pages(std::size_t bytes)
{
    constexpr std::size_t page = 4096;
    return (bytes + page - 1) / page * page;
}
} // namespace

void *map(std::size_t bytes)
{
    const std::size_t size = pages(bytes);
    // Mapped 2 MB longer, then cut to the aligned part.
    void *raw = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start)
        munmap(raw, aligned - start);
    if (const std::size_t tail = start + size + kHugePage - (aligned + size))
        munmap(reinterpret_cast<void *>(aligned + size), tail);
#ifdef VESK_LSAN_ROOTS
    __lsan_register_root_region(reinterpret_cast<void *>(aligned), size);
#endif
    return reinterpret_cast<void *>(aligned);
}

void unmap(void *p, std::size_t bytes)
{
    if (!p)
        return;
#ifdef VESK_LSAN_ROOTS
    __lsan_unregister_root_region(p, pages(bytes));
#endif
    munmap(p, pages(bytes));
}

void expectFilled(void *p, std::size_t bytes)
{
    if (!p || bytes == 0)
        return;
#ifdef MADV_HUGEPAGE
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t from = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t to = (start + bytes) & ~(kHugePage - 1);
    if (to > from)
        madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    // Backed in one call rather than a fault a page; an older kernel refuses
    // it and the pages come as they are written.
    madvise(p, pages(bytes), MADV_POPULATE_WRITE);
#endif
}

} // namespace vesk::largetable
