#include "engine/ResidentBlock.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#if defined(__linux__)
 #include <sys/mman.h>
 #include <unistd.h>
#endif

namespace solvane
{
namespace
{
constexpr std::size_t kTouchStride = 4096; // the smallest page any of our systems uses

std::size_t roundUp (std::size_t n, std::size_t unit) noexcept
{
    return (n + unit - 1) / unit * unit;
}

// Writes a zero into every page, which the page already holds: the system
// then has to back each page now rather than at its first use.
void touchEveryPage (void* p, std::size_t length) noexcept
{
    auto* bytes = static_cast<volatile unsigned char*> (p);
    for (std::size_t i = 0; i < length; i += kTouchStride)
        bytes[i] = 0;
}
} // namespace

void* ResidentBlock::map (std::size_t n, std::size_t& mappedBytes)
{
#if defined(__linux__)
    const auto page = (std::size_t) sysconf (_SC_PAGESIZE);
    const bool huge = n >= kHugePageSize;
    const std::size_t length = roundUp (n, huge ? kHugePageSize : page);
    // A huge page must start on a 2 MiB boundary: map one more unit than
    // needed, then hand back what lies before and after the aligned part.
    const std::size_t mapped = huge ? length + kHugePageSize : length;
    void* raw = mmap (nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    auto* base = static_cast<unsigned char*> (raw);
    auto* aligned = base;
    if (huge)
    {
        const auto address = reinterpret_cast<std::uintptr_t> (base);
        aligned = base + (roundUp (address, kHugePageSize) - address);
        if (aligned != base)
            munmap (base, (std::size_t) (aligned - base));
        const std::size_t tail = mapped - (std::size_t) (aligned - base) - length;
        if (tail > 0)
            munmap (aligned + length, tail);
        // Only a hint: where huge pages are switched off the block stays in
        // small pages and works the same.
        madvise (aligned, length, MADV_HUGEPAGE);
    }
    // The kernel clears and maps every page in one call (since Linux 5.14);
    // an older kernel refuses the advice and the pages are touched instead.
 #ifdef MADV_POPULATE_WRITE
    if (madvise (aligned, length, MADV_POPULATE_WRITE) != 0)
 #endif
        touchEveryPage (aligned, length);
    mappedBytes = length;
    return aligned;
#else
    void* p = std::calloc (1, n);
    if (p == nullptr)
        throw std::bad_alloc();
    touchEveryPage (p, n);
    mappedBytes = n;
    return p;
#endif
}

void ResidentBlock::unmap (void* p, std::size_t mapped) noexcept
{
#if defined(__linux__)
    munmap (p, mapped);
#else
    (void) mapped;
    std::free (p);
#endif
}

ResidentBlock::ResidentBlock (std::size_t n) : bytes (n)
{
    if (n > 0)
        start = map (n, mappedBytes);
}

void* ResidentBlock::allocate (std::size_t n)
{
    std::size_t mapped = 0;
    return map (n > 0 ? n : 1, mapped);
}

void ResidentBlock::deallocate (void* p, std::size_t n) noexcept
{
    if (p == nullptr)
        return;
        // The mapping's length follows from the size alone, as map worked it out.
#if defined(__linux__)
    n = n > 0 ? n : 1;
    const auto page = (std::size_t) sysconf (_SC_PAGESIZE);
    unmap (p, roundUp (n, n >= kHugePageSize ? kHugePageSize : page));
#else
    unmap (p, n);
#endif
}

void ResidentBlock::makeResident (void* p, std::size_t n) noexcept
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    if (p == nullptr || n == 0)
        return;
    // The first and the last page hold bytes of the caller's, so the whole
    // range lies in mapped, writable memory. A refusal (an older kernel)
    // leaves the pages to fault in at first touch, as they would have.
    const auto page = (std::size_t) sysconf (_SC_PAGESIZE);
    const auto address = reinterpret_cast<std::uintptr_t> (p);
    const auto first = address / page * page;
    const auto end = roundUp (address + n, page);
    madvise (reinterpret_cast<void*> (first), end - first, MADV_POPULATE_WRITE);
#else
    (void) p;
    (void) n;
#endif
}

namespace
{
thread_local ResidentArena* currentArena = nullptr;

// The tag in front of every piece: where it came from.
enum Origin : unsigned char
{
    fromHeap = 1,
    fromArena = 2
};

} // namespace

ResidentArena::Scope::Scope (ResidentArena& arena) noexcept : previous (currentArena)
{
    if (kInUse)
        currentArena = &arena;
}

void ResidentArena::Scope::close() noexcept
{
    if (open)
        currentArena = previous;
    open = false;
}

ResidentArena* ResidentArena::current() noexcept
{
    return currentArena;
}

void* ResidentArena::allocate (std::size_t n)
{
    constexpr auto tag = kAlignment;
    unsigned char* base = nullptr;
    if (currentArena != nullptr)
    {
        base = static_cast<unsigned char*> (currentArena->take (n + tag));
        base[tag - 1] = fromArena;
    }
    else
    {
        base = static_cast<unsigned char*> (::operator new (n + tag, std::align_val_t { kAlignment }));
        ResidentBlock::makeResident (base, n + tag);
        base[tag - 1] = fromHeap;
    }
    return base + tag;
}

void ResidentArena::deallocate (void* p) noexcept
{
    if (p == nullptr)
        return;
    auto* base = static_cast<unsigned char*> (p) - kAlignment;
    if (base[kAlignment - 1] == fromHeap)
        ::operator delete (base, std::align_val_t { kAlignment });
}

void* ResidentArena::take (std::size_t n)
{
    n = roundUp (n, kAlignment);
    if (blocks.empty() || used + n > blocks.back().size())
    {
        // A piece larger than a chunk gets a block of its own.
        blocks.emplace_back (std::max (n, kChunk));
        used = 0;
    }
    void* p = static_cast<unsigned char*> (blocks.back().data()) + used;
    used += n;
    return p;
}

std::size_t ResidentArena::reservedBytes() const noexcept
{
    std::size_t total = 0;
    for (const auto& b : blocks)
        total += b.size();
    return total;
}

ResidentBlock::~ResidentBlock()
{
    release();
}

ResidentBlock::ResidentBlock (ResidentBlock&& other) noexcept
    : start (std::exchange (other.start, nullptr)), bytes (std::exchange (other.bytes, 0)),
      mappedBytes (std::exchange (other.mappedBytes, 0))
{
}

ResidentBlock& ResidentBlock::operator= (ResidentBlock&& other) noexcept
{
    if (this != &other)
    {
        release();
        start = std::exchange (other.start, nullptr);
        bytes = std::exchange (other.bytes, 0);
        mappedBytes = std::exchange (other.mappedBytes, 0);
    }
    return *this;
}

void ResidentBlock::release() noexcept
{
    if (start == nullptr)
        return;
    unmap (start, mappedBytes);
    start = nullptr;
    bytes = mappedBytes = 0;
}
} // namespace solvane
