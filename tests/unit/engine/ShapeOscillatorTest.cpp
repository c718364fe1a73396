/*
 * Checks three sound sources by rendering short blocks and comparing the output with the shared
 * wave tables or with sample-by-sample definitions written out here: the reference struct for the
 * shape oscillator, an inline loop for the octave oscillator and a generator lambda for the noise.
 * Every shape test calls configure before process and may write starting phases through the phase
 * and pwmPhase accessors in between. Several tests switch the process-wide AVX2 permission to
 * compare vector and plain paths, and set it back to allowed when they finish. Exact comparisons
 * rely on both sides doing the same operations in the same order.
 */
#include "engine/WaveTables.h"
#include "engine/oscillators/NoiseSource.h"
#include "engine/VectorPath.h"
#include "engine/oscillators/OctaveOscillator.h"
#include "engine/oscillators/ShapeOscillator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using solvane::OctaveOscillator;
using solvane::ShapeOscillator;
using solvane::WaveTables;

namespace
{
// Calls buildShared before every access, so whichever test runs first finds the tables filled;
// entries are read by zone and by an index in 0..4095.
const WaveTables& tables()
{
    WaveTables::buildShared();
    return WaveTables::shared();
}

// Runs one layer of an oscillator for n samples at a fixed increment with no
// modulation and returns its output.
std::vector<double> runLayer (ShapeOscillator& osc, int n, double increment, double level = 1.0)
{
    // The pitch buffer holds 1.0, so each sample's step equals the increment; with one layer only
    // the left buffer receives samples, and it starts at zero, so it ends holding exactly the
    // oscillator's output.
    std::vector<double> out ((size_t) n, 0.0), right ((size_t) n, 0.0), pitch ((size_t) n, 1.0);
    const double inc[4] = { increment, increment, increment, increment };
    // Null pitch, level and PWM rows mean no modulation; process returns how many samples it
    // rendered, which is n unless a NaN abandons the block.
    EXPECT_EQ (osc.process (n, pitch.data(), inc, 1, nullptr, nullptr, nullptr, level, out.data(), right.data()), n);
    return out;
}
} // namespace

TEST (ShapeOscillator, ShapeValuesSelectTheirTables)
{
    const auto& t = tables();
    const int zone = 4;
    struct Case
    {
        double shape;
        const char* expected;
    };
    // These are the ends of the three morph ranges, where the fraction makes one table pure; for
    // example 2/3 starts range 2 with fraction 0, which reads only the saw.
    const Case cases[] = { { 0.0, "sine" }, { 1.0 / 3.0, "triangle" }, { 2.0 / 3.0, "saw" }, { 1.0, "square" } };
    for (const auto& c : cases)
    {
        ShapeOscillator osc (true);
        // The count parameter 0 gives one copy, and a single copy ignores detune, so the output is
        // one table read scaled by the stack gain.
        osc.configure (t, c.shape, zone, false, 0.0, 0.25, 0.0, 0.25, 44100.0, false);
        // One phase unit per sample: sample k reads table entry k.
        const auto out = runLayer (osc, 4096, 1.0);
        const double gain = 1.0 / 1.3; // one copy: 1 / (1 + 0.3)
        const std::string name = c.expected;
        for (int k = 0; k < 4096; k += 5)
        {
            double expected = 0.0;
            if (name == "sine") expected = t.sine[(size_t) k];
            if (name == "triangle") expected = t.triangle[zone][(size_t) k];
            if (name == "saw") expected = t.saw[zone][(size_t) k];
            // Shape 1 is range 2 with fraction 1, so the sample is the saw minus the saw half a
            // cycle (2048 entries) later.
            if (name == "square") expected = t.saw[zone][(size_t) k] - t.saw[zone][(size_t) ((k + 2048) % 4096)];
            ASSERT_NEAR (out[(size_t) k], expected * gain, 1e-12) << name << " at " << k;
        }
    }
}

TEST (ShapeOscillator, MorphRangesAndBoundaries)
{
    const auto& t = tables();
    struct Case
    {
        double x;
        int mode;
        double fraction;
    };
    // The fraction is the position within a third: 3x - mode, so 0.25 gives 0.75 and 0.9 gives 3 x
    // 0.2333 = 0.7; x = 1 stays in mode 2 with fraction 1 instead of opening a fourth range.
    const Case cases[] = { { 0.0, 0, 0.0 }, { 0.25, 0, 0.75 }, { 1.0 / 3.0, 1, 0.0 }, { 0.5, 1, 0.5 }, { 2.0 / 3.0, 2, 0.0 }, { 0.9, 2, 3.0 * (0.9 - 2.0 / 3.0) }, { 1.0, 2, 1.0 } };
    for (const auto& c : cases)
    {
        const auto s = ShapeOscillator::selectShape (t, c.x, 2);
        EXPECT_EQ (s.mode, c.mode) << c.x;
        EXPECT_NEAR (s.fraction, c.fraction, 1e-12) << c.x;
    }
}

