#pragma once
#include "engine/ResidentBlock.h"

#include <array>
#include <cstdint>

namespace solvane
{
// Oscillators 1 and 2 read one or two wave tables per copy and sample and mix
// them with a fraction that holds for the whole block. Every voice playing the
// same shape in the same zone mixes the same two tables with the same fraction,
// so the mixed cycle is worked out once, kept, and read with a single lookup.
// Each entry is computed with exactly the expression the oscillator would use
// per sample, so reading the kept cycle gives the same bits.
//
// Only the audio thread uses it; every slot is allocated up front.
class ShapeTableCache
{
public:
    static constexpr int kSlots = 16;
    // A cycle is worth building once this many lookups ask for it in one block
    // (about what building it costs), or when it was asked for in an earlier
    // block as well: a shape that holds still pays back within a few blocks.
    static constexpr long kBuildWork = 4096;

    enum class Blend : std::uint8_t
    {
        crossfade,   // (1 - f) b + f a
        sawMinusSaw, // b - f b shifted half a cycle
        switchAt     // a before the switch point, b after (the entry at the point depends on the phase)
    };

    ShapeTableCache();

    // A new host block: what was used before it may be replaced.
    void beginBlock() noexcept { ++generation; }

    // The mixed cycle for these tables and fraction, or nullptr when it is not
    // built (yet), and the caller mixes per sample. work: the lookups the
    // caller is about to make.
    const double* find (Blend blend, const double* a, const double* b, double fraction, long work) noexcept;

    // The index whose entry a switching cycle cannot hold: below it the cycle
    // reads a, above it b, at it a if the phase lies before the switch point.
    static int switchBoundary (double switchPoint) noexcept;
    static double switchPointFor (double fraction) noexcept;

    int builtCount() const noexcept;

private:
    struct Slot
    {
        Blend blend = Blend::crossfade;
        const double* a = nullptr;
        const double* b = nullptr;
        double fraction = 0.0;
        std::uint64_t lastUsed = 0; // 0: never used
        long pendingWork = 0;       // lookups asked for in lastUsed's block while not built
        bool built = false;
    };

    double* data (int slot) noexcept;
    void build (int slot) noexcept;

    std::array<Slot, kSlots> slots {};
    ResidentArray<double> storage; // kSlots cycles, half a megabyte
    std::uint64_t generation = 1;
};
} // namespace solvane
