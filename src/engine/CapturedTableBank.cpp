#include "engine/CapturedTableBank.h"

#include <algorithm>

namespace solvane
{
CapturedTableBank::CapturedTableBank() : sets (2) {}

int CapturedTableBank::reclaimSpare() noexcept
{
    // Take back a capture the audio thread has not picked up yet; once the
    // pending bit is clear only this thread can change the word again.
    int s = state.load (std::memory_order_acquire);
    while ((s & kPendingBit) != 0)
        if (state.compare_exchange_weak (s, s & kActiveBit, std::memory_order_acq_rel, std::memory_order_acquire))
        {
            s &= kActiveBit;
            break;
        }
    return s & kActiveBit;
}

void CapturedTableBank::publish (const double* const* src)
{
    publishFilled ([src] (TableSet& set) {
        for (int z = 0; z < kZones; ++z)
            std::copy (src[z], src[z] + kLength, set[(size_t) z].begin());
    });
}

void CapturedTableBank::acquireForBlock() noexcept
{
    int s = state.load (std::memory_order_acquire);
    if ((s & kPendingBit) == 0)
        return;
    const int next = 1 - (s & kActiveBit);
    // Fails only when the writer took the set back meanwhile; it will mark a
    // new one pending when it is done.
    state.compare_exchange_strong (s, next, std::memory_order_acq_rel, std::memory_order_relaxed);
}
} // namespace solvane