TEST (ShapeOscillator, StackCountsAndTheirGain)
{
    struct Case
    {
        double parameter;
        int copies;
    };
    // The cases fit 1 + floor(9 x parameter): 0.11 gives 1 + floor(0.99) = 1, 0.12 gives 1 +
    // floor(1.08) = 2, and 1.0 gives 10.
    const Case cases[] = { { 0.0, 1 }, { 0.11, 1 }, { 0.12, 2 }, { 0.5, 5 }, { 0.99, 9 }, { 1.0, 10 } };
    for (const auto& c : cases)
        EXPECT_EQ (ShapeOscillator::copiesFor (c.parameter), c.copies) << c.parameter;

    // Ten copies that start in phase and are not detuned sum to ten times one
    // copy, divided by 1 + 0.3 * 10 = 4.
    const auto& t = tables();
    ShapeOscillator osc (true);
    // Count 1.0 gives ten copies and detune 0 gives every copy spread 1, so a fresh oscillator's
    // copies move together from phase 0.
    osc.configure (t, 0.0, 3, false, 1.0, 0.0, 0.0, 0.0, 44100.0, false);
    // An increment of 2 means sample i reads entry 2i, and 2 x 2047 stays below 4096, so no wrap
    // occurs.
    const auto out = runLayer (osc, 2048, 2.0);
    for (int i = 0; i < 2048; i += 17)
        EXPECT_NEAR (out[(size_t) i], 10.0 * t.sine[(size_t) (2 * i)] / 4.0, 1e-12);
}

TEST (ShapeOscillator, SingleCopyIgnoresDetune)
{
    const auto& t = tables();
    ShapeOscillator plain (true), detuned (true);
    plain.configure (t, 0.5, 3, false, 0.0, 0.0, 0.0, 0.0, 44100.0, false);
    detuned.configure (t, 0.5, 3, false, 0.0, 1.0, 0.0, 0.0, 44100.0, false);
    // Copy 0's spread is 1 whatever the detune, so one detuned copy must match the undetuned one
    // exactly.
    EXPECT_EQ (runLayer (plain, 3000, 3.7), runLayer (detuned, 3000, 3.7));
}

TEST (ShapeOscillator, DetunedCopiesSpreadAroundTheBasePitch)
{
    const auto& t = tables();
    ShapeOscillator osc (true);
    // The spread scale d is 0.04 times detune: 0.02 here.
    const double detune = 0.5, d = 0.04 * detune;
    osc.configure (t, 0.0, 3, false, 0.4, detune, 0.0, 0.0, 44100.0, false); // 1 + floor(3.6) = 4 copies
    ASSERT_EQ (osc.getCopies(), 4);
    // One hundred samples at increment 10 move the base copy to 1000.
    runLayer (osc, 100, 10.0);
    // copy 0 at the base, odd copies up by d/(k+1), even copies down.
    const double expected[4] = { 1000.0, 1000.0 * (1 + d / 2), 1000.0 * (1 - d / 3), 1000.0 * (1 + d / 4) };
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR (osc.phase (0, k), std::fmod (expected[k], 4096.0), 1e-9) << "copy " << k;
}

TEST (ShapeOscillator, SwitchModeJumpsFromSawToTriangleHalfWay)
{
    const auto& t = tables();
    ShapeOscillator osc (true);
    // Shape 0.5 is range 1 with fraction 0.5, so the switch point is 0.5 x 4096 = 2048: phases
    // below it read the saw, the rest the triangle.
    osc.configure (t, 0.5, 2, true, 0.0, 0.0, 0.0, 0.0, 44100.0, false);
    EXPECT_EQ (osc.getKind(), ShapeOscillator::kSwitch);
    // A level of 1.3 cancels the one-copy gain 1 / 1.3, so samples equal the table entries.
    const auto out = runLayer (osc, 4096, 1.0, 1.3);
    for (int k = 0; k < 4096; k += 11)
    {
        const double expected = k < 2048 ? t.saw[2][(size_t) k] : t.triangle[2][(size_t) k];
        ASSERT_NEAR (out[(size_t) k], expected, 1e-12) << k;
    }

    // Oscillator 2 has no switch mode: the same settings crossfade.
    ShapeOscillator osc2 (false);
    osc2.configure (t, 0.5, 2, true, 0.0, 0.0, 0.0, 0.0, 44100.0, false);
    EXPECT_EQ (osc2.getKind(), ShapeOscillator::kCrossfade);
}

