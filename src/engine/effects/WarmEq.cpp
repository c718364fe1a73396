/*
 * Splits each sample into low, mid and high bands with two cascaded low-pass sections, weights or
 * shapes each band by its setting, and sums the three back. The mid section runs on what the low
 * section leaves, and the high band is what remains after that, so the three bands add up to the
 * input exactly. When all settings are neutral the block is skipped and the filters do not
 * advance, so they resume from their old state.
 */
#include "engine/effects/WarmEq.h"

#include <algorithm>

namespace solvane
{
namespace
{
// Two-pole low split (about 280 Hz at 44.1 kHz) and two-pole mid split (about 740 Hz).
constexpr double kLowInput = 0.02, kLowFeedback = 0.96;
constexpr double kMidInput = 0.05, kMidFeedback = 0.9;
constexpr double kBoostDrive = 12.0; // how hard a boosted band hits the shaper
constexpr double kBoostAmount = 0.6; // level of the shaped copy added on top
} // namespace

void WarmEq::reset() noexcept
{
    previousInput = low1 = low2 = previousRest = mid1 = mid2 = 0.0;
}

double WarmEq::remapLevel (double v) noexcept
{
    if (v <= kNeutral)
        return v;
    // Above neutral the distance is doubled and squared, so small boosts grow slowly.
    const double above = 2.0 * (v - kNeutral);
    return kNeutral + kNeutral * above * above;
}

double WarmEq::bandContribution (double v, double b) noexcept
{
    if (v <= kNeutral)
        return 2.0 * v * b;
    const double s = std::clamp (kBoostDrive * (v - kNeutral) * b, -1.0, 1.0);
    // An odd parabola that reaches ±1 at s = ±1 with zero slope there; s = 0.5 gives 0.75.
    const double shaped = s >= 0.0 ? 2.0 * s - s * s : s * s + 2.0 * s;
    return b + kBoostAmount * shaped;
}

void WarmEq::process (float* samples, int n, const Settings& s) noexcept
{
    if (s.low == kNeutral && s.mid == kNeutral && s.high == kNeutral)
        return;

    const double low = remapLevel (s.low), mid = remapLevel (s.mid), high = remapLevel (s.high);
    for (int i = 0; i < n; ++i)
    {
        const double x = samples[i];
        // Each stage has a DC gain of 2 * 0.02 / (1 - 0.96) = 1, and the mid stages likewise, so a
        // constant input ends up entirely in the low band.
        const double newLow1 = kLowInput * (x + previousInput) + kLowFeedback * low1;
        const double newLow2 = kLowInput * (newLow1 + low1) + kLowFeedback * low2;
        previousInput = x;
        low1 = newLow1;
        low2 = newLow2;

        const double rest = x - newLow2;
        const double newMid1 = kMidInput * (rest + previousRest) + kMidFeedback * mid1;
        const double newMid2 = kMidInput * (newMid1 + mid1) + kMidFeedback * mid2;
        previousRest = rest;
        mid1 = newMid1;
        mid2 = newMid2;

        const double highBand = rest - newMid2;
        samples[i] = (float) (bandContribution (low, newLow2) + bandContribution (mid, newMid2)
                              + bandContribution (high, highBand));
    }
}
} // namespace solvane
