#pragma once
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace solvane
{
// A block of memory that reads as zeros and is already backed by real pages
// when the constructor returns. The big buffers of an engine (the spline
// oscillators' cycles, the echo lines) live in such blocks: clearing them
// with a loop at construction cost a page fault per 4 KiB page plus the
// writing, and leaving them untouched would move those faults onto the audio
// thread at the first note.
//
// On Linux the pages come from the kernel already cleared and mapped in one
// call (a region of 2 MiB or more asks for huge pages too, so a few faults
// cover megabytes); elsewhere the block is calloc'ed and every page touched
// once.
class ResidentBlock
{
public:
    ResidentBlock() noexcept = default;
    // Throws std::bad_alloc when the system has no memory for it.
    explicit ResidentBlock (std::size_t bytes);
    ~ResidentBlock();

    ResidentBlock (ResidentBlock&& other) noexcept;
    ResidentBlock& operator= (ResidentBlock&& other) noexcept;
    ResidentBlock (const ResidentBlock&) = delete;
    ResidentBlock& operator= (const ResidentBlock&) = delete;

    void* data() const noexcept { return start; }
    // What was asked for; the mapping behind it may be larger.
    std::size_t size() const noexcept { return bytes; }
    double* doubles() const noexcept { return static_cast<double*> (start); }

    // Sizes from this one up ask for huge pages (and are aligned to them).
    static constexpr std::size_t kHugePageSize = std::size_t { 2 } << 20;

    // The same memory without an owner, for a class's own operator new and
    // delete: deallocate must be given the size that allocate was given.
    static void* allocate (std::size_t bytes);
    static void deallocate (void* p, std::size_t bytes) noexcept;

    // Has the system back, in one call, every page that [p, p + bytes) lies
    // on; what the memory holds does not change. Only where the system
    // offers it (Linux); elsewhere it does nothing.
    static void makeResident (void* p, std::size_t bytes) noexcept;

private:
    static void* map (std::size_t n, std::size_t& mappedBytes);
    static void unmap (void* p, std::size_t mappedBytes) noexcept;
    void release() noexcept;

    void* start = nullptr;
    std::size_t bytes = 0;
    std::size_t mappedBytes = 0; // what to give back: whole pages (Linux)
};

// Where an engine's buffers come from while the engine is built or prepared:
// each voice's object, its block buffers, modulation rows and LFO buffers,
// the captured tables, the shape cache, the scope ring and the reverb lines,
// some 7 MB in a few hundred pieces. Measured on a virtual machine, the first
// write to each 4 KiB page of fresh memory costs microseconds whether or not
// the kernel mapped it beforehand, so a first instance spent most of its
// start-up time there; the arena hands the pieces out of blocks of kChunk
// bytes, which the kernel backs with huge pages where it has them.
//
// An arena is used through a Scope on the thread that builds the engine:
// while one lives, ResidentArena::allocate and ResidentArray take from its
// arena; otherwise (any other thread, a part built on its own in a test)
// from the heap or a block of their own. What an arena handed out is never
// given back one piece at a time (deallocate leaves it where it is) and is
// never handed out twice, so a piece reads as zeros; everything goes with
// the arena, which must therefore outlive every object that took memory from
// it (the engine declares it first). A buffer that grows leaves its old
// piece behind; buffers grow by doubling and only when the host asks for
// longer blocks, so that waste stays below what the buffers hold.
class ResidentArena
{
public:
    // Under AddressSanitizer every piece comes from the heap or a block of its
    // own, where overruns are caught: no Scope makes an arena current then.
#if defined(__SANITIZE_ADDRESS__)
    static constexpr bool kInUse = false;
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer)
    static constexpr bool kInUse = false;
 #else
    static constexpr bool kInUse = true;
 #endif
#else
    static constexpr bool kInUse = true;
#endif

    static constexpr std::size_t kChunk = ResidentBlock::kHugePageSize;
    // Alignment of every piece (and the size of the tag before an allocate's piece).
    static constexpr std::size_t kAlignment = 64;

    ResidentArena() noexcept = default;
    ResidentArena (const ResidentArena&) = delete;
    ResidentArena& operator= (const ResidentArena&) = delete;

    class Scope
    {
    public:
        explicit Scope (ResidentArena& arena) noexcept;
        ~Scope() { close(); }
        Scope (const Scope&) = delete;
        Scope& operator= (const Scope&) = delete;

        // Ends the scope before the object does (once; the innermost first).
        void close() noexcept;

    private:
        ResidentArena* previous;
        bool open = true;
    };

    // The arena of this thread's innermost Scope, or nullptr (always when
    // arenas are not kInUse).
    static ResidentArena* current() noexcept;

    // bytes aligned to kAlignment that read as zeros, from this arena.
    void* take (std::size_t bytes);

    // bytes aligned to kAlignment, backed now, from the current arena or
    // else from the heap. Throws std::bad_alloc.
    static void* allocate (std::size_t bytes);
    // Gives a piece from the heap back; a piece of an arena stays until the
    // arena goes.
    static void deallocate (void* p) noexcept;

    // Bytes of blocks this arena holds.
    std::size_t reservedBytes() const noexcept;

private:
    std::vector<ResidentBlock> blocks;
    std::size_t used = 0; // of the last block
};