TEST (ShapeOscillator, PulseWidthFollowsThePwmLfo)
{
    const auto& t = tables();
    ShapeOscillator osc (true);
    // Square shape with PWM: the first sample reads the PWM sine at phase 0,
    // so w = 0 and the sample equals the plain square.
    osc.configure (t, 1.0, 5, false, 0.0, 0.0, 0.5, 0.5, 44100.0, false);
    ASSERT_EQ (osc.getKind(), ShapeOscillator::kPulse);
    ASSERT_TRUE (osc.isPwmActive());
    osc.pwmPhase (0) = 0.25; // sine peak: w = 0.5 * 1 * 0.99
    const auto out = runLayer (osc, 1, 0.0, 1.3);
    const double w = 0.5 * 0.99;
    // w = 0.495 and the phase is 0, so the shifted read is (int) (1013.76 + 2048) = 3061.
    const int shifted = (int) (2048.0 * w + 2048.0) % 4096;
    EXPECT_NEAR (out[0], w - t.saw[5][(size_t) shifted] + t.saw[5][0], 1e-12);
    // The PWM LFO moved by 10 * 0.5^2 / 44100 cycles.
    EXPECT_NEAR (osc.pwmPhase (0), 0.25 + 2.5 / 44100.0, 1e-15);

    // Depth 0 and no modulation: no PWM, plain square.
    osc.configure (t, 1.0, 5, false, 0.0, 0.0, 0.0, 0.5, 44100.0, false);
    EXPECT_EQ (osc.getKind(), ShapeOscillator::kSawMinusSaw);
}

TEST (ShapeOscillator, AnyIncrementKeepsPhasesInsideTheTable)
{
    const auto& t = tables();
    // Each increment leaves the cycle by at least one whole table per sample or runs backwards,
    // which one subtraction of 4096 cannot wrap.
    for (double inc : { 4095.5, 4096.0, 9000.0, -3.5, -70000.0, 1.0e12 })
    {
        ShapeOscillator osc (true);
        // Count 1.0 and detune 1 give ten copies at different spreads, so all ten phases are
        // checked.
        osc.configure (t, 0.8, 6, false, 1.0, 1.0, 0.0, 0.0, 44100.0, false);
        runLayer (osc, 64, inc);
        for (int k = 0; k < 10; ++k)
        {
            EXPECT_GE (osc.phase (0, k), 0.0) << inc;
            EXPECT_LT (osc.phase (0, k), 4096.0) << inc;
        }
    }
}

TEST (ShapeOscillator, NotANumberPitchAbandonsTheBlock)
{
    const auto& t = tables();
    ShapeOscillator osc (true);
    osc.configure (t, 0.0, 3, false, 0.0, 0.0, 0.0, 0.0, 44100.0, false);
    std::vector<double> out (16, 0.0), right (16, 0.0), pitch (16, 1.0);
    pitch[5] = std::nan ("");
    const double inc[4] = { 10.0, 10.0, 10.0, 10.0 };
    // A NaN pitch at sample 5 stops the block after samples 0 to 4, and the return value reports
    // 5.
    EXPECT_EQ (osc.process (16, pitch.data(), inc, 1, nullptr, nullptr, nullptr, 1.0, out.data(), right.data()), 5);

    // A NaN phase makes the next call render nothing and leaves that phase at 0.
    osc.phase (0, 0) = std::nan ("");
    pitch[5] = 1.0;
    EXPECT_EQ (osc.process (16, pitch.data(), inc, 1, nullptr, nullptr, nullptr, 1.0, out.data(), right.data()), 0);
    EXPECT_EQ (osc.phase (0, 0), 0.0);
}

