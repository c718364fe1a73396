#pragma once
#include <cstddef>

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

private:
    void release() noexcept;

    void* start = nullptr;
    std::size_t bytes = 0;
    std::size_t mappedBytes = 0; // what to give back: whole pages (Linux)
};
} // namespace solvane
