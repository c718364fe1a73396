#include "engine/filters/VoiceFilter.h"

#include "core/ParameterIds.h"
#include "unit/filters/AudioFeatures.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

namespace
{
using namespace solvane;
using namespace solvane::testfeatures;

constexpr double kRate = 44100.0;
constexpr int kBlock = 256;

// A filter with its own parameter array, run over whole signals in host-sized blocks.
struct FilterRig
{
    std::unique_ptr<ParameterValue[]> parameters { new ParameterValue[kNumParameters] };
    VoiceFilter filter;

    FilterRig (double resonance, double drive)
    {
        parameters[param::resonance] = resonance;
        parameters[param::overdrive] = drive;
        filter.prepare (parameters.get());
    }

    std::vector<double> run (int type, double cutoff, std::vector<double> x, const double* resonanceRow = nullptr)
    {
        std::vector<double> slots (kBlock / VoiceFilter::kControlInterval, cutoff);
        for (std::size_t start = 0; start < x.size(); start += kBlock)
        {
            const int n = (int) std::min<std::size_t> (kBlock, x.size() - start);
            filter.process (type, x.data() + start, n, slots.data(), resonanceRow);
        }
        return x;
    }
};

// Gain in dB of a steady sine through the filter, measured after it settled.
double gainDb (int type, double cutoff, double resonance, double hz)
{
    constexpr double kAmplitude = 0.1; // small enough to keep every type in its linear range
    FilterRig rig (resonance, 0.0);
    const auto y = rig.run (type, cutoff, sine (hz, kAmplitude, kRate, 44100));
    const std::vector<double> settled (y.begin() + 22050, y.end());
    return decibels (amplitudeAt (settled, hz, kRate) / kAmplitude);
}

// The frequency a cutoff control value names, from each type's coefficient formula.
double onePoleCorner (double coefficient, double rate)
{
    // y += g (x - y): |H|^2 = 1/2 where cos w = (1 + (1 - g)^2 - 2 g^2) / (2 (1 - g))
    const double k = 1.0 - coefficient;
    return std::acos ((1.0 + k * k - 2.0 * coefficient * coefficient) / (2.0 * k)) * rate / (2.0 * kPi);
}

double averagingOnePoleCorner (double c, double rate)
{
    // y = (x + x') c / 2 + (1 - c) y: |H|^2 = 1/2 where cos w = (2 - 2c) / (c^2 - 2c + 2)
    return std::acos ((2.0 - 2.0 * c) / (c * c - 2.0 * c + 2.0)) * rate / (2.0 * kPi);
}

double nominalCutoffHz (int type, double f)
{
    switch (type)
    {
        case VoiceFilter::kLowPass12: return onePoleCorner (f, kRate);
        case VoiceFilter::kLadder: return averagingOnePoleCorner (0.7 * f, 2.0 * kRate);
        case VoiceFilter::kDoubleLadder: return averagingOnePoleCorner (0.85 * f, 2.0 * kRate);
        case VoiceFilter::kHighPass12:
        case VoiceFilter::kBandPass: return kRate * f * 0.25 * 1.570796 / kPi; // F = 2 sin(pi fc / fs)
        case VoiceFilter::kZeroDelayLadder: return 0.5 * f * kRate;            // g = tan(pi fc / fs)
        default: return 0.0;
    }
}

struct ResponseCase
{
    int type;
    double cutoff;
    double resonance;
    double passRatio; // pass band, as a multiple of the cutoff frequency
    double stopRatio; // stop band
    double minAttenuationDb;
};

TEST (VoiceFilter, SineSweepsAttenuateOutsideThePassBand)
{
    const ResponseCase cases[] = {
        // low-pass types: an octave above the cutoff lies well below the pass band
        { VoiceFilter::kLowPass12, 0.05, 0.0, 0.125, 2.0, 9.0 },
        { VoiceFilter::kLowPass12, 0.3, 0.5, 0.125, 2.0, 9.0 },
        { VoiceFilter::kLadder, 0.05, 0.0, 0.125, 2.0, 18.0 },
        { VoiceFilter::kLadder, 0.3, 0.5, 0.125, 2.0, 18.0 },
        { VoiceFilter::kDoubleLadder, 0.05, 0.0, 0.125, 2.0, 18.0 },
        { VoiceFilter::kDoubleLadder, 0.3, 0.5, 0.125, 2.0, 18.0 },
        { VoiceFilter::kZeroDelayLadder, 0.05, 0.0, 0.125, 2.0, 18.0 },
        { VoiceFilter::kZeroDelayLadder, 0.1, 0.5, 0.125, 2.0, 15.0 },
        // high-pass: an octave below the cutoff, and two
        { VoiceFilter::kHighPass12, 0.05, 0.0, 4.0, 0.5, 9.0 },
        { VoiceFilter::kHighPass12, 0.3, 0.5, 4.0, 0.25, 18.0 },
        // band-pass: far below and far above its centre
        { VoiceFilter::kBandPass, 0.3, 0.5, 1.0, 1.0 / 16.0, 9.0 },
        { VoiceFilter::kBandPass, 0.3, 0.5, 1.0, 8.0, 9.0 },
        { VoiceFilter::kBandPass, 0.3, 0.9, 1.0, 1.0 / 16.0, 9.0 },
    };
    for (const auto& c : cases)
    {
        const double fc = nominalCutoffHz (c.type, c.cutoff);
        const double pass = gainDb (c.type, c.cutoff, c.resonance, c.passRatio * fc);
        const double stop = gainDb (c.type, c.cutoff, c.resonance, c.stopRatio * fc);
        SCOPED_TRACE ("type " + std::to_string (c.type) + " cutoff " + std::to_string (c.cutoff) + " at "
                      + std::to_string (fc) + " Hz, resonance " + std::to_string (c.resonance));
        EXPECT_GE (pass - stop, c.minAttenuationDb) << "pass " << pass << " dB, stop " << stop << " dB";
    }
}

TEST (VoiceFilter, LowPassAtCutoffZeroStillPassesLowNotes)
{
    // The two-pole's coefficient never drops below 0.01: low frequencies keep their level.
    for (double hz : { 5.0, 20.0 })
        EXPECT_NEAR (gainDb (VoiceFilter::kLowPass12, 0.0, 0.5, hz), 0.0, 1.0) << hz << " Hz";
    FilterRig rig (0.5, 0.0);
    const auto y = rig.run (VoiceFilter::kLowPass12, 0.0, std::vector<double> (8192, 0.25));
    EXPECT_NEAR (y.back(), 0.25, 1e-3);
}

TEST (VoiceFilter, TwoPoleTreatsResonanceAbove095As095)
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);
    std::vector<double> x (4096);
    for (auto& v : x)
        v = noise (rng);
    for (double drive : { 0.0, 0.6 })
    {
        FilterRig a (0.95, drive), b (1.0, drive);
        const auto ya = a.run (VoiceFilter::kLowPass12, 0.4, x);
        const auto yb = b.run (VoiceFilter::kLowPass12, 0.4, x);
        double worst = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i)
            worst = std::max (worst, std::abs (ya[i] - yb[i]));
        EXPECT_EQ (worst, 0.0) << "drive " << drive;
    }
}

