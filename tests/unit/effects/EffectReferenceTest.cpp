// Saturator types, warm eq, echo and chorus against references typed
// separately from the formulas (unit/reference/), fed the same signal in
// host-sized blocks and compared sample by sample.
#include "engine/effects/ChorusUnit.h"
#include "engine/effects/Echo.h"
#include "engine/effects/Saturator.h"
#include "engine/effects/WarmEq.h"

#include "unit/effects/EffectTestSupport.h"
#include "unit/reference/DelayEffectsReference.h"
#include "unit/reference/SaturatorReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using namespace solvane;
using namespace solvane::effecttest;

// The effects hand single-precision samples on; the references compute in
// double and round once, as the effects do, but the order of a few operations
// may differ, so one sample may land one or two float steps away (2.4e-7
// relative each). 1e-5 relative to full scale covers that and the drift a
// recursive state adds, while a one-percent change of any constant moves the
// output far beyond it.
constexpr double kTolerance = 1.0e-5;

// A test signal that visits quiet and loud passages, so that the envelopes,
// gains and limiters of the dynamic characters all move both ways.
std::vector<float> dynamicSignal (int length, std::uint32_t seed)
{
    // Full-scale noise whose seed the callers vary (7 + type, 3, 5, 6, 9), so each case gets its
    // own repeatable signal.
    auto x = noise (length, 1.0f, seed);
    for (int i = 0; i < length; ++i)
    {
        // The swell repeats every 9000 samples and runs from 0.05 to 1.65. For example, at i =
        // 2250 the sine is 1, giving 0.05 + 1.6 × 1³ = 1.65, and at i = 6750 it is −1, giving
        // 0.05. Cubing keeps most of each period quiet with short loud peaks.
        const double swell = 0.05 + 1.6 * std::pow (0.5 + 0.5 * std::sin (2.0 * 3.141592653589793 * i / 9000.0), 3.0);
        // Seventy percent tone at 0.031 radians per sample plus thirty percent noise, scaled by
        // the swell, so loud passages go above full scale.
        x[(size_t) i] = (float) (swell * (0.7 * std::sin (0.031 * i) + 0.3 * x[(size_t) i]));
    }
    return x;
}

// The sizes are cycled in order and include 31 and 7, so block edges fall at uneven places and any
// state carried between calls is tested. One full cycle covers 1170 samples.
const int kBlockSizes[] = { 256, 31, 512, 64, 7, 300 };
} // namespace

TEST (EffectReference, EverySaturatorTypeFollowsItsFormulasSampleBySample)
{
    // Each type is tried at four q values. Its seed depends on the type, so no two types see the
    // same noise.
    for (int type = 0; type < Saturator::kNumTypes; ++type)
        for (double q : { 0.05, 0.3, 0.62, 1.0 })
        {
            const auto input = dynamicSignal (40000, 7 + (std::uint32_t) type);
            auto actual = input, expected = input;
            Saturator saturator;
            reference::SaturatorReference ref;
            int start = 0, block = 0;
            while (start < (int) input.size())
            {
                // The last block is cut to what remains. For 40000 samples, 34 cycles cover 39780
                // and the next size, 256, is cut to 220.
                const int n = std::min (kBlockSizes[block++ % 6], (int) input.size() - start);
                saturator.process (actual.data() + start, n, q, type);
                ref.process (expected.data() + start, n, q, type);
                start += n;
            }
            const std::string what = "type " + std::to_string (type) + ", q " + std::to_string (q);
            // sameSamples compares the two outputs within kTolerance, so both must be given
            // identical inputs and identical block splits.
            EXPECT_TRUE (sameSamples (actual, expected, kTolerance)) << what;
            // This guards against a pass where neither side changes the signal, which would also
            // compare equal.
            EXPECT_GT (differenceFrom (actual, input), 1.0) << what << ": the saturator must change the signal";
        }
}

TEST (EffectReference, WarmEqFollowsItsFormulasSampleBySample)
{
    // Each row gives the three eq parameters in the same order to the braced struct and to the
    // reference's separate arguments.
    const double settings[][3] = { { 0.0, 0.5, 0.5 }, { 0.5, 0.9, 0.5 }, { 0.5, 0.5, 1.0 }, { 0.8, 0.2, 0.65 }, { 1.0, 1.0, 1.0 }, { 0.3, 0.75, 0.1 } };
    for (const auto& s : settings)
    {
        const auto input = dynamicSignal (20000, 3);
        auto actual = input, expected = input;
        WarmEq eq;
        reference::WarmEqReference ref;
        int start = 0, block = 0;
        while (start < (int) input.size())
        {
            const int n = std::min (kBlockSizes[block++ % 6], (int) input.size() - start);
            eq.process (actual.data() + start, n, { s[0], s[1], s[2] });
            ref.process (expected.data() + start, n, s[0], s[1], s[2]);
            start += n;
        }
        EXPECT_TRUE (sameSamples (actual, expected, kTolerance)) << s[0] << " " << s[1] << " " << s[2];
        EXPECT_GT (differenceFrom (actual, input), 1.0);
    }
}

