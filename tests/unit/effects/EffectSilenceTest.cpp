// What the delay-based effects do while they are switched off or fed silence,
// and how they sound afterwards: compared sample by sample with the references
// typed from the formulas (unit/reference/), which never take a short cut.
#include "engine/effects/ChorusUnit.h"
#include "engine/effects/Echo.h"
#include "engine/effects/ReverbOne.h"
#include "engine/effects/ReverbTwo.h"

#include "unit/effects/EffectTestSupport.h"
#include "unit/reference/DelayEffectsReference.h"
#include "unit/reference/ReverbReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace solvane;
using namespace solvane::effecttest;

// As in the reference tests: both sides compute in double and round once; a
// sample may land a float step or two away and recursive lines carry that
// along. A sweep or colour glide that fell behind, or a ring that kept stale
// sound, moves the output by orders of magnitude more.
constexpr double kTolerance = 1.0e-5;

const int kBlockSizes[] = { 256, 31, 512, 64, 7, 300, 1024 };

// Silence, then a passage of sound, then silence again so the tails ring out.
std::vector<float> lateSound (int length, int soundFrom, int soundTo, std::uint32_t seed)
{
    auto x = noise (length, 0.7f, seed);
    for (int i = 0; i < length; ++i)
        if (i < soundFrom || i >= soundTo)
            x[(size_t) i] = 0.0f;
        else
            x[(size_t) i] = (float) (0.5 * std::sin (0.023 * i) + 0.5 * x[(size_t) i]);
    return x;
}

// Runs an effect and its reference over the same two channels in
// host-sized blocks; step receives the block's start.
using Step = std::function<void (float* aL, float* aR, float* eL, float* eR, int start, int n)>;

struct Run
{
    std::vector<float> actualL, actualR, expectedL, expectedR;
};

Run runBoth (const std::vector<float>& left, const std::vector<float>& right, const Step& step)
{
    Run r { left, right, left, right };
    const int length = (int) left.size();
    int start = 0, block = 0;
    while (start < length)
    {
        const int n = std::min (kBlockSizes[block++ % 7], length - start);
        step (r.actualL.data() + start, r.actualR.data() + start, r.expectedL.data() + start, r.expectedR.data() + start,
              start, n);
        start += n;
    }
    return r;
}

bool allPositiveZero (const std::vector<float>& x, int from, int to)
{
    for (int i = from; i < to; ++i)
        if (x[(size_t) i] != 0.0f || std::signbit (x[(size_t) i]))
            return false;
    return true;
}
} // namespace

TEST (EffectSilence, ChorusSwitchedOffKeepsRecordingSoSwitchingItOnPlaysTheRecentInput)
{
    // On, off for a while (the sound goes on), on again; and off from the start.
    struct Case
    {
        double rate;
        bool mono;
        int offFrom, offTo;
    };
    const Case cases[] = { { 44100.0, false, 6000, 17000 }, { 48000.0, true, 6000, 17000 }, { 44100.0, false, 0, 9000 }, { 96000.0, true, 0, 12000 } };
    for (const auto& c : cases)
    {
        RateFor rate (c.rate);
        ChorusUnit chorus (ChorusUnit::kLeftScale);
        chorus.setTimeBase (&rate);
        chorus.prepare (512);
        reference::ChorusReference ref (20.0);
        const auto input = lateSound (30000, 0, 30000, 11);
        const std::vector<float> unused (input.size(), 0.0f);
        auto r = runBoth (input, unused, [&] (float* aL, float*, float* eL, float*, int start, int n) {
            const double mix = start >= c.offFrom && start < c.offTo ? 0.0 : 0.6;
            chorus.process (aL, n, { mix, 0.9, 0.4, 0.3 }, c.mono);
            ref.process (eL, n, mix, 0.9, 0.4, 0.3, c.rate, c.mono);
        });
        const std::string what = "rate " + std::to_string (c.rate) + (c.mono ? ", mono" : ", stereo") + ", off from "
                                 + std::to_string (c.offFrom);
        EXPECT_TRUE (sameSamples (r.actualL, r.expectedL, kTolerance)) << what;
        // While off the input passes untouched.
        for (int i = c.offFrom + 1024; i < c.offTo - 1024; ++i)
            ASSERT_EQ (r.actualL[(size_t) i], input[(size_t) i]) << what << ", sample " << i;
        EXPECT_GT (differenceFrom (r.actualL, input), 1.0) << what;
    }
}