TEST (VoiceFilter, CodesOutsideTheTableLeaveTheSoundAlone)
{
    EXPECT_STREQ (VoiceFilter::typeLabel (VoiceFilter::kLowPass12), "lowpass 12db");
    EXPECT_STREQ (VoiceFilter::typeLabel (VoiceFilter::kDoubleLadder), "double ladder lowpass 24db");
    EXPECT_STREQ (VoiceFilter::typeLabel (VoiceFilter::kZeroDelayLadder), "");
    for (int type : { -1, 6, 7, 100 })
    {
        EXPECT_EQ (VoiceFilter::typeLabel (type), nullptr);
        FilterRig rig (0.9, 0.5);
        const auto x = sine (440.0, 0.7, kRate, 2048);
        EXPECT_EQ (rig.run (type, 0.2, x), x) << type;
    }
}

// Full resonance with loud noise and a loud square, at every cutoff from
// closed to open, with and without drive: the output stays finite and bounded.
TEST (VoiceFilter, FullResonanceStaysBoundedForEveryType)
{
    std::mt19937 rng (11);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);
    std::vector<double> noiseIn (88200), squareIn (88200);
    for (auto& v : noiseIn)
        v = noise (rng);
    for (std::size_t i = 0; i < squareIn.size(); ++i)
        squareIn[i] = (i / 50) % 2 != 0 ? 1.0 : -1.0;

    constexpr double kBound = 20.0; // the ladders' resonant peak reaches about 12 on these inputs
    for (int type = 0; type < VoiceFilter::kNumTypes; ++type)
        for (double drive : { 0.0, 0.5, 1.0 })
            for (double cutoff : { 0.0, 0.05, 0.3, 0.7, 1.0 })
                for (const auto* input : { &noiseIn, &squareIn })
                {
                    FilterRig rig (1.0, drive);
                    const auto y = rig.run (type, cutoff, *input);
                    SCOPED_TRACE ("type " + std::to_string (type) + " drive " + std::to_string (drive) + " cutoff "
                                  + std::to_string (cutoff));
                    ASSERT_TRUE (allFinite (y));
                    EXPECT_LT (peak (y), kBound);
                    // no runaway: the last quarter is no louder than the whole run's first three quarters allow
                    const std::vector<double> tail (y.end() - (long) y.size() / 4, y.end());
                    const std::vector<double> head (y.begin(), y.end() - (long) y.size() / 4);
                    EXPECT_LE (peak (tail), 1.5 * peak (head) + 1e-9);
                }
}