TEST (OctaveOscillator, ZonesTablesAndOctaveFactor)
{
    const auto& t = tables();
    struct Case
    {
        int note;
        double semitones;
        int zone;
    };
    // The cases fit the sounding note divided by 12, clamped to 0..11: 84 gives 7, -19 gives 0 and
    // 139 gives 11.
    const Case cases[] = { { 60, 0, 5 }, { 60, 24, 7 }, { 60, -24, 3 }, { 5, -24, 0 }, { 115, 24, 11 } };
    for (const auto& c : cases)
        EXPECT_EQ (OctaveOscillator::zoneFor (c.note, c.semitones), c.zone) << c.note << " " << c.semitones;

    const double* captured[12];
    for (int z = 0; z < 12; ++z)
        captured[z] = t.saw[11].data(); // any distinct table stands in for the captured ones
    // The selector picks sine (which has no zone), then triangle, saw and square of the given
    // zone, and selector 4 returns the captured table for that zone.
    EXPECT_EQ (OctaveOscillator::tableFor (t, captured, 0, 4), t.sine.data());
    EXPECT_EQ (OctaveOscillator::tableFor (t, captured, 1, 4), t.triangle[4].data());
    EXPECT_EQ (OctaveOscillator::tableFor (t, captured, 2, 4), t.saw[4].data());
    EXPECT_EQ (OctaveOscillator::tableFor (t, captured, 3, 4), t.square[4].data());
    EXPECT_EQ (OctaveOscillator::tableFor (t, captured, 4, 4), captured[4]);

    // Octave 2 doubles the speed through the table.
    OctaveOscillator osc;
    std::vector<double> out (100, 0.0), pitch (100, 1.0);
    const double inc[4] = { 3.0, 3.0, 3.0, 3.0 };
    // Octave 2 doubles increment 3 to 6 per sample, so 100 samples end at phase 600 and sample 10
    // reads entry 60 at level 0.5; one layer writes only the left pointer, so passing out for both
    // sides is harmless.
    osc.process (100, t.sine.data(), pitch.data(), inc, 1, 2.0, nullptr, nullptr, 0.5, out.data(), out.data());
    EXPECT_DOUBLE_EQ (osc.phase (0), 600.0);
    EXPECT_DOUBLE_EQ (out[10], 0.5 * t.sine[60]);
}

TEST (NoiseSource, CentredAndScaledByItsLevel)
{
    solvane::NoiseSource noise (12345);
    std::vector<double> out (20000, 0.0);
    // Values are (0.5 - R / 32767) x level, so level 0.4 bounds them to [-0.2, 0.2].
    noise.process ((int) out.size(), 0.4, nullptr, out.data());
    double sum = 0.0, maxAbs = 0.0, sq = 0.0;
    for (double v : out)
    {
        sum += v;
        sq += v * v;
        maxAbs = std::max (maxAbs, std::abs (v));
    }
    EXPECT_LE (maxAbs, 0.2 + 1e-9);
    // 20000 uniform draws: both ends are reached to within a few
    // ten-thousandths, and the mean (standard error 0.0008) stays well inside
    // 0.003 of zero; an off-centre or mis-scaled source misses one or the other.
    const double lowest = *std::min_element (out.begin(), out.end()), highest = *std::max_element (out.begin(), out.end());
    EXPECT_LT (lowest, -0.199);
    EXPECT_GT (highest, 0.199);
    EXPECT_NEAR (sum / out.size(), 0.0, 0.003);
    // Uniform in [-0.2, 0.2]: RMS 0.2 / sqrt(3).
    EXPECT_NEAR (std::sqrt (sq / out.size()), 0.2 / std::sqrt (3.0), 0.005);
}

namespace
{
// Oscillator 1 sample by sample as defined: for each sample each layer sums
// its copies in order; every copy's phase moves on by the layer's increment
// times its spread, and in layer 0 the copy's pulse-width LFO moves right
// after the copy's sample, so later layers read the moved widths.
struct ReferenceOscillator
{
    // Phases per layer and copy; the PWM phases are per copy only and are shared by all layers.
    double phases[4][10];
    double pwm[10];

