/*
 * Checks the three-band WarmEq by its output. Levels of 0.5 pass input unchanged and levels of 0
 * silence it. Setting one band to zero removes DC (low band) or the Nyquist alternation (high
 * band) once settled. A boost above 0.5 adds a parabolic-shaped copy of the band on top of the
 * signal.
 */
#include "engine/effects/WarmEq.h"

#include "EffectTestSupport.h"

#include <gtest/gtest.h>

namespace solvane
{
namespace
{
using namespace effecttest;

// Exact equality at 0.5 on every band, so the neutral setting may not even round differently.
TEST (WarmEq, NeutralLevelsAreAnExactBypassAndZeroLevelsAreSilent)
{
    const auto input = noise (4096, 0.9f, 5);

    WarmEq neutral;
    auto x = input;
    neutral.process (x.data(), (int) x.size(), { 0.5, 0.5, 0.5 });
    EXPECT_EQ (x, input);

    WarmEq off;
    auto y = input;
    off.process (y.data(), (int) y.size(), { 0.0, 0.0, 0.0 });
    EXPECT_EQ (peak (y), 0.0f);
}

TEST (WarmEq, ABandAtZeroRemovesWhatLivesInThatBand)
{
    // DC lives in the low band, the Nyquist alternation in the high band; after
    // the filters settle, cutting the band removes the signal, cutting another keeps it.
    const int length = 8000;
    std::vector<float> dc ((size_t) length, 0.5f);
    std::vector<float> nyquist ((size_t) length);
    for (int i = 0; i < length; ++i)
        nyquist[(size_t) i] = (i % 2 == 0) ? 0.5f : -0.5f;

    struct Case
    {
        const char* what;
        const std::vector<float>* signal;
        WarmEq::Settings levels;
        double expectedRms;
    };
    // RMS is taken over the last 1000 of 8000 samples. A constant 0.5 or an alternating ±0.5 has
    // RMS 0.5, so 0.5 means kept, 0 means removed, and 0.25 means halved.
    const Case cases[] = {
        { "dc, low cut", &dc, { 0.0, 0.5, 0.5 }, 0.0 },
        { "dc, mid cut", &dc, { 0.5, 0.0, 0.5 }, 0.5 },
        { "dc, high cut", &dc, { 0.5, 0.5, 0.0 }, 0.5 },
        { "nyquist, high cut", &nyquist, { 0.5, 0.5, 0.0 }, 0.0 },
        { "nyquist, low cut", &nyquist, { 0.0, 0.5, 0.5 }, 0.5 },
        { "dc, low at 0.25", &dc, { 0.25, 0.5, 0.5 }, 0.25 },
    };
    for (const auto& c : cases)
    {
        WarmEq eq;
        auto x = *c.signal;
        eq.process (x.data(), length, c.levels);
        EXPECT_NEAR (rms (x, length - 1000, length), c.expectedRms, 1e-3) << c.what;
    }
}

TEST (WarmEq, BoostAddsTheShapedBandOnTopOfTheRemappedLevel)
{
    struct Case
    {
        double level, input;
    };
    for (const Case c : { Case { 0.75, 0.1 }, Case { 1.0, 0.1 }, Case { 0.6, -0.2 }, Case { 1.0, 0.5 }, Case { 0.9, -0.05 } })
    {
        // Remapped level v' = 0.5 + 0.5 (2 (v - 0.5))^2; shaper input s = 12 (v' - 0.5) x.
        const double remapped = 0.5 + 0.5 * std::pow (2.0 * (c.level - 0.5), 2.0);
        EXPECT_DOUBLE_EQ (WarmEq::remapLevel (c.level), remapped);
        // Example: level 0.75 remaps to 0.625, giving s = 12·0.125·0.1 = 0.15 and shaped = 0.3 -
        // 0.0225 = 0.2775. The expected output is then 0.1 + 0.6·0.2775 = 0.2665.
        const double s = std::clamp (12.0 * (remapped - 0.5) * c.input, -1.0, 1.0);
        // A curve that is odd in s, reaching ±1 with zero slope at s = ±1.
        const double shaped = s >= 0 ? 2 * s - s * s : s * s + 2 * s;
        const double expected = c.input + 0.6 * shaped;

        // A settled DC input sits entirely in the low band.
        WarmEq eq;
        std::vector<float> x (20000, (float) c.input);
        eq.process (x.data(), (int) x.size(), { c.level, 0.5, 0.5 });
        EXPECT_NEAR (x.back(), expected, 1e-5) << c.level << " " << c.input;
    }
    // Below 0.5 the remap leaves the level unchanged.
    EXPECT_DOUBLE_EQ (WarmEq::remapLevel (0.3), 0.3);
}
} // namespace
} // namespace solvane
