#pragma once
#include "engine/filters/VoiceFilter.h"

#include <array>

namespace solvane
{
// One voice's filter work for a block: its channels (1 mono, 2 stereo), each
// with its own filter state, and the control rows both channels share.
struct FilterChannels
{
    int type = 0;
    int count = 0;
    int n = 0;
    std::array<VoiceFilter*, 2> filter {};
    std::array<double*, 2> samples {};
    const double* cutoff = nullptr;       // one value per 8 samples
    const double* resonanceRow = nullptr; // nullptr: resonance not modulated
};

// Filters the channels of several voices for the same stretch of samples.
// The result is what each channel's own VoiceFilter::process gives.
void filterSideBySide (const FilterChannels* voices, int count) noexcept;
} // namespace solvane