// n values of T that start as all-zero bytes (0.0 for the floating types),
// backed from the start: from the current arena, else in a ResidentBlock of
// their own. For buffers that used to be zero-filled vectors: no loop
// touches every page at construction, and the audio thread never meets a
// page the kernel has not backed yet.
template <typename T>
class ResidentArray
{
    static_assert (std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                   "the values are all-zero bytes until written and are never destroyed");
    static_assert (alignof (T) <= ResidentArena::kAlignment, "pieces are aligned to kAlignment");

public:
    ResidentArray() noexcept = default;
    explicit ResidentArray (std::size_t n) : count (n)
    {
        if (auto* arena = ResidentArena::current())
        {
            values = static_cast<T*> (arena->take (n * sizeof (T)));
        }
        else
        {
            block = ResidentBlock (n * sizeof (T));
            values = static_cast<T*> (block.data());
        }
    }
    ResidentArray (ResidentArray&& other) noexcept
        : block (std::move (other.block)), values (std::exchange (other.values, nullptr)),
          count (std::exchange (other.count, 0))
    {
    }
    ResidentArray& operator= (ResidentArray&& other) noexcept
    {
        block = std::move (other.block);
        values = std::exchange (other.values, nullptr);
        count = std::exchange (other.count, 0);
        return *this;
    }

    T* data() const noexcept { return values; }
    std::size_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }
    T& operator[] (std::size_t i) const noexcept { return values[i]; }
    T* begin() const noexcept { return values; }
    T* end() const noexcept { return values + count; }

private:
    ResidentBlock block; // empty when the values are an arena's
    T* values = nullptr;
    std::size_t count = 0;
};

// The standard allocator's interface over ResidentArena: for the per-voice
// buffers that grow with the block size.
template <typename T>
struct ResidentAllocator
{
    static_assert (alignof (T) <= ResidentArena::kAlignment, "pieces are aligned to kAlignment");
    using value_type = T;

    ResidentAllocator() noexcept = default;
    template <typename U>
    ResidentAllocator (const ResidentAllocator<U>&) noexcept
    {
    }

    T* allocate (std::size_t n) { return static_cast<T*> (ResidentArena::allocate (n * sizeof (T))); }
    void deallocate (T* p, std::size_t) noexcept { ResidentArena::deallocate (p); }

    template <typename U>
    bool operator== (const ResidentAllocator<U>&) const noexcept
    {
        return true;
    }
    template <typename U>
    bool operator!= (const ResidentAllocator<U>&) const noexcept
    {
        return false;
    }
};

template <typename T>
using ResidentVector = std::vector<T, ResidentAllocator<T>>;

// One object of T built in memory from the current arena, else in a
// ResidentBlock of its own: for a large object whose members (rings, tables)
// would otherwise fault in page by page as its constructor first writes them.
template <typename T>
class ResidentObject
{
public:
    template <typename... Args>
    explicit ResidentObject (Args&&... args)
    {
        static_assert (alignof (T) <= ResidentArena::kAlignment, "pieces are aligned to kAlignment");
        void* memory = nullptr;
        if (auto* arena = ResidentArena::current())
        {
            memory = arena->take (sizeof (T));
        }
        else
        {
            block = ResidentBlock (sizeof (T));
            memory = block.data();
        }
        object = new (memory) T (std::forward<Args> (args)...);
    }
    ~ResidentObject() { object->~T(); }
    ResidentObject (const ResidentObject&) = delete;
    ResidentObject& operator= (const ResidentObject&) = delete;

    T* get() const noexcept { return object; }
    T& operator*() const noexcept { return *object; }
    T* operator->() const noexcept { return object; }

private:
    ResidentBlock block; // empty when the object is in an arena
    T* object = nullptr;
};
} // namespace solvane
