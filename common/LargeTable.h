#pragma once
#include <cstddef>
#include <memory>
#include <new>

// Tables of some megabytes that a load fills in one pass. First touching
// their memory a 4 KB page at a time costs a page fault each, which is most of
// what filling them costs; mapped on their own and aligned to 2 MB, the part a
// load is about to fill can be backed by 2 MB pages instead, where the system
// allows it. Nothing is backed before a load says it will write it, so a
// small site touches no more than it fills.
namespace vesk::largetable {

inline constexpr std::size_t kHugePage = std::size_t(2) << 20;

// Address space of at least bytes, aligned to 2 MB; nullptr when none is left.
void *map(std::size_t bytes);
void unmap(void *p, std::size_t bytes);
// The bytes from p on are about to be written: they are backed at once, the
// whole 2 MB units among them by 2 MB pages, where the system allows
// (silently not where it does not).
void expectFilled(void *p, std::size_t bytes);

// Address space mapped whole and given back with its owner.
class Region {
public:
    explicit Region(std::size_t bytes) : m_data(map(bytes)), m_bytes(bytes) {}
    Region(const Region &) = delete;
    Region &operator=(const Region &) = delete;
    ~Region() { unmap(m_data, m_bytes); }
    void *data() const { return m_data; } // nullptr: none could be mapped
    std::size_t size() const { return m_data ? m_bytes : 0; }

private:
    void *m_data;
    std::size_t m_bytes;
};

// For a vector reserved whole: a reservation of 2 MB or more is mapped on its
// own, a smaller one comes from the heap as usual.
template <typename T> struct Allocator {
    using value_type = T;
    Allocator() = default;
    template <typename U> Allocator(const Allocator<U> &) {}
    T *allocate(std::size_t n)
    {
        if (n * sizeof(T) < kHugePage)
            return std::allocator<T>().allocate(n);
        if (void *p = map(n * sizeof(T)))
            return static_cast<T *>(p);
        throw std::bad_alloc();
    }
    void deallocate(T *p, std::size_t n)
    {
        if (n * sizeof(T) < kHugePage)
            std::allocator<T>().deallocate(p, n);
        else
            unmap(p, n * sizeof(T));
    }
    template <typename U> bool operator==(const Allocator<U> &) const { return true; }
};

} // namespace vesk::largetable
