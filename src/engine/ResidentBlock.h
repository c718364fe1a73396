#pragma once
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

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

private:
    static void* map (std::size_t n, std::size_t& mappedBytes);
    static void unmap (void* p, std::size_t mappedBytes) noexcept;
    void release() noexcept;

    void* start = nullptr;
    std::size_t bytes = 0;
    std::size_t mappedBytes = 0; // what to give back: whole pages (Linux)
};

// n values of T in a ResidentBlock, which start as all-zero bytes (0.0 for
// the floating types). For buffers that used to be zero-filled vectors: no
// loop touches every page at construction, and the audio thread never meets
// a page the kernel has not backed yet.
template <typename T>
class ResidentArray
{
    static_assert (std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                   "the values are all-zero bytes until written and are never destroyed");

public:
    ResidentArray() noexcept = default;
    explicit ResidentArray (std::size_t n) : block (n * sizeof (T)), count (n) {}
    ResidentArray (ResidentArray&& other) noexcept
        : block (std::move (other.block)), count (std::exchange (other.count, 0))
    {
    }
    ResidentArray& operator= (ResidentArray&& other) noexcept
    {
        block = std::move (other.block);
        count = std::exchange (other.count, 0);
        return *this;
    }

    T* data() const noexcept { return static_cast<T*> (block.data()); }
    std::size_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }
    T& operator[] (std::size_t i) const noexcept { return data()[i]; }
    T* begin() const noexcept { return data(); }
    T* end() const noexcept { return data() + count; }

private:
    ResidentBlock block;
    std::size_t count = 0;
};

// One object of T built inside a ResidentBlock: for a large object whose
// members (rings, tables) would otherwise fault in page by page as its
// constructor first writes them.
template <typename T>
class ResidentObject
{
public:
    template <typename... Args>
    explicit ResidentObject (Args&&... args) : block (sizeof (T))
    {
        static_assert (alignof (T) <= alignof (std::max_align_t), "pages are aligned to at least this");
        object = new (block.data()) T (std::forward<Args> (args)...);
    }
    ~ResidentObject() { object->~T(); }
    ResidentObject (const ResidentObject&) = delete;
    ResidentObject& operator= (const ResidentObject&) = delete;

    T* get() const noexcept { return object; }
    T& operator*() const noexcept { return *object; }
    T* operator->() const noexcept { return object; }

private:
    ResidentBlock block;
    T* object = nullptr;
};
} // namespace solvane