    void run (const WaveTables& t, double x, int zone, bool switchOn, int copies, double detune, double depth,
              double speed, bool pwmModulated, int n, const double* pitch, const double* inc, int layers,
              const double* pitchRow, const double* levelRow, const double* pwmRow, double levelParameter,
              double* left, double* right)
    {
        const auto s = ShapeOscillator::selectShape (t, x, zone);
        const double d = 0.04 * detune;
        // PWM applies to pulses (mode 2) and to switch mode, and only when there is depth or a
        // modulation row.
        const bool pwmOn = (s.mode == 2 || switchOn) && (depth > 0.0 || pwmModulated);
        // The speed is squared: speed 0.5 moves the PWM LFO by 2.5 / 44100 cycles per sample.
        const double pwmStep = 10.0 * speed * speed / 44100.0;
        for (int i = 0; i < n; ++i)
            for (int L = 0; L < layers; ++L)
            {
                // Each pitch and level row entry covers eight samples, so sample 17 reads slot 2.
                const double step = inc[L] * pitch[i] * pitchRow[i / 8];
                const double level = std::clamp (levelParameter + levelRow[i / 8], 0.0, 2.0);
                const double q = pwmRow != nullptr ? pwmRow[i / 8] : 0.0;
                double sum = 0.0;
                for (int k = 0; k < copies; ++k)
                {
                    const double p = phases[L][k];
                    const int ip = (int) p;
                    // The PWM phase in [0, 1] maps to a sine entry masked into 0..4095; the 0.99
                    // factor keeps |w| below 1.
                    const double w = depth * t.sine[(size_t) ((int) (4096.0 * pwm[k]) & 4095)] * 0.99;
                    double v;
                    if (switchOn)
                    {
                        // The switch point as a fraction of the cycle: PWM and the row move it,
                        // and it is clamped to [0, 1].
                        const double u = pwmOn ? std::clamp (w + s.fraction + q, 0.0, 1.0) : std::clamp (s.fraction, 0.0, 1.0);
                        v = p < 4096.0 * u ? s.a[ip] : s.b[ip];
                    }
                    else if (s.mode == 2 && pwmOn)
                    {
                        // The pulse shift is clamped to +-0.99, then read from the same saw
                        // shifted by 2048 x (1 + wq) entries.
                        const double wq = std::clamp (w + q, -0.99, 0.99);
                        v = wq - s.fraction * s.b[(int) (2048.0 * wq + 2048.0 + p) & 4095] + s.b[ip];
                    }
                    else if (s.mode == 2)
                        v = s.b[ip] - s.fraction * s.b[(ip + 2048) & 4095];
                    else
                        v = (1.0 - s.fraction) * s.b[ip] + s.fraction * s.a[ip];
                    sum += v;
                    // Odd copies rise by d/(k+1) and even ones fall, so copy 3 runs at 1 + d/4.
                    const double spread = k == 0 ? 1.0 : ((k & 1) != 0 ? 1.0 + d / (k + 1) : 1.0 - d / (k + 1));
                    double next = p + step * spread;
                    // One subtraction suffices because every trial's step is positive and well
                    // below 4096.
                    if (next >= 4096.0)
                        next -= 4096.0;
                    phases[L][k] = next;
                    // Only layer 0 advances the PWM LFO, after each copy's sample, so later layers
                    // read the moved widths.
                    if (L == 0 && pwmOn)
                    {
                        // The PWM spread runs opposite to the pitch spread: odd copies slow down.
                        const double pwmSpread = k == 0 ? 1.0 : ((k & 1) != 0 ? 1.0 - d / (k + 1) : 1.0 + d / (k + 1));
                        double moved = pwm[k] + pwmStep * pwmSpread;
                        // The PWM phase wraps only above 1.0, so exactly 1.0 is kept.
                        if (moved > 1.0)
                            moved -= 1.0;
                        pwm[k] = moved;
                    }
                }
                ((L & 1) == 0 ? left : right)[i] += sum * level * (1.0 / (1.0 + 0.3 * copies));
            }
    }
};
} // namespace

