#pragma once
#include "core/Relaxed.h"
#include "engine/WaveTables.h"

#include <array>
#include <vector>

namespace solvane
{
// Cuts one cycle out of the recent output and turns it into the twelve
// captured zone tables: resample by the capture step, smooth, normalise, and
// low-pass more strongly for each higher zone. Runs on the message thread;
// allocates its work space.
class WaveformCapture
{
public:
    static constexpr int kCycle = WaveTables::kLength;
    static constexpr int kCopies = 3;

    // ring: the output ring of ringSize samples whose latest written slot is
    // writeIndex; captureSize: parameter 772; sampleRate: the engine's rate.
    // Fills the twelve tables of out.
    static void capture (const Relaxed<float>* ring, int ringSize, int writeIndex, double captureSize, double sampleRate,
                         std::array<WaveTables::Table, WaveTables::kZones>& out);

    // The twelve zone tables for one cycle that is already zone 0 (a captured
    // cycle as a program stores it): zone 0 is the cycle itself, each higher
    // zone low-passes the one below, over the cycle repeated.
    static void zonesFromCycle (const double* cycle, double sampleRate, std::array<WaveTables::Table, WaveTables::kZones>& out);

    // The ring step per cycle cell: from 0.25 (spreads 16384 samples) to 1.
    static double stepFor (double captureSize) noexcept;

    // Steps 1-2: one cycle of kCycle cells from the ring, starting kCycle
    // samples before the latest; each ring sample lands in cell floor(x) as x
    // grows by step, a later sample replacing an earlier one.
    static void resample (const Relaxed<float>* ring, int ringSize, int writeIndex, double step, double* cycle) noexcept;

private:
    // Zones firstZone..11 in order, each filtering further what the one before
    // left in work (kCopies cycles in a row); the middle copy is the table.
    static void filterZones (std::vector<double>& work, int firstZone, double sampleRate,
                             std::array<WaveTables::Table, WaveTables::kZones>& out);
};
} // namespace solvane
