/*
 * Keeps up to kSlots mixed wave cycles in one contiguous buffer, slot i starting i * kLength
 * doubles in. find() matches a request to a slot by blend, both table pointers and the exact
 * fraction. It builds a cycle once enough lookups ask for it within one block, or at once if the
 * slot was already asked for in an earlier block. A new request evicts the least recently used
 * slot not touched this block.
 */
#include "engine/oscillators/ShapeTableCache.h"

#include "engine/WaveTables.h"

#include <algorithm>
#include <cmath>

namespace solvane
{
namespace
{
constexpr int kLength = WaveTables::kLength;
constexpr int kMask = WaveTables::kMask;
constexpr int kHalf = kLength / 2;
} // namespace

ShapeTableCache::ShapeTableCache() : storage ((size_t) kSlots * (size_t) kLength) {}

double* ShapeTableCache::data (int slot) noexcept
{
    return storage.data() + (size_t) slot * (size_t) kLength;
}

double ShapeTableCache::switchPointFor (double fraction) noexcept
{
    // The fraction is clamped to [0, 1], so 0.25 gives kLength / 4.
    return (double) kLength * std::clamp (fraction, 0.0, 1.0);
}

int ShapeTableCache::switchBoundary (double switchPoint) noexcept
{
    // A phase p in [i, i + 1) lies before the switch point for every i below
    // floor(point) and after it for every i above; only i = floor(point) depends on p.
    return (int) std::floor (switchPoint);
}

int ShapeTableCache::builtCount() const noexcept
{
    return (int) std::count_if (slots.begin(), slots.end(), [] (const Slot& s) { return s.built; });
}

void ShapeTableCache::build (int index) noexcept
{
    Slot& s = slots[(size_t) index];
    double* out = data (index);
    const double* A = s.a;
    const double* B = s.b;
    const double f = s.fraction;
    switch (s.blend)
    {
        case Blend::crossfade:
            for (int i = 0; i < kLength; ++i)
                out[i] = (1.0 - f) * B[i] + f * A[i];
            break;
        case Blend::sawMinusSaw:
            for (int i = 0; i < kLength; ++i)
                out[i] = B[i] - f * B[(i + kHalf) & kMask];
            break;
        case Blend::switchAt:
        {
            // With a switch point of 100.5, boundary is 100: entries 0 to 99 copy A, and the
            // entries from 100 on store B.
            const int boundary = switchBoundary (switchPointFor (f));
            for (int i = 0; i < kLength; ++i)
                out[i] = i < boundary ? A[i] : B[i];
            break;
        }
    }
    s.built = true;
}

const double* ShapeTableCache::find (Blend blend, const double* a, const double* b, double fraction, long work) noexcept
{
    if (a == nullptr || b == nullptr || storage.empty())
        return nullptr;

    for (int i = 0; i < kSlots; ++i)
    {
        Slot& s = slots[(size_t) i];
        // lastUsed 0 marks an unused slot. The negated equality makes a fraction that is not a
        // number never match.
        if (s.lastUsed == 0 || s.blend != blend || s.a != a || s.b != b || ! (s.fraction == fraction))
            continue;
        if (! s.built)
        {
            const bool askedBefore = s.lastUsed < generation;
            // Work adds up only within one block. Two lookups of 3000 in the same block reach 6000
            // and trigger a build.
            s.pendingWork = (askedBefore ? 0 : s.pendingWork) + work;
            if (askedBefore || s.pendingWork >= kBuildWork)
                build (i);
        }
        s.lastUsed = generation;
        // While the slot is unbuilt, the caller mixes per sample.
        return s.built ? data (i) : nullptr;
    }

    // A new shape takes the slot used longest ago, never one this block reads.
    int victim = -1;
    for (int i = 0; i < kSlots; ++i)
    {
        const Slot& s = slots[(size_t) i];
        // Never-used slots (lastUsed 0) are picked first.
        if (s.lastUsed < generation && (victim < 0 || s.lastUsed < slots[(size_t) victim].lastUsed))
            victim = i;
    }
    // Every slot is read by this block, so nothing is cached.
    if (victim < 0)
        return nullptr;
    Slot& s = slots[(size_t) victim];
    s.blend = blend;
    s.a = a;
    s.b = b;
    s.fraction = fraction;
    s.lastUsed = generation;
    s.pendingWork = work;
    s.built = false;
    if (work >= kBuildWork)
        build (victim);
    return s.built ? data (victim) : nullptr;
}
} // namespace solvane