TEST (ShapeOscillator, MatchesTheSampleBySampleDefinitionExactly)
{
    const auto& t = tables();
    std::mt19937 rng (11);
    std::uniform_real_distribution<double> u (0.0, 1.0);
    for (int trial = 0; trial < 80; ++trial)
    {
        // Every kind: morph, saw minus saw, pulse, switch with and without PWM.
        const bool withPwm = trial % 2 == 1;
        const bool switchOn = trial % 4 >= 2;
        // Shapes from 0.7 lie in range 2, so PWM trials without switch mode produce pulses.
        const double shape = withPwm && ! switchOn ? 0.7 + 0.3 * u (rng) : u (rng);
        const double depth = withPwm ? 0.2 + 0.8 * u (rng) : 0.0;
        const bool pwmModulated = withPwm && trial % 3 == 0;
        const double countParameter = u (rng), detune = u (rng), speed = u (rng);
        // The trials cover every zone, one to four layers and lengths from 37 to 269.
        const int zone = trial % 12, layers = 1 + (trial / 4) % 4, n = 37 + 29 * (trial % 9);
        ShapeOscillator osc (true);
        osc.configure (t, shape, zone, switchOn, countParameter, detune, depth, speed, 44100.0, pwmModulated);
        ReferenceOscillator ref;
        for (int L = 0; L < 4; ++L)
            for (int k = 0; k < 10; ++k)
                ref.phases[L][k] = osc.phase (L, k) = std::floor (u (rng) * 4096.0 * 64.0) / 64.0;
        for (int k = 0; k < 10; ++k)
            ref.pwm[k] = osc.pwmPhase (k) = u (rng);

        std::vector<double> pitch ((size_t) n), pitchRow (64), levelRow (64), pwmRow (64);
        for (auto& p : pitch) p = 0.5 + u (rng);
        for (auto& p : pitchRow) p = 0.5 + u (rng);
        // The row adds -0.5..0.5 to level 0.7, so levels stay inside the [0, 2] clamp.
        for (auto& p : levelRow) p = u (rng) - 0.5;
        for (auto& p : pwmRow) p = u (rng) - 0.5;
        const double* pwm = pwmModulated ? pwmRow.data() : nullptr;
        const double inc[4] = { 5.0 + 60.0 * u (rng), 7.25, 12.5, 31.0 };
        std::vector<double> l1 ((size_t) n), r1 ((size_t) n), l2 ((size_t) n), r2 ((size_t) n);

        // Exact equality: the reference must repeat the oscillator's arithmetic in the same order.
        ASSERT_EQ (osc.process (n, pitch.data(), inc, layers, pitchRow.data(), levelRow.data(), pwm, 0.7, l1.data(), r1.data()), n);
        ref.run (t, shape, zone, switchOn, ShapeOscillator::copiesFor (countParameter), detune, depth, speed, pwmModulated, n,
                 pitch.data(), inc, layers, pitchRow.data(), levelRow.data(), pwm, 0.7, l2.data(), r2.data());
        for (int i = 0; i < n; ++i)
        {
            ASSERT_EQ (l1[(size_t) i], l2[(size_t) i]) << "trial " << trial << " sample " << i;
            ASSERT_EQ (r1[(size_t) i], r2[(size_t) i]) << "trial " << trial << " sample " << i;
        }
        for (int k = 0; k < 10; ++k)
            ASSERT_EQ (osc.pwmPhase (k), ref.pwm[k]) << "trial " << trial;
    }
}

// Oscillator 3 sample by sample: the phase advances by the layer's increment
// x pitch x the pitch row's slot value x the octave factor and wraps past
// 4096; the sample is table[int(phase)] x level, the level being the
// parameter plus the level row's slot value clamped to [0, 2].
TEST (OctaveOscillator, MatchesTheSampleBySampleDefinition)
{
    std::mt19937 rng (5);
    std::uniform_real_distribution<double> u (0.0, 1.0);
    std::vector<double> table (4096);
    for (auto& v : table)
        v = 2.0 * u (rng) - 1.0;
    const int n = 203;
    for (int trial = 0; trial < 12; ++trial)
    {
        const int layers = 1 + trial % 4;
        // Trials cycle through the octave factors 0.5, 1 and 2.
        const double octave = trial % 3 == 0 ? 0.5 : (trial % 3 == 1 ? 1.0 : 2.0);
        const double levelParameter = u (rng);
        std::vector<double> pitch ((size_t) n), pitchRow (32), levelRow (32);
        for (auto& p : pitch) p = 0.5 + u (rng);
        for (auto& p : pitchRow) p = 0.5 + u (rng);
        // Levels from -1.5 to 1.5 plus the parameter reach past both clamp ends.
        for (auto& p : levelRow) p = 3.0 * u (rng) - 1.5; // reaches past both ends of [0, 2]
        const double inc[4] = { 5.0 + 60.0 * u (rng), 7.25, 12.5, 31.0 };
        solvane::OctaveOscillator osc;
        double phases[4];
        for (int L = 0; L < 4; ++L)
            phases[L] = osc.phase (L) = std::floor (u (rng) * 4096.0);
        // The buffers already hold the other oscillators' sum, so the order of additions shows.
        std::vector<double> left ((size_t) n), right ((size_t) n);
        for (auto& v : left) v = u (rng) - 0.5;
        for (auto& v : right) v = u (rng) - 0.5;
        // Expected buffers start from the same contents and receive the definition's additions.
        std::vector<double> el = left, er = right;
        ASSERT_EQ (osc.process (n, table.data(), pitch.data(), inc, layers, octave, pitchRow.data(), levelRow.data(),
                                levelParameter, left.data(), right.data()),
                   n);
        for (int L = 0; L < layers; ++L)
        {
            double ph = phases[L];
            for (int i = 0; i < n; ++i)
            {
                const double level = std::clamp (levelParameter + levelRow[(size_t) i / 8], 0.0, 2.0);
                ((L & 1) == 0 ? el : er)[(size_t) i] += table[(size_t) (int) ph] * level;
                // The factors multiply in the order increment, octave, pitch, row; exact bits
                // depend on that order.
                ph += inc[L] * octave * pitch[(size_t) i] * pitchRow[(size_t) i / 8];
                if (ph >= 4096.0)
                    ph -= 4096.0;
            }
        }
        for (int i = 0; i < n; ++i)
        {
            // the same operations in the same order: the same bits
            ASSERT_EQ (left[(size_t) i], el[(size_t) i]) << "trial " << trial << " sample " << i;
            ASSERT_EQ (right[(size_t) i], er[(size_t) i]) << "trial " << trial << " sample " << i;
        }
    }
}

