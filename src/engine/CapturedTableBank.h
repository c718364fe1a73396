#pragma once
#include "engine/ResidentBlock.h"
#include "engine/WaveTables.h"

#include <array>
#include <atomic>
#include <mutex>

namespace solvane
{
// The captured ("OH SNAP!") zone tables as the audio thread reads them, double
// buffered so a capture on the message thread never writes a table a voice is
// reading.
//
// The writer fills the spare set and marks it pending; the audio thread takes
// it at the start of its next block (acquireForBlock), after which the old set
// becomes the spare. A writer that finds an earlier capture still pending
// takes it back before overwriting it, so it never touches a set the audio
// thread may have switched to. The active index and the pending flag live in
// one atomic word so both sides see them change together.
class CapturedTableBank
{
public:
    static constexpr int kZones = WaveTables::kZones;
    static constexpr int kLength = WaveTables::kLength;
    using TableSet = std::array<WaveTables::Table, kZones>;

    CapturedTableBank();

    // Message thread (any thread but the audio thread). src holds kZones
    // pointers to kLength doubles each.
    void publish (const double* const* src);
    // The same, with fill (TableSet&) writing the new tables straight into
    // the spare set instead of a copy of them made elsewhere first.
    template <typename Fill>
    void publishFilled (Fill&& fill)
    {
        const std::lock_guard<std::mutex> g (writerLock);
        const int s = reclaimSpare();
        fill (sets[(size_t) (1 - s)]);
        state.store (s | kPendingBit, std::memory_order_release);
    }

    // Audio thread, once at the start of a block: takes a pending set.
    void acquireForBlock() noexcept;

    // Audio thread, after acquireForBlock: the tables of the current set.
    const double* table (int zone) const noexcept
    {
        return sets[(size_t) (state.load (std::memory_order_relaxed) & kActiveBit)][(size_t) zone].data();
    }

    // Not while the audio thread runs (construction, tests).
    const TableSet& activeSet() const noexcept { return sets[(size_t) (state.load() & kActiveBit)]; }

private:
    static constexpr int kActiveBit = 1;
    static constexpr int kPendingBit = 2;

    // Under writerLock: takes back a pending set; returns the active index.
    int reclaimSpare() noexcept;

    // Two sets of twelve tables, 768 kB, zeros until the first publish.
    ResidentArray<TableSet> sets;
    std::atomic<int> state { 0 };
    std::mutex writerLock;
};
} // namespace solvane