TEST (EffectReference, EchoFollowsItsFormulasSampleBySample)
{
    struct Case
    {
        double rate, beatsPerSecond, mix, time, stereo, colour, feedback;
    };
    const Case cases[] = {
        { 44100.0, 2.0, 0.6, 0.05, 0.0, 0.5, 0.5 },
        { 44100.0, 2.0, 1.0, 0.03, 1.0, 0.1, 0.9 },
        { 48000.0, 2.5, 0.4, 0.02, 0.6, 0.95, 1.0 },
        { 44100.0, 40.0, 0.8, 0.04, 0.3, 0.3, 0.7 },
        { 96000.0, 1.3, 0.5, 0.001, 0.2, 0.7, 0.8 },
    };
    for (const auto& c : cases)
    {
        Echo echo;
        reference::EchoReference ref;
        // The braced settings follow the Echo::Settings order mix, time, stereo, colour, feedback.
        // Both sides need the same rate and tempo before any sample is compared.
        echo.configure ({ c.mix, c.time, c.stereo, c.colour, c.feedback }, c.rate, c.beatsPerSecond);
        ref.configure (c.mix, c.time, c.stereo, c.colour, c.feedback, c.rate, c.beatsPerSecond);
        // The delays in samples must match exactly, because a one-sample shift would fail every
        // later comparison anyway. The 40 beats-per-second case reaches the tempo limit, and
        // feedback 1.0 reaches the clamp.
        EXPECT_EQ (echo.getDelay (0), ref.delay[0]);
        EXPECT_EQ (echo.getDelay (1), ref.delay[1]);

        const int length = 30000;
        auto left = dynamicSignal (length, 5), right = dynamicSignal (length, 6);
        // From sample 10000 on, the input is silent, so the last two thirds test the feedback tail
        // alone.
        for (int i = length / 3; i < length; ++i)
            left[(size_t) i] = right[(size_t) i] = 0.0f; // let the repeats ring on their own
        auto actualL = left, actualR = right, expectedL = left, expectedR = right;
        int start = 0, block = 0;
        while (start < length)
        {
            const int n = std::min (kBlockSizes[block++ % 6], length - start);
            echo.process (actualL.data() + start, actualR.data() + start, n);
            ref.process (expectedL.data() + start, expectedR.data() + start, n);
            start += n;
        }
        const std::string what = "rate " + std::to_string (c.rate) + ", feedback " + std::to_string (c.feedback);
        EXPECT_TRUE (sameSamples (actualL, expectedL, kTolerance)) << what << " (left)";
        EXPECT_TRUE (sameSamples (actualR, expectedR, kTolerance)) << what << " (right)";
        // Only the left channel is checked for change; both channels are already compared against
        // the reference.
        EXPECT_GT (differenceFrom (actualL, left), 1.0) << what;
    }
}

TEST (EffectReference, ChorusFollowsItsFormulasSampleBySample)
{
    struct Case
    {
        double rate, mix, mod, lfoRate, time;
        bool right, mono;
    };
    const Case cases[] = {
        { 44100.0, 0.5, 0.5, 0.3, 0.2, false, false },
        { 44100.0, 1.0, 1.0, 0.9, 0.0, true, false },
        { 48000.0, 0.3, 0.8, 0.05, 0.7, false, true },
        { 96000.0, 0.7, 0.2, 0.5, 0.45, true, false },
        { 44100.0, 0.9, 1.0, 0.2, 1.0, false, true },
    };
    for (const auto& c : cases)
    {
        // The rate object is declared before the chorus in the same loop body, so it lives at
        // least as long as the chorus that is given its address.
        RateFor rate (c.rate);
        ChorusUnit chorus (c.right ? ChorusUnit::kRightScale : ChorusUnit::kLeftScale);
        chorus.setTimeBase (&rate);
        // 512 equals the largest entry in kBlockSizes, so no block passed to process is larger
        // than the prepared size.
        chorus.prepare (512);
        // The reference's argument must match the chosen scale: 20.2 with kRightScale and 20.0
        // with kLeftScale.
        reference::ChorusReference ref (c.right ? 20.2 : 20.0);
        const int length = 30000;
        const auto input = dynamicSignal (length, 9);
        auto actual = input, expected = input;
        int start = 0, block = 0;
        while (start < length)
        {
            const int n = std::min (kBlockSizes[block++ % 6], length - start);
            chorus.process (actual.data() + start, n, { c.mix, c.mod, c.lfoRate, c.time }, c.mono);
            // The reference has no time base, so the rate is passed to it on every call.
            ref.process (expected.data() + start, n, c.mix, c.mod, c.lfoRate, c.time, c.rate, c.mono);
            start += n;
        }
        const std::string what = "rate " + std::to_string (c.rate) + ", time " + std::to_string (c.time)
                                 + (c.right ? ", right" : ", left") + (c.mono ? ", mono" : "");
        EXPECT_TRUE (sameSamples (actual, expected, kTolerance)) << what;
        EXPECT_GT (differenceFrom (actual, input), 1.0) << what;
    }
}