TEST (EffectSilence, EchoSwitchedOffForgetsItsRepeatsAndStartsAgainFromEmptyLines)
{
    Echo echo;
    reference::EchoReference ref;
    const double rate = 44100.0;
    const auto left = lateSound (40000, 0, 30000, 3), right = lateSound (40000, 0, 30000, 4);
    int phase = -1;
    auto r = runBoth (left, right, [&] (float* aL, float* aR, float* eL, float* eR, int start, int n) {
        // On until 8000, off until 15000 (the sound goes on), then on again.
        const int now = start < 8000 ? 0 : start < 15000 ? 1
                                                         : 2;
        if (now != phase)
        {
            const double mix = now == 1 ? 0.0 : 0.5;
            echo.configure ({ mix, 0.05, 0.4, 0.8, 0.7 }, rate, 2.0);
            ref.configure (mix, 0.05, 0.4, 0.8, 0.7, rate, 2.0);
        }
        phase = now;
        echo.process (aL, aR, n);
        ref.process (eL, eR, n);
    });
    EXPECT_TRUE (sameSamples (r.actualL, r.expectedL, kTolerance)) << "left";
    EXPECT_TRUE (sameSamples (r.actualR, r.expectedR, kTolerance)) << "right";
    EXPECT_GT (differenceFrom (r.actualL, left), 1.0);
}

TEST (EffectSilence, ReverbsSwitchedOffHoldTheirTailUntilSwitchedOnAgain)
{
    const double rate = 48000.0, size = 0.7, colour = 0.3;
    const auto left = lateSound (50000, 0, 20000, 5);
    const std::vector<float> right (left.size(), 0.25f);
    auto mixAt = [] (int start) { return start >= 10000 && start < 26000 ? 0.0 : 0.6; };
    {
        ReverbOne reverb;
        reverb.setup (size, colour, rate);
        reference::ReverbOneReference ref;
        ref.setup (size, colour, rate);
        auto r = runBoth (left, right, [&] (float* aL, float* aR, float* eL, float* eR, int start, int n) {
            reverb.process (aL, aR, n, mixAt (start));
            ref.process (eL, eR, n, mixAt (start));
        });
        EXPECT_TRUE (sameSamples (r.actualL, r.expectedL, kTolerance)) << "reverb type 1, left";
        EXPECT_TRUE (sameSamples (r.actualR, r.expectedR, kTolerance)) << "reverb type 1, right";
        EXPECT_GT (energy (r.actualL, 26000, 30000), 1.0e-3) << "reverb type 1: the held tail plays on";
    }
    {
        ReverbTwo reverb;
        reverb.setup (rate);
        reference::ReverbTwoReference ref;
        ref.setup (rate);
        auto r = runBoth (left, right, [&] (float* aL, float* aR, float* eL, float* eR, int start, int n) {
            reverb.process (aL, aR, n, mixAt (start), size, colour);
            ref.process (eL, eR, n, mixAt (start), size, colour);
        });
        EXPECT_TRUE (sameSamples (r.actualL, r.expectedL, kTolerance)) << "reverb type 2, left";
        EXPECT_TRUE (sameSamples (r.actualR, r.expectedR, kTolerance)) << "reverb type 2, right";
        EXPECT_GT (energy (r.actualL, 26000, 30000), 1.0e-3) << "reverb type 2: the held tail plays on";
    }
}

// Every delay-based effect starts empty; a long silence before the first
// sound must leave sweeps, colour glides and indexes exactly where processing
// every sample would have, and must itself come out as exact zeros (on the
// right channel the reverbs keep only the dry part, sqrt(1 - mix) x right).
TEST (EffectSilence, SilenceBeforeTheFirstSoundComesOutAsZerosAndChangesNothingAfterIt)
{
    constexpr int length = 60000, soundFrom = 21111, soundTo = 26000;
    const auto left = lateSound (length, soundFrom, soundTo, 21);
    const auto right = lateSound (length, soundFrom + 700, soundTo, 22);
    const std::vector<float> constantRight (left.size(), 0.25f);
    const double rate = 44100.0;

    struct Case
    {
        std::string name;
        bool rightIsDry; // the reverbs read only the left channel
        std::function<Step()> make;
    };
    std::vector<Case> cases;
    for (const bool mono : { false, true })
        cases.push_back ({ mono ? "chorus, mono" : "chorus, stereo", false, [rate, mono]() -> Step {
                              auto timeBase = std::make_shared<RateFor> (rate);
                              auto unit = std::make_shared<ChorusUnit> (ChorusUnit::kRightScale);
                              unit->setTimeBase (timeBase.get());
                              unit->prepare (512);
                              auto ref = std::make_shared<reference::ChorusReference> (20.2);
                              return [=] (float* aL, float* aR, float* eL, float* eR, int, int n) {
                                  (void) timeBase;
                                  unit->process (aL, n, { 0.7, 1.0, 0.6, 0.2 }, mono);
                                  ref->process (eL, n, 0.7, 1.0, 0.6, 0.2, rate, mono);
                                  std::copy (aL, aL + n, aR);
                                  std::copy (eL, eL + n, eR);
                              };
                          } });
    cases.push_back ({ "echo", false, [rate]() -> Step {
                          auto echo = std::make_shared<Echo>();
                          auto ref = std::make_shared<reference::EchoReference>();
                          echo->configure ({ 0.6, 0.03, 0.5, 0.9, 0.8 }, rate, 2.0);
                          ref->configure (0.6, 0.03, 0.5, 0.9, 0.8, rate, 2.0);
                          return [=] (float* aL, float* aR, float* eL, float* eR, int, int n) {
                              echo->process (aL, aR, n);
                              ref->process (eL, eR, n);
                          };
                      } });
    for (const double colour : { 0.2, 0.5, 0.8 })
        cases.push_back ({ "reverb type 1, colour " + std::to_string (colour), true, [rate, colour]() -> Step {
                              auto reverb = std::make_shared<ReverbOne>();
                              auto ref = std::make_shared<reference::ReverbOneReference>();
                              reverb->setup (0.6, colour, rate);
                              ref->setup (0.6, colour, rate);
                              return [=] (float* aL, float* aR, float* eL, float* eR, int, int n) {
                                  reverb->process (aL, aR, n, 0.45);
                                  ref->process (eL, eR, n, 0.45);
                              };
                          } });
    cases.push_back ({ "reverb type 2", true, [rate]() -> Step {
                          auto reverb = std::make_shared<ReverbTwo>();
                          auto ref = std::make_shared<reference::ReverbTwoReference>();
                          reverb->setup (rate);
                          ref->setup (rate);
                          return [=] (float* aL, float* aR, float* eL, float* eR, int, int n) {
                              reverb->process (aL, aR, n, 0.45, 0.6, 0.7);
                              ref->process (eL, eR, n, 0.45, 0.6, 0.7);
                          };
                      } });

    for (const auto& c : cases)
    {
        const auto& rightInput = c.rightIsDry ? constantRight : right;
        const auto r = runBoth (left, rightInput, c.make());
        EXPECT_TRUE (sameSamples (r.actualL, r.expectedL, kTolerance)) << c.name << " (left)";
        EXPECT_TRUE (sameSamples (r.actualR, r.expectedR, kTolerance)) << c.name << " (right)";
        EXPECT_TRUE (allPositiveZero (r.actualL, 0, soundFrom)) << c.name << ": silence in, zeros out";
        if (c.rightIsDry)
        {
            const float dry = (float) (0.25 * std::sqrt (1.0 - 0.45));
            for (int i = 0; i < soundFrom; ++i)
                ASSERT_EQ (r.actualR[(size_t) i], dry) << c.name << ", sample " << i;
        }
        EXPECT_GT (differenceFrom (r.actualL, left), 1.0) << c.name << ": the effect must act on the sound";
    }
}