// Four layers run side by side in vector lanes where the processor has them;
// steps that leave the cycle by more than one subtraction (leaps, backwards
// pitch) must wrap there exactly as the plain loop wraps them.
TEST (OctaveOscillator, VectorLanesGiveThePlainSamplesAndPhases)
{
    std::mt19937 rng (11);
    std::uniform_real_distribution<double> u (0.0, 1.0);
    std::vector<double> table (4096);
    for (auto& v : table)
        v = 2.0 * u (rng) - 1.0;
    const int n = 301;
    struct Case
    {
        const char* name;
        double pitchLow, pitchHigh;
    };
    // Leaps step far past a whole cycle per sample and backwards steps go negative, so both need
    // more than one subtraction to wrap.
    const Case cases[] = { { "steady", 0.5, 1.5 }, { "leaps past the cycle", 50.0, 400.0 }, { "backwards", -2.0, 0.5 } };
    for (const auto& c : cases)
    {
        std::vector<double> pitch ((size_t) n), pitchRow (40), levelRow (40);
        for (auto& p : pitch) p = c.pitchLow + (c.pitchHigh - c.pitchLow) * u (rng);
        for (auto& p : pitchRow) p = 0.5 + u (rng);
        for (auto& p : levelRow) p = u (rng) - 0.5;
        const double inc[4] = { 9.0 + 40.0 * u (rng), 7.25, 12.5, 31.0 };
        std::vector<double> start ((size_t) n), startRight ((size_t) n);
        for (auto& v : start) v = u (rng) - 0.5;
        for (auto& v : startRight) v = u (rng) - 0.5;
        double phases[4];
        for (double& p : phases)
            p = u (rng) * 4096.0;

        // Outputs are indexed by path (0 plain, 1 vector) and then by side (0 left, 1 right).
        std::vector<double> out[2][2];
        double endPhases[2][4];
        for (int vector = 0; vector < 2; ++vector)
        {
            // Only the second pass may use AVX2, so the first gives the plain loop's result.
            solvane::vectorPath::setAvx2Allowed (vector == 1);
            solvane::OctaveOscillator osc;
            for (int L = 0; L < 4; ++L)
                osc.phase (L) = phases[L];
            out[vector][0] = start;
            out[vector][1] = startRight;
            EXPECT_EQ (osc.process (n, table.data(), pitch.data(), inc, 4, 1.0, pitchRow.data(), levelRow.data(), 0.7,
                                    out[vector][0].data(), out[vector][1].data()),
                       n);
            for (int L = 0; L < 4; ++L)
                endPhases[vector][L] = osc.phase (L);
        }
        // Restores the permission so later tests run with AVX2 allowed.
        solvane::vectorPath::setAvx2Allowed (true);
        for (int side = 0; side < 2; ++side)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (out[1][side][(size_t) i], out[0][side][(size_t) i]) << c.name << " side " << side << " sample " << i;
        for (int L = 0; L < 4; ++L)
        {
            EXPECT_EQ (endPhases[1][L], endPhases[0][L]) << c.name << " layer " << L;
            // The end phases must be wrapped into [0, 4096) even after leaps and backwards steps.
            EXPECT_TRUE (endPhases[1][L] >= 0.0 && endPhases[1][L] < 4096.0) << c.name;
        }
    }
}