TEST (VoiceFilter, RandomSettingsAndExtremeResonanceStayFiniteAndBounded)
{
    std::mt19937 rng (1234);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    std::uniform_int_distribution<int> typeDist (-1, 7);
    std::uniform_int_distribution<int> blockDist (1, 1024);

    auto parameters = std::unique_ptr<ParameterValue[]> (new ParameterValue[kNumParameters]);
    VoiceFilter filter;
    filter.prepare (parameters.get());
    std::vector<double> x (1024), slots (128), resonanceRow (128);

    for (int block = 0; block < 3000; ++block)
    {
        const int n = blockDist (rng);
        const int type = typeDist (rng);
        parameters[param::resonance] = unit (rng) < 0.3 ? 1.0 : unit (rng);
        parameters[param::overdrive] = unit (rng) < 0.3 ? 0.0 : unit (rng);
        const double loudness = unit (rng) < 0.2 ? 8.0 : 1.0;
        for (int i = 0; i < n; ++i)
            x[(std::size_t) i] = loudness * (2.0 * unit (rng) - 1.0);
        for (auto& s : slots)
            s = unit (rng) < 0.2 ? std::round (unit (rng)) : unit (rng);
        for (auto& r : resonanceRow)
            r = 6.0 * unit (rng); // a summed modulation row can be far above 1
        const bool modulated = unit (rng) < 0.5;

        filter.process (type, x.data(), n, slots.data(), modulated ? resonanceRow.data() : nullptr);
        for (int i = 0; i < n; ++i)
        {
            ASSERT_TRUE (std::isfinite (x[(std::size_t) i])) << "block " << block << " type " << type;
            ASSERT_LT (std::abs (x[(std::size_t) i]), 100.0) << "block " << block << " type " << type;
        }
    }
}

TEST (VoiceFilter, DriveKeepsTheTwoPoleInsideItsLimit)
{
    // With drive the states are held to +-2 (0.5 - 0.35 od).
    for (double drive : { 0.2, 0.5, 1.0 })
    {
        FilterRig rig (0.9, drive);
        const auto y = rig.run (VoiceFilter::kLowPass12, 0.5, sine (110.0, 4.0, kRate, 22050));
        EXPECT_LE (peak (y), 2.0 * (0.5 - 0.35 * drive) + 1e-12) << drive;
        EXPECT_GT (peak (y), 0.5 * (0.5 - 0.35 * drive)) << drive;
    }
}

TEST (VoiceFilter, ResonanceRowScalesTheResonance)
{
    // Resonance 0.5 times a row of 2 is resonance 1: the same output as the knob at 1.
    std::mt19937 rng (3);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);
    std::vector<double> x (4096);
    for (auto& v : x)
        v = noise (rng);
    const std::vector<double> row (kBlock / VoiceFilter::kControlInterval, 2.0);
    for (int type : { 0, 1, 2, 3, 4 })
    {
        FilterRig modulated (0.5, 0.0), knob (1.0, 0.0);
        // the low-cutoff smoothing reads the knob itself, so keep the cutoff above its range
        const auto a = modulated.run (type, 0.6, x, row.data());
        const auto b = knob.run (type, 0.6, x);
        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR (a[i], b[i], 1e-12) << "type " << type << " sample " << i;
    }

    // The zero-delay ladder takes its output gain from the row alone: 2 x 2 + 1
    // against 2 x 1 + 1 for the knob, with the same feedback.
    FilterRig modulated (0.5, 0.0), knob (1.0, 0.0);
    const auto a = modulated.run (VoiceFilter::kZeroDelayLadder, 0.3, x, row.data());
    const auto b = knob.run (VoiceFilter::kZeroDelayLadder, 0.3, x);
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR (a[i], b[i] * 5.0 / 3.0, 1e-12) << "sample " << i;
}
} // namespace
