/*
 * Tests a chorus unit with three delay taps at base delays 17, 43 and 67 samples, each scaled by
 * the unit's channel scale and by the time setting and weighted by 1/sqrt(3). With modulation at 0
 * the impulse response can be computed exactly, so several tests compare against linear
 * interpolation between neighbouring samples. Other tests cover the bypass below 1% mix,
 * square-root wet/dry weighting in stereo, the smoothed mix in mono, stretching of the taps by the
 * LFO, and independence from block size. Each unit gets setTimeBase and prepare before process.
 */
#include "engine/effects/ChorusUnit.h"

#include "EffectTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace solvane
{
namespace
{
using namespace effecttest;

constexpr std::array<double, 3> kBases { 17.0, 43.0, 67.0 };
const double kTapNorm = 1.0 / std::sqrt (3.0);

// The impulse response of an unmodulated unit: each tap splits the impulse
// between its two neighbouring samples.
std::vector<double> staticTapResponse (double scale, double time, double wetGain, int length)
{
    std::vector<double> expected ((size_t) length, 0.0);
    for (const double base : kBases)
    {
        // The delay grows with the square of time plus a floor of 0.025; at time 0.5 the factor is
        // 0.275, so the 67 tap sits at 67 × scale × 0.275 samples.
        const double d = base * scale * (time * time + 0.025);
        // The integer part and the fraction split the impulse over two samples: d = 10.3 puts 0.7
        // at sample 10 and 0.3 at sample 11, each times the gain and the tap weight.
        const int whole = (int) d;
        const double frac = d - whole;
        expected[(size_t) whole] += wetGain * (1.0 - frac) * kTapNorm;
        expected[(size_t) whole + 1] += wetGain * frac * kTapNorm;
    }
    return expected;
}

TEST (ChorusUnit, MixBelowOnePercentLeavesTheSignalUntouched)
{
    RateFor rate (44100.0);
    for (const double mix : { 0.0, 0.005, 0.0099 })
        for (const bool mono : { false, true })
        {
            ChorusUnit unit (ChorusUnit::kLeftScale);
            unit.setTimeBase (&rate);
            unit.prepare (512);
            const auto input = noise (4096, 0.8f, 11);
            auto x = input;
            inBlocks (x, 512, [&] (float* b, int n) { unit.process (b, n, { mix, 1.0, 1.0, 1.0 }, mono); });
            // Exact equality: below 1% mix the input must pass bit for bit, in both stereo and
            // mono.
            EXPECT_EQ (x, input) << "mix " << mix << " mono " << mono;
        }
}

TEST (ChorusUnit, UnmodulatedTapsDelayAnImpulseByTheScaledBaseDelays)
{
    RateFor rate (44100.0);
    struct Case
    {
        double scale, time;
    };
    for (const Case c : { Case { ChorusUnit::kLeftScale, 0.0 }, Case { ChorusUnit::kRightScale, 0.0 },
                          Case { ChorusUnit::kLeftScale, 0.5 }, Case { ChorusUnit::kRightScale, 1.0 } })
    {
        ChorusUnit unit (c.scale);
        unit.setTimeBase (&rate);
        unit.prepare (256);
        const int length = 1500;
        auto x = impulse (length);
        // With modulation at 0 the taps keep their static delays; the third setting of 0.3 must
        // not move them.
        inBlocks (x, 256, [&] (float* b, int n) { unit.process (b, n, { 1.0, 0.0, 0.3, c.time }, false); });
        const auto expected = staticTapResponse (c.scale, c.time, 1.0, length);
        for (int i = 0; i < length; ++i)
            ASSERT_NEAR (x[(size_t) i], expected[(size_t) i], 1e-6) << "scale " << c.scale << " time " << c.time << " at " << i;
        EXPECT_NEAR (unit.getTapDelay (2), 67.0 * c.scale * (c.time * c.time + 0.025), 1e-9);
    }
}

TEST (ChorusUnit, StereoMixingWeighsWetAndDryBySquareRoots)
{
    RateFor rate (44100.0);
    for (const double mix : { 0.01, 0.25, 0.7, 1.0 })
    {
        ChorusUnit unit (ChorusUnit::kLeftScale);
        unit.setTimeBase (&rate);
        unit.prepare (512);
        auto x = impulse (200);
        unit.process (x.data(), (int) x.size(), { mix, 0.0, 0.0, 0.0 }, false);
        // At mix 0.25 the dry sample 0 is sqrt(0.75), about 0.866, and the taps are scaled by
        // sqrt(0.25) = 0.5.
        EXPECT_NEAR (x[0], std::sqrt (1.0 - mix), 1e-6) << mix; // taps are still empty at sample 0
        const auto wet = staticTapResponse (ChorusUnit::kLeftScale, 0.0, std::sqrt (mix), 200);
        EXPECT_NEAR (x[8], wet[8], 1e-6) << mix;
        EXPECT_NEAR (x[22], wet[22], 1e-6) << mix;
    }
}

TEST (ChorusUnit, MonoMixingFollowsTheMixWithASmootherStartingAtZero)
{
    RateFor rate (44100.0);
    // An impulse at sample j meets the smoothed mix a_j = 1 - 0.99^(j+1) (mix 1).
    for (const int at : { 0, 5, 63, 300 })
    {
        ChorusUnit unit (ChorusUnit::kLeftScale);
        unit.setTimeBase (&rate);
        unit.prepare (64);
        auto x = impulse (at + 1, 1.0f, at);
        inBlocks (x, 64, [&] (float* b, int n) { unit.process (b, n, { 1.0, 0.0, 0.0, 0.0 }, true); });
        // The test expects the impulse sample to equal sqrt(0.99^(j+1)), about 0.995 at j = 0 and
        // about 0.22 at j = 300.
        EXPECT_NEAR (x[(size_t) at], std::sqrt (std::pow (0.99, at + 1)), 1e-6) << at;
    }
}

TEST (ChorusUnit, ModulationStretchesTheTapsByTheDepthAtTheLfoPeak)
{
    RateFor rate (44100.0);
    // Rate 0.1 Hz moves the LFO phase by 4096 * 0.1 / 44100 per sample: after
    // 110300 samples it sits at 1024.4, the top of the sine (value 1).
    const int settle = 110300;
    struct Case
    {
        double time, modulation;
    };
    for (const Case c : { Case { 0.0, 1.0 }, Case { 0.25, 1.0 }, Case { 0.0, 0.5 } })
    {
        ChorusUnit unit (ChorusUnit::kLeftScale);
        unit.setTimeBase (&rate);
        unit.prepare (1024);
        const ChorusUnit::Settings s { 1.0, c.modulation, 0.0, c.time };
        std::vector<float> x ((size_t) settle + 200, 0.0f);
        x[(size_t) settle] = 1.0f;
        inBlocks (x, 1024, [&] (float* b, int n) { unit.process (b, n, s, false); });

        // The depth falls with the square root of time and scales with modulation: time 0.25 with
        // modulation 1 gives 0.75 - 0.35 = 0.4, and time 0 with modulation 0.5 gives 0.375.
        const double depth = (0.75 - 0.7 * std::sqrt (c.time)) * c.modulation;
        EXPECT_NEAR (unit.getDepth(), depth, 1e-12);
        EXPECT_NEAR (unit.getRateHz(), 0.1, 1e-12);
        // At the LFO peak the first tap's delay is stretched by 1 + depth. The 2e-3 tolerance,
        // against 1e-6 elsewhere, leaves room for the phase sitting at 1024.4 rather than exactly
        // at the top.
        const double d = kBases[0] * ChorusUnit::kLeftScale * (c.time * c.time + 0.025) * (1.0 + depth);
        const int whole = (int) d;
        const double frac = d - whole;
        EXPECT_NEAR (x[(size_t) (settle + whole)], (1.0 - frac) * kTapNorm, 2e-3) << c.time << " " << c.modulation;
        EXPECT_NEAR (x[(size_t) (settle + whole + 1)], frac * kTapNorm, 2e-3) << c.time << " " << c.modulation;
    }
}

TEST (ChorusUnit, BlocksLongerThanPreparedAreProcessedLikeShortOnes)
{
    RateFor rate (44100.0);
    const ChorusUnit::Settings s { 0.6, 0.8, 0.7, 0.4 };
    const auto input = noise (20000, 0.5f, 3);
    ChorusUnit small (ChorusUnit::kRightScale), large (ChorusUnit::kRightScale);
    small.setTimeBase (&rate);
    large.setTimeBase (&rate);
    small.prepare (64);
    large.prepare (64); // 8192-sample blocks run in LFO-sized pieces
    // The same settings and input go through both units, one in 64-sample blocks and one in
    // 8192-sample blocks; the outputs must agree within 1e-5 at every sample.
    auto a = input, b = input;
    inBlocks (a, 64, [&] (float* p, int n) { small.process (p, n, s, false); });
    inBlocks (b, 8192, [&] (float* p, int n) { large.process (p, n, s, false); });
    ASSERT_TRUE (allFinite (b));
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_NEAR (a[i], b[i], 1e-5) << i;
}
} // namespace
} // namespace solvane
