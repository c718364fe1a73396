/*
 * Runs two reverb classes through one wrapper so that the shared tests are one loop over type 0
 * (ReverbOne) and type 1 (ReverbTwo). makeReverb builds a wrapper whose lambdas hold the effect
 * and a copy of the controls. run then pushes stereo buffers through it with inBlocks. The shared
 * tests cover bypass below 1 % mix, left-only input, decaying tails, clearing, and block-size
 * independence. The ReverbOne-specific tests check derived values against reference formulas: comb
 * feedback, pre-delay, delay scaling, high-pass coefficients and colour.
 */
#include "engine/effects/ReverbOne.h"
#include "engine/effects/ReverbTwo.h"

#include "EffectTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace solvane
{
namespace
{
using namespace effecttest;

// Both reverbs behind one face, so the shared behaviour is one table of cases.
struct AnyReverb
{
    // Appended to every failure message so a failing case shows which reverb it came from.
    const char* name;
    // Left buffer, right buffer, sample count; processed in place, with mix and any per-call
    // controls fixed when the wrapper is built.
    std::function<void (float*, float*, int)> process;
    // Only forwards the request; the tests expect it to take effect on the next process call.
    std::function<void()> requestClear;
};

struct Controls
{
    // Brace lists in the tests fill these in order, so { 0.6, 0.8, 0.7 } means mix 0.6, size 0.8,
    // colour 0.7.
    double mix = 0.5, size = 0.5, colour = 0.5;
};

// Any type other than 0 yields ReverbTwo. ReverbOne takes size and colour once in setup, while
// ReverbTwo receives them on every process call. The lambdas hold shared_ptr copies, so the effect
// lives as long as the wrapper.
std::shared_ptr<AnyReverb> makeReverb (int type, double rate, const Controls& c)
{
    auto reverb = std::make_shared<AnyReverb>();
    if (type == 0)
    {
        auto one = std::make_shared<ReverbOne>();
        one->setup (c.size, c.colour, rate);
        reverb->name = "ReverbOne";
        reverb->process = [one, c] (float* l, float* r, int n) { one->process (l, r, n, c.mix); };
        reverb->requestClear = [one] { one->requestClear(); };
    }
    else
    {
        auto two = std::make_shared<ReverbTwo>();
        two->setup (rate);
        reverb->name = "ReverbTwo";
        reverb->process = [two, c] (float* l, float* r, int n) { two->process (l, r, n, c.mix, c.size, c.colour); };
        reverb->requestClear = [two] { two->requestClear(); };
    }
    return reverb;
}

void run (AnyReverb& reverb, std::vector<float>& left, std::vector<float>& right, int block = 512)
{
    inBlocks (left, right, block, [&] (float* l, float* r, int n) { reverb.process (l, r, n); });
}

// 0.0099 is just under the 1 % threshold, and the comparison is exact equality of every sample,
// not a tolerance.
TEST (Reverb, MixBelowOnePercentIsAnExactBypass)
{
    for (const int type : { 0, 1 })
        for (const double mix : { 0.0, 0.0099 })
        {
            auto reverb = makeReverb (type, 44100, { mix, 1.0, 0.2 });
            const auto inL = noise (8192, 0.8f, 1), inR = noise (8192, 0.8f, 2);
            auto l = inL, r = inR;
            run (*reverb, l, r);
            EXPECT_EQ (l, inL) << reverb->name;
            EXPECT_EQ (r, inR) << reverb->name;
        }
}

// With silent left input the left output must be exactly zero, so no wet signal reaches it. The
// right output must be the dry signal scaled by sqrt(1 - mix), for example sqrt(0.4) ≈ 0.632 at
// mix 0.6.
TEST (Reverb, OnlyTheLeftChannelFeedsTheReverb)
{
    for (const int type : { 0, 1 })
    {
        const double mix = 0.6;
        auto reverb = makeReverb (type, 44100, { mix, 0.8, 0.7 });
        std::vector<float> l (20000, 0.0f);
        const auto inR = noise (20000, 0.8f, 3);
        auto r = inR;
        run (*reverb, l, r);
        EXPECT_EQ (peak (l), 0.0f) << reverb->name;
        for (size_t i = 0; i < r.size(); ++i)
            ASSERT_NEAR (r[i], inR[i] * std::sqrt (1.0 - mix), 1e-6) << reverb->name << " at " << i;
    }
}

// At 44100 Hz the early window is samples 4410 to 26460 and the late one 176400 to 198450, which
// is the end of the buffer.
TEST (Reverb, ImpulseResponsesDecay)
{
    // Energy in 4.0-4.5 s after an impulse must be far below the energy in 0.1-0.6 s.
    for (const int type : { 0, 1 })
        for (const double rate : { 44100.0, 96000.0 })
            for (const double size : { 0.0, 0.5, 1.0 })
            {
                auto reverb = makeReverb (type, rate, { 1.0, size, 0.5 });
                // Exactly 4.5 s, so the late window ends at the last sample.
                const auto length = (size_t) (4.5 * rate);
                auto l = impulse ((int) length), r = std::vector<float> (length, 0.0f);
                run (*reverb, l, r);
                ASSERT_TRUE (allFinite (l) && allFinite (r));
                const auto at = [rate] (double seconds) { return (size_t) (seconds * rate); };
                // The right input is silent, so any energy on the right comes from the tail alone.
                for (const auto* channel : { &l, &r })
                {
                    const double early = energy (*channel, at (0.1), at (0.6));
                    const double late = energy (*channel, at (4.0), at (4.5));
                    EXPECT_GT (early, 1e-6) << reverb->name << " rate " << rate << " size " << size;
                    EXPECT_LT (late, 0.01 * early) << reverb->name << " rate " << rate << " size " << size;
                }
            }
}

// After a clear, 9000 samples of silence must come out as exact zeros, so nothing from the second
// of loud noise may survive anywhere in the effect.
TEST (Reverb, AClearedReverbStartsFromSilence)
{
    for (const int type : { 0, 1 })
    {
        auto reverb = makeReverb (type, 48000, { 0.7, 1.0, 0.3 });
        auto l = noise (48000, 0.9f, 4), r = noise (48000, 0.9f, 5);
        run (*reverb, l, r);
        reverb->requestClear();
        std::vector<float> sl (9000, 0.0f), sr (9000, 0.0f);
        run (*reverb, sl, sr);
        EXPECT_EQ (peak (sl), 0.0f) << reverb->name;
        EXPECT_EQ (peak (sr), 0.0f) << reverb->name;
    }
}

// Two identical reverbs fed the same noise in 64- and 8192-sample blocks must agree within 1e-6 on
// every sample. This includes 192 kHz, where delays are longest.
TEST (Reverb, LongBlocksSoundLikeShortOnes)
{
    for (const int type : { 0, 1 })
        for (const double rate : { 44100.0, 192000.0 })
        {
            auto a = makeReverb (type, rate, { 0.5, 0.9, 0.8 });
            auto b = makeReverb (type, rate, { 0.5, 0.9, 0.8 });
            auto al = noise (30000, 0.5f, 6), ar = noise (30000, 0.5f, 7);
            auto bl = al, br = ar;
            run (*a, al, ar, 64);
            run (*b, bl, br, 8192);
            for (size_t i = 0; i < al.size(); ++i)
            {
                ASSERT_NEAR (al[i], bl[i], 1e-6) << a->name << " " << rate << " at " << i;
                ASSERT_NEAR (ar[i], br[i], 1e-6) << a->name << " " << rate << " at " << i;
            }
        }
}

// The reference makes each comb decay by 60 dB (10^-3) in 4·size seconds, using comb delays
// measured at 44100 Hz, so the expected feedback does not depend on the rate. Above size 0.8 it is
// pushed 3(s - 0.8) of the remaining way toward 1, then capped at 0.999. Size is rounded to float
// to match what setup stores.
TEST (ReverbOne, CombFeedbackFollowsSizeAndNeverExceedsTheLimit)
{
    const double delays[] = { 1307, 1637, 1811, 1931, 991, 613 };
    for (const double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        for (int step = 0; step <= 100; ++step)
        {
            const double size = step / 100.0;
            ReverbOne reverb;
            reverb.setup (size, 0.5, rate);
            for (int k = 0; k < ReverbOne::kNumCombs; ++k)
            {
                const double fb = reverb.getCombFeedback (k);
                ASSERT_GE (fb, 0.0);
                ASSERT_LE (fb, 0.999) << "size " << size << " comb " << k;
                const double s = (float) size;
                double f = s > 0 ? std::pow (10.0, -3.0 * delays[k] / 44100.0 / (4.0 * s)) : 0.0;
                if (s > 0.8)
                    f += 3.0 * (s - 0.8) * (1.0 - f);
                ASSERT_NEAR (fb, std::min (f, 0.999), 1e-12) << "size " << size << " comb " << k;
            }
        }
    // Size 1: every comb is pushed 60 % of the way from its decay value toward 1.
    ReverbOne big;
    big.setup (1.0, 0.5, 44100);
    // For 1307 samples: 10^(-3·1307/44100/4) ≈ 0.950, plus 0.6·0.050 gives ≈ 0.980.
    const double f1 = std::pow (10.0, -3.0 * 1307.0 / 44100.0 / 4.0);
    EXPECT_NEAR (big.getCombFeedback (0), f1 + 0.6 * (1.0 - f1), 1e-12);
}

// Worked cases: 44100 Hz at size 0.5 gives 441 + 0.25·4410 = 1543.5 samples; 1000 Hz at size 0
// gives 10, raised to the 16-sample floor.
TEST (ReverbOne, DelaysScaleWithTheSampleRate)
{
    struct Case
    {
        double rate, size;
        double preDelay;
    };
    // Pre-delay R/100 + s^2 R/10, at least 16 samples.
    for (const Case c : { Case { 44100, 0.5, 441 + 1102.5 }, Case { 96000, 0.0, 960 }, Case { 192000, 1.0, 1920 + 19200 },
                          Case { 1000, 0.0, 16 } })
    {
        ReverbOne reverb;
        reverb.setup (c.size, 0.5, c.rate);
        EXPECT_NEAR (reverb.getPreDelay(), c.preDelay, 1e-9) << c.rate;
        const double r = c.rate / 44100.0;
        // The longest comb and allpass keep their full scaled length even at 192 kHz.
        EXPECT_NEAR (reverb.getCombDelay (3), 1931.0 * r, 1e-9) << c.rate;
        // Allpass lengths are truncated to whole samples and never fall below 1.
        EXPECT_EQ (reverb.getAllpassDelay (0), std::max (1, (int) (1601.0 * r))) << c.rate;
        EXPECT_EQ (reverb.getAllpassDelay (5), std::max (1, (int) (37.0 * r))) << c.rate;
    }
}

// Before any setup the input high-pass reads 0.5, and 32000 Hz leaves that value unchanged. 44100
// and 48000 Hz share one coefficient, and 96000 and 176400 Hz share another. A rate outside both
// groups keeps whatever value the previous setup left.
TEST (ReverbOne, InputHighPassHasCoefficientsOnlyForTheHigherRateFamilies)
{
    ReverbOne reverb;
    EXPECT_FLOAT_EQ (reverb.getInputHighPass(), 0.5f);
    reverb.setup (0.5, 0.5, 32000);
    EXPECT_FLOAT_EQ (reverb.getInputHighPass(), 0.5f);
    reverb.setup (0.5, 0.5, 44100);
    EXPECT_FLOAT_EQ (reverb.getInputHighPass(), 0.003644f);
    reverb.setup (0.5, 0.5, 22050);
    EXPECT_FLOAT_EQ (reverb.getInputHighPass(), 0.003644f); // kept
    reverb.setup (0.5, 0.5, 96000);
    EXPECT_FLOAT_EQ (reverb.getInputHighPass(), 0.002122f);

    ReverbTwo two;
    EXPECT_FLOAT_EQ (two.getOutputHighPass(), 0.0f);
    two.setup (22050);
    EXPECT_FLOAT_EQ (two.getOutputHighPass(), 0.0f);
    two.setup (48000);
    EXPECT_FLOAT_EQ (two.getOutputHighPass(), 0.003644f);
    two.setup (176400);
    EXPECT_FLOAT_EQ (two.getOutputHighPass(), 0.002122f);
}

// Colours 0.495 and 0.505 must give bit-identical output to 0.5, so the neutral zone spans at
// least ±0.005 around the middle.
TEST (ReverbOne, ColourNearTheMiddleLeavesTheTailUncoloured)
{
    auto render = [] (double colour) {
        auto reverb = makeReverb (0, 44100, { 1.0, 0.6, colour });
        auto l = noise (20000, 0.5f, 13), r = std::vector<float> (20000, 0.0f);
        run (*reverb, l, r);
        return l;
    };
    const auto neutral = render (0.5);
    EXPECT_EQ (render (0.495), neutral);
    EXPECT_EQ (render (0.505), neutral);
    EXPECT_NE (render (0.6), neutral);
    EXPECT_NE (render (0.3), neutral);
}

TEST (ReverbOne, BrightColourKeepsMoreHighsThanDark)
{
    // Energy of the tail's sample-to-sample differences relative to its energy:
    // the bright setting subtracts a low-passed copy, the dark one a high-passed copy.
    auto brightness = [] (double colour) {
        // The noise goes into the left channel, but the measurement is taken on the right output,
        // which carries only the wet tail.
        auto reverb = makeReverb (0, 44100, { 1.0, 0.6, colour });
        auto l = noise (44100, 0.5f, 14), r = std::vector<float> (44100, 0.0f);
        run (*reverb, l, r);
        double diff = 0.0;
        for (size_t i = 1; i < r.size(); ++i)
            diff += (double) (r[i] - r[i - 1]) * (r[i] - r[i - 1]);
        // Mean squared first difference over mean energy grows with high-frequency content, so the
        // result is independent of overall loudness.
        return diff / energy (r, 0, r.size());
    };
    EXPECT_GT (brightness (1.0), brightness (0.5));
    EXPECT_LT (brightness (0.0), brightness (0.5));
}

// At full mix the first output sample must be exactly zero, so the dry impulse is gone entirely.
TEST (ReverbTwo, FullMixRemovesTheDrySignal)
{
    auto reverb = makeReverb (1, 44100, { 1.0, 0.5, 0.5 });
    auto l = impulse (100), r = impulse (100);
    run (*reverb, l, r);
    EXPECT_EQ (l[0], 0.0f); // the tail needs at least one frame to come back
    EXPECT_EQ (r[0], 0.0f);
}
} // namespace
} // namespace solvane