// The noise, sample for sample, from its definition: the generator
// s = 214013 s + 2531011 (mod 2^32), R = bits 16 to 30 of s, and
// (0.5 - R / 32767 in single precision) x (level + row value) added to what the
// buffer holds; lengths that are not a multiple of the vector width, with and
// without a row.
TEST (NoiseSource, AddsTheGeneratorsValuesExactly)
{
    for (const bool wide : { true, false })
        for (const int n : { 1, 3, 4, 7, 64, 203 })
            for (const bool withRow : { false, true })
            {
                solvane::vectorPath::setAvx2Allowed (wide);
                std::vector<double> row (40);
                // Row values run from -0.7 upward in steps of 0.05, so level plus row crosses zero
                // and the sign of the amount changes.
                for (size_t k = 0; k < row.size(); ++k)
                    row[k] = 0.05 * (double) k - 0.7;
                const double* rowOrNone = withRow ? row.data() : nullptr;
                // A ramp as the starting content shows that the source adds to the buffer rather
                // than overwriting it.
                const auto startingAt = [n] (double first, double step) {
                    std::vector<double> v ((size_t) n);
                    for (size_t k = 0; k < v.size(); ++k)
                        v[k] = first + step * (double) k;
                    return v;
                };
                // The definition, for a generator seeded with seed, added to start.
                const auto definition = [&] (std::uint32_t seed, std::vector<double> v) {
                    for (int i = 0; i < n; ++i)
                    {
                        seed = seed * 214013u + 2531011u;
                        // Fifteen bits, so R lies in 0..32767.
                        const int r = (int) ((seed >> 16) & 0x7fffu);
                        // The amount is the level plus the row slot for every eight samples.
                        const double amount = withRow ? 0.3 + row[(size_t) (i / 8)] : 0.3;
                        // The division happens in single precision and is widened afterwards, so
                        // the expected values carry the float rounding.
                        v[(size_t) i] += (0.5 - (double) ((float) r / 32767.0f)) * amount;
                    }
                    return v;
                };

                std::vector<double> out = startingAt (-0.1, 0.001);
                const std::vector<double> expected = definition (77, out);
                solvane::NoiseSource noise (77);
                noise.process (n, 0.3, rowOrNone, out.data());
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ (out[(size_t) i], expected[(size_t) i]) << "n " << n << " row " << withRow << " sample " << i;

                // Two generators in one pass, each keeping its own sequence.
                std::vector<double> left = startingAt (0.2, -0.002), right = startingAt (-0.3, 0.003);
                // Different seeds give the pair two different sequences, and each must match its
                // own definition.
                const std::vector<double> expectedLeft = definition (77, left), expectedRight = definition (78, right);
                solvane::NoiseSource one (77), two (78);
                solvane::NoiseSource::processPair (one, two, n, 0.3, rowOrNone, left.data(), right.data());
                for (int i = 0; i < n; ++i)
                {
                    ASSERT_EQ (left[(size_t) i], expectedLeft[(size_t) i]) << "pair, left, n " << n << " row " << withRow << " sample " << i;
                    ASSERT_EQ (right[(size_t) i], expectedRight[(size_t) i]) << "pair, right, n " << n << " row " << withRow << " sample " << i;
                }

                // The next calls go on with each sequence where this one left it.
                const auto valuesAfter = [] (std::uint32_t seed, int skip, int count) {
                    std::vector<double> v;
                    for (int i = 0; i < skip + count; ++i)
                    {
                        seed = seed * 214013u + 2531011u;
                        if (i >= skip)
                            v.push_back (0.5 - (double) ((float) ((seed >> 16) & 0x7fffu) / 32767.0f));
                    }
                    return v;
                };
                std::vector<double> next (5, 0.0), nextLeft (5, 0.0), nextRight (5, 0.0);
                // Level 1, no row and a zero buffer leave exactly the raw generator values.
                noise.process (5, 1.0, nullptr, next.data());
                solvane::NoiseSource::processPair (one, two, 5, 1.0, nullptr, nextLeft.data(), nextRight.data());
                // Each source must continue its sequence from value n onward, after the n values
                // already drawn.
                EXPECT_EQ (next, valuesAfter (77, n, 5)) << "n " << n;
                EXPECT_EQ (nextLeft, valuesAfter (77, n, 5)) << "n " << n;
                EXPECT_EQ (nextRight, valuesAfter (78, n, 5)) << "n " << n;
            }
    solvane::vectorPath::setAvx2Allowed (true);
}
