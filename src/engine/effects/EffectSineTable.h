#pragma once

namespace solvane
{
// One sine cycle of 4096 entries, sin(2 pi k / 4096), for the effects that
// modulate their delays (chorus LFO, reverb comb and pre-delay modulation).
// Built on first use, which happens when the first effect is constructed,
// never on the audio thread.
class EffectSineTable
{
public:
    static constexpr int kSize = 4096;
    static const double* get() noexcept;
};
} // namespace solvane
