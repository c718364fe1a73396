#include "engine/effects/Saturator.h"

#include "EffectTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace solvane
{
namespace
{
using namespace effecttest;

constexpr int kAllTypes[] = { Saturator::kClassic1, Saturator::kClassic2, Saturator::kTube1,
                              Saturator::kTube2, Saturator::kCompressor, Saturator::kVaruzTube };

std::vector<float> saturate (Saturator& s, std::vector<float> x, double q, int type, int block)
{
    inBlocks (x, block, [&] (float* b, int n) { s.process (b, n, q, type); });
    return x;
}

TEST (Saturator, DriveAtOrBelowTheThresholdIsAnExactBypass)
{
    const auto input = noise (2048, 1.5f, 21);
    // D = 20 q^2: q = 0.0223 gives 0.00995, below the 0.01 threshold.
    for (const int type : kAllTypes)
        for (const double q : { 0.0, 0.01, 0.0223 })
        {
            Saturator s;
            EXPECT_EQ (saturate (s, input, q, type, 256), input) << Saturator::getTypeName (type) << " q " << q;
        }
    // Just above the threshold every type changes the signal.
    for (const int type : kAllTypes)
    {
        Saturator s;
        EXPECT_NE (saturate (s, input, 0.0225, type, 256), input) << Saturator::getTypeName (type);
    }
}

TEST (Saturator, ClassicTypesNormaliseByN)
{
    struct Case
    {
        double q;
        double expectedN;
    };
    // N = D up to D = 1, 1 + sqrt(D - 1) above: q = 1 gives D = 20 and N = 1 + sqrt(19).
    for (const Case c : { Case { 1.0, 1.0 + std::sqrt (19.0) }, Case { 0.2, 0.8 }, Case { 0.5, 1.0 + std::sqrt (4.0) } })
    {
        const double drive = Saturator::driveFor (c.q);
        EXPECT_NEAR (drive, 20.0 * c.q * c.q, 1e-6);
        EXPECT_NEAR (Saturator::normaliserFor (drive), c.expectedN, 1e-6) << c.q;
    }

    const double n = 1.0 + std::sqrt (19.0);
    struct Sample
    {
        int type;
        float x;
        double expected;
    };
    const Sample samples[] = {
        { Saturator::kClassic1, 0.001f, std::tanh (20.0 * 0.001) / n },
        { Saturator::kClassic1, 0.3f, std::tanh (6.0) / n },
        { Saturator::kClassic1, -5.0f, -1.0 / n },
        { Saturator::kClassic2, 0.2f, 1.0 / n },    // D x = 4: the clipper's full scale
        { Saturator::kClassic2, 0.1f, 0.9375 / n }, // a = 0.5, b = -0.75, C = 0.9375
        { Saturator::kClassic2, -3.0f, -1.0 / n },
    };
    for (const auto& c : samples)
    {
        Saturator s;
        float x = c.x;
        s.process (&x, 1, 1.0, c.type);
        EXPECT_NEAR (x, c.expected, 1e-6) << Saturator::getTypeName (c.type) << " " << c.x;
    }
}

TEST (Saturator, StatePersistsAcrossBlocks)
{
    // Stateful types give the same result whether a signal arrives in one
    // block or in many small ones.
    const auto input = sine (30000, 220.0 / 44100.0, 1.2f);
    for (const int type : kAllTypes)
        for (const double q : { 0.3, 1.0 })
        {
            Saturator whole, pieces;
            const auto a = saturate (whole, input, q, type, 30000);
            const auto b = saturate (pieces, input, q, type, 7);
            for (size_t i = 0; i < a.size(); ++i)
                ASSERT_FLOAT_EQ (a[i], b[i]) << Saturator::getTypeName (type) << " at " << i;
        }
}

TEST (Saturator, ResetReturnsEveryTypeToItsInitialState)
{
    const auto loud = sine (20000, 100.0 / 44100.0, 2.0f);
    const auto probe = sine (4000, 330.0 / 44100.0, 0.8f);
    for (const int type : kAllTypes)
    {
        Saturator fresh, used, requested;
        saturate (used, loud, 0.9, type, 512);
        saturate (requested, loud, 0.9, type, 512);
        used.reset();
        requested.requestReset(); // honoured at the start of the next block
        const auto expected = saturate (fresh, probe, 0.9, type, 512);
        EXPECT_EQ (saturate (used, probe, 0.9, type, 512), expected) << Saturator::getTypeName (type);
        EXPECT_EQ (saturate (requested, probe, 0.9, type, 512), expected) << Saturator::getTypeName (type);
    }
}

TEST (Saturator, EnvelopeTypesTameASustainedLoudSignal)
{
    // A steady loud sine: the envelope builds up, so the late output is quieter
    // than the first cycle's, and the gains stay inside their ranges.
    const auto input = sine (44100, 200.0 / 44100.0, 1.5f);
    for (const int type : { Saturator::kTube1, Saturator::kTube2, Saturator::kCompressor, Saturator::kVaruzTube })
    {
        Saturator s;
        const auto y = saturate (s, input, 1.0, type, 512);
        const double early = peak (y, 0, 220), late = peak (y, 40000, 44100);
        EXPECT_LT (late, early) << Saturator::getTypeName (type);
        EXPECT_GE (s.getTubeGain(), 0.5);
        EXPECT_LE (s.getTubeGain(), 1.0);
        EXPECT_LE (s.getEnvelope(), 1.0);
    }
}

TEST (Saturator, OutputBoundsFollowFromEachShape)
{
    // tube 1: |y| <= |x| (1 + D/16); tube 2: |y| <= |x| + 1 + q; VaruZ: below
    // (1 - 0.1 q)(E + 1) with E = 0.9 - 0.2 q; classic: 1/N.
    const auto input = noise (44100, 8.0f, 77);
    for (const double q : { 0.1, 0.5, 1.0 })
    {
        const double d = Saturator::driveFor (q);
        const double n = Saturator::normaliserFor (d);
        for (const int type : kAllTypes)
        {
            Saturator s;
            const auto y = saturate (s, input, q, type, 1000);
            ASSERT_TRUE (allFinite (y));
            for (size_t i = 0; i < y.size(); ++i)
            {
                const double x = std::fabs (input[i]);
                double bound = 0.0;
                switch (type)
                {
                    case Saturator::kClassic1:
                    case Saturator::kClassic2: bound = 1.0 / n; break;
                    case Saturator::kTube1: bound = x * (1.0 + d / 16.0); break;
                    case Saturator::kTube2: bound = x + 1.0 + q; break;
                    case Saturator::kCompressor: bound = x * (1.0 + 0.6 * q); break;
                    case Saturator::kVaruzTube: bound = (1.0 - 0.1 * q) * (0.9 - 0.2 * q + 1.0); break;
                    default: break;
                }
                ASSERT_LE (std::fabs (y[i]), bound + 1e-5) << Saturator::getTypeName (type) << " q " << q << " at " << i;
            }
        }
    }
}

TEST (Saturator, VaruzTubeStaysFiniteUnderVeryLoudInput)
{
    // Far above full scale the envelope would overshoot 1 and turn the input
    // gain negative; it is held at 1, so the stage keeps working.
    for (const float amplitude : { 50.0f, 1000.0f, 1.0e6f })
    {
        Saturator s;
        const auto y = saturate (s, noise (20000, amplitude, 9), 1.0, Saturator::kVaruzTube, 64);
        EXPECT_TRUE (allFinite (y)) << amplitude;
        EXPECT_LE (s.getEnvelope(), 1.0);
        // and it recovers: a quiet signal afterwards comes through again
        const auto quiet = saturate (s, sine (44100, 0.01, 0.1f), 1.0, Saturator::kVaruzTube, 64);
        EXPECT_GT (peak (quiet, 40000, 44100), 0.05f) << amplitude;
    }
}

TEST (Saturator, CompressorAtFullAmountNeverLetsASampleAboveOne)
{
    // At q = 1 the limiter depth B is 1, so a compressed sample e above 1 is
    // scaled by T2 = 1 / (e + 0.0001) on the spot, and gliding gains stay below that.
    const auto input = noise (44100, 8.0f, 31);
    Saturator s;
    const auto y = saturate (s, input, 1.0, Saturator::kCompressor, 333);
    EXPECT_LE (peak (y), 1.0f);
    EXPECT_GT (peak (y), 0.99f);
    EXPECT_LT (s.getLimiterGain(), 1.0f);

    // The very first loud sample: compressor gain 0.0920 S + 0.908 with
    // S = 0.908 + 0.092 T, T = 0.7 / 4.8001; then the limiter brings it to e / (e + 0.0001).
    Saturator first;
    float x = 3.0f;
    first.process (&x, 1, 1.0, Saturator::kCompressor);
    const double fast = 0.998 - 0.09, target = 0.7 / (4.8 + 0.0001);
    const double smooth = fast + (1.0 - fast) * target;
    const double gain = (1.0 - fast) * smooth + fast;
    const double e = gain * 4.8 + 0.0001;
    EXPECT_NEAR (first.getCompressorGain(), gain, 1e-6);
    EXPECT_NEAR (x, gain * 4.8 / e, 1e-5);
}

TEST (Saturator, AnOptionBeyondTheListLeavesTheSignalAlone)
{
    const auto input = noise (512, 1.0f, 4);
    Saturator s;
    EXPECT_EQ (saturate (s, input, 1.0, Saturator::kNumTypes, 512), input);
}
} // namespace
} // namespace solvane