// The first reverb's rings are as long as the prepared rate needs; a tail
// from rings of the longest length must be the same, sample for sample.
TEST (ReverbOne, RingsSizedForTheRateSoundLikeTheLongestRings)
{
    struct Case
    {
        double rate;
        int ringLength;
    };
    // Longest comb: 1931 r + 5 r samples plus the sample after it.
    for (const Case c : { Case { 44100.0, 2048 }, Case { 48000.0, 4096 }, Case { 96000.0, 8192 }, Case { 192000.0, 16384 } })
    {
        EXPECT_EQ (ReverbOne::ringLengthFor (c.rate), c.ringLength) << c.rate;
        ReverbOne sized (c.rate), longest (192000.0);
        sized.prepare (c.rate);
        EXPECT_EQ (sized.getRingLength(), c.ringLength);
        sized.setup (1.0, 0.8, c.rate);
        longest.setup (1.0, 0.8, c.rate);
        for (int k = 0; k < ReverbOne::kNumCombs; ++k)
            EXPECT_EQ (sized.getCombDelay (k), longest.getCombDelay (k)) << c.rate << ", comb " << k;

        auto left = lateSound (30000, 100, 6000, 31);
        std::vector<float> right (left.size(), 0.1f);
        auto leftLongest = left, rightLongest = right;
        inBlocks (left, right, 512, [&] (float* l, float* r, int n) { sized.process (l, r, n, 0.8); });
        inBlocks (leftLongest, rightLongest, 512, [&] (float* l, float* r, int n) { longest.process (l, r, n, 0.8); });
        EXPECT_EQ (left, leftLongest) << c.rate;
        EXPECT_EQ (right, rightLongest) << c.rate;
        EXPECT_GT (energy (left, 20000, 30000), 1.0e-3) << c.rate << ": the tail must ring";
    }
    // Beyond 192 kHz the rings stay at their longest and the delays are capped.
    EXPECT_EQ (ReverbOne::ringLengthFor (384000.0), ReverbOne::kRingLength);

    // Set up for a higher rate than prepared (no prepare in between): the
    // delays stay inside the rings and the output stays finite.
    ReverbOne reverb (44100.0);
    reverb.setup (1.0, 0.5, 96000.0);
    for (int k = 0; k < ReverbOne::kNumCombs; ++k)
        EXPECT_LE (reverb.getCombDelay (k), 2048.0 - 2.0) << k;
    for (int k = 0; k < ReverbOne::kNumAllpasses; ++k)
        EXPECT_LE (reverb.getAllpassDelay (k), 2047) << k;
    auto x = lateSound (20000, 0, 4000, 32);
    std::vector<float> y (x.size(), 0.0f);
    inBlocks (x, y, 512, [&] (float* l, float* r, int n) { reverb.process (l, r, n, 0.9); });
    EXPECT_TRUE (allFinite (x) && allFinite (y));
}
