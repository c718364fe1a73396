#include "engine/oscillators/OctaveOscillator.h"

#include "engine/oscillators/PhaseWrap.h"

#include <algorithm>
#include <cmath>

namespace solvane
{
int OctaveOscillator::zoneFor (int noteIndex, double octaveSemitones) noexcept
{
    const int shifted = noteIndex + (int) octaveSemitones;
    return std::clamp ((shifted * WaveTables::kZones) / WaveTables::kNotes, 0, WaveTables::kZones - 1);
}

const double* OctaveOscillator::tableFor (const WaveTables& t, const double* const* captured, int wave, int zone) noexcept
{
    const auto z = (size_t) std::clamp (zone, 0, WaveTables::kZones - 1);
    switch (wave)
    {
        case kTriangle: return t.triangle[z].data();
        case kSaw: return t.saw[z].data();
        case kSquare: return t.square[z].data();
        case kCaptured: return captured != nullptr ? captured[z] : t.sine.data();
        default: return t.sine.data();
    }
}

int OctaveOscillator::process (int n, const double* table, const double* pitch, const double* baseIncrement, int layers,
                               double octaveFactor, const double* pitchRow, const double* levelRow,
                               double levelParameter, double* left, double* right) noexcept
{
    layers = std::clamp (layers, 1, kMaxLayers);
    constexpr int kSlotSize = 8;
    for (int L = 0; L < layers; ++L)
    {
        double ph = phases[(size_t) L];
        if (std::isnan (ph))
            ph = 0.0;
        const double base = baseIncrement[L] * octaveFactor;
        double* dst = (L & 1) == 0 ? left : right;
        // Level and pitch modulation hold for 8 samples.
        for (int start = 0; start < n; start += kSlotSize)
        {
            const int slot = start / kSlotSize;
            const double level = levelRow != nullptr ? std::clamp (levelParameter + levelRow[slot], 0.0, 2.0) : levelParameter;
            const double pitchMod = pitchRow != nullptr ? pitchRow[slot] : 1.0;
            const int end = std::min (start + kSlotSize, n);
            for (int i = start; i < end; ++i)
            {
                const double inc = base * pitch[i] * pitchMod;
                if (std::isnan (inc))
                {
                    phases[(size_t) L] = ph;
                    return i;
                }
                dst[i] += table[(int) ph] * level;
                ph = wrapPhase (ph + inc);
            }
        }
        phases[(size_t) L] = ph;
    }
    return n;
}
} // namespace solvane
