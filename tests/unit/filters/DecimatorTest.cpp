#include "engine/filters/Decimator.h"

#include "core/ParameterIds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace solvane;

struct DecimatorRig
{
    std::unique_ptr<ParameterValue[]> parameters { new ParameterValue[kNumParameters] };
    Decimator decimator;

    DecimatorRig (int mode, double amount)
    {
        parameters[param::filterEffect] = mode / 100.0;
        parameters[param::decimate] = amount;
        decimator.prepare (parameters.get());
    }

    // A rising ramp makes every taken sample identify where it was taken.
    std::vector<double> runRamp (int n, double cutoff, int block, const double* row = nullptr)
    {
        std::vector<double> x (n);
        for (int i = 0; i < n; ++i)
            x[(std::size_t) i] = i;
        std::vector<double> slots ((std::size_t) block / 8 + 1, cutoff);
        for (int start = 0; start < n; start += block)
            decimator.process (x.data() + start, std::min (block, n - start), slots.data(), row);
        return x;
    }
};

// Runs of equal values in the output of a hold mode: where each run starts.
std::vector<int> takes (const std::vector<double>& y)
{
    std::vector<int> at { 0 };
    for (std::size_t i = 1; i < y.size(); ++i)
        if (y[i] != y[i - 1])
            at.push_back ((int) i);
    return at;
}

TEST (Decimator, DoesNothingWithoutAmountOrModulation)
{
    for (double amount : { 0.0, 0.001 })
    {
        DecimatorRig rig (0, amount);
        const auto y = rig.runRamp (1000, 0.5, 256);
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ (y[(std::size_t) i], i);
    }
}

struct HoldCase
{
    int mode;
    double amount;
    double cutoff;
};

TEST (Decimator, HoldModesTakeSamplesAtTheRateTheCutoffSets)
{
    const HoldCase cases[] = {
        { Decimator::kHold, 0.3, 0.5 },
        { Decimator::kHold, 0.5, 0.9 },
        { Decimator::kHold, 0.2, 0.25 },
        { Decimator::kHoldCarry, 0.3, 0.5 },
        { Decimator::kHoldCarry, 0.5, 0.9 },
        { Decimator::kHoldCarry, 0.2, 0.25 },
    };
    for (const auto& c : cases)
    {
        const double step = c.cutoff / (5.0 * c.amount + 0.01);
        DecimatorRig rig (c.mode, c.amount);
        const int n = 20000;
        const auto y = rig.runRamp (n, c.cutoff, 100);
        const auto at = takes (y);
        SCOPED_TRACE ("mode " + std::to_string (c.mode) + " step " + std::to_string (step));
        // the phase starts above 1: the very first sample is taken
        EXPECT_EQ (y[0], 0.0);
        // every output value is an input taken at the start of its run
        for (int start : at)
            ASSERT_EQ (y[(std::size_t) start], start);
        if (c.mode == Decimator::kHold)
        {
            // the phase restarts at 0: a take every floor(1 / step) + 1 samples
            const int period = (int) std::floor (1.0 / step) + 1;
            for (std::size_t k = 1; k < at.size(); ++k)
                ASSERT_EQ (at[k] - at[k - 1], period);
        }
        else
        {
            // the overshoot is kept: on average one take every 1 / step samples
            const double average = (double) (at.back() - at.front()) / (double) (at.size() - 1);
            EXPECT_NEAR (average, 1.0 / step, 0.01);
        }
    }
}

TEST (Decimator, SmallAmountsCrossfadeInputAndHeldValue)
{
    const double amount = 0.1, cutoff = 0.2; // step 0.2 / 0.51: a take every 3 samples
    DecimatorRig rig (Decimator::kHold, amount);
    const auto y = rig.runRamp (300, cutoff, 64);
    const double wet = 5.0 * amount;
    int held = 0;
    for (int i = 0; i < 300; ++i)
    {
        if (i % 3 == 0)
            held = i;
        ASSERT_NEAR (y[(std::size_t) i], (1.0 - wet) * i + wet * held, 1e-9) << i;
    }
}

TEST (Decimator, RampModesDrawLinesBetweenTakenSamplesOnePeriodLate)
{
    for (int mode : { Decimator::kRamp, Decimator::kRampCarry })
    {
        const double amount = 0.5, cutoff = 0.63; // step 0.63 / 2.51: below 1 / 3
        const double step = cutoff / (5.0 * amount + 0.01);
        DecimatorRig rig (mode, amount);
        const auto y = rig.runRamp (5000, cutoff, 128);

        // where the phase passes 1, from its first value of 1.1
        std::vector<int> at;
        double phase = 1.1;
        for (int i = 0; i < 5000; ++i)
        {
            phase += step;
            if (phase > 1.0)
            {
                at.push_back (i);
                phase = mode == Decimator::kRamp ? 0.0 : phase - 1.0;
            }
        }
        ASSERT_GT (at.size(), 100u);
        for (std::size_t k = 1; k < at.size(); ++k)
        {
            // at each take the output arrives at the sample taken one period before
            ASSERT_EQ (y[(std::size_t) at[k]], at[k - 1]) << "mode " << mode << " take " << k;
            // and in between it moves in a straight line toward the newest taken sample
            for (int i = at[k] + 1; i < (k + 1 < at.size() ? at[k + 1] : 5000); ++i)
            {
                const double slope = y[(std::size_t) at[k] + 1] - y[(std::size_t) at[k]];
                ASSERT_NEAR (y[(std::size_t) i] - y[(std::size_t) i - 1], slope, 1e-9);
                ASSERT_GT (slope, 0.0);
            }
        }
    }
}

TEST (Decimator, ModulatedAmountIsReadEveryEightSamples)
{
    // parameter 0.1 times a row of 3: amount 0.3, so the held value alone is heard
    const std::vector<double> row (64, 3.0);
    DecimatorRig modulated (Decimator::kHold, 0.1), plain (Decimator::kHold, 0.3);
    EXPECT_EQ (modulated.runRamp (2000, 0.7, 256, row.data()), plain.runRamp (2000, 0.7, 256));

    // a modulated amount runs the effect even with the knob at 0 (amount 0: the input passes)
    DecimatorRig zero (Decimator::kHold, 0.0);
    EXPECT_TRUE (zero.decimator.isActive (row.data()));
    EXPECT_FALSE (zero.decimator.isActive (nullptr));
}

TEST (Decimator, CarryModesResumeAtOnceAfterAStretchOfFullRate)
{
    // A long stretch where the step exceeds 1 takes every sample; as soon as the
    // cutoff falls, the sampling rate must fall with it.
    for (int mode : { Decimator::kHoldCarry, Decimator::kRampCarry })
    {
        auto parameters = std::unique_ptr<ParameterValue[]> (new ParameterValue[kNumParameters]);
        parameters[param::filterEffect] = mode / 100.0;
        parameters[param::decimate] = 0.01; // step = cutoff / 0.06
        Decimator d;
        d.prepare (parameters.get());
        std::vector<double> x (512, 0.0), open (64, 1.0), shut (64, 0.012);
        for (int block = 0; block < 2000; ++block)
            d.process (x.data(), 512, open.data(), nullptr);
        ASSERT_LE (d.getPhase(), 1.0);

        // now a step of 0.2: a take every 5 samples at once
        std::vector<double> ramp (512);
        for (int i = 0; i < 512; ++i)
            ramp[(std::size_t) i] = i + 1;
        std::vector<double> y = ramp;
        d.process (y.data(), 512, shut.data(), nullptr);
        if (mode == Decimator::kHoldCarry)
        {
            // at this amount the output is 0.95 input + 0.05 held: recover the held value
            int changes = 0;
            double previous = -1.0;
            for (int i = 0; i < 512; ++i)
            {
                const double held = (y[(std::size_t) i] - 0.95 * ramp[(std::size_t) i]) / 0.05;
                changes += std::abs (held - previous) > 1e-6 ? 1 : 0;
                previous = held;
            }
            EXPECT_NEAR (changes, 512 / 5, 2);
        }
        else
        {
            // the line lags behind the input by about one period of 5 samples
            EXPECT_NEAR (y[511], ramp[511] - 5.0, 5.0);
        }
    }
}

TEST (Decimator, RandomInputStaysWithinTheInputRange)
{
    std::mt19937 rng (99);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    for (int mode = 0; mode < Decimator::kNumModes + 1; ++mode)
    {
        auto parameters = std::unique_ptr<ParameterValue[]> (new ParameterValue[kNumParameters]);
        parameters[param::filterEffect] = mode / 100.0;
        Decimator d;
        d.prepare (parameters.get());
        std::vector<double> x (700), slots (100), row (100);
        for (int block = 0; block < 500; ++block)
        {
            parameters[param::decimate] = unit (rng);
            const int n = 1 + (int) (unit (rng) * 699);
            for (int i = 0; i < n; ++i)
                x[(std::size_t) i] = 2.0 * unit (rng) - 1.0;
            for (auto& s : slots)
                s = unit (rng);
            for (auto& r : row)
                r = 4.0 * unit (rng);
            d.process (x.data(), n, slots.data(), unit (rng) < 0.5 ? row.data() : nullptr);
            for (int i = 0; i < n; ++i)
                ASSERT_LE (std::abs (x[(std::size_t) i]), 1.0 + 1e-12) << "mode " << mode;
        }
    }
}
} // namespace

namespace
{
TEST (Decimator, RampModesStopAtTheirTargetWhenTheRateFalls)
{
    for (int mode : { Decimator::kRamp, Decimator::kRampCarry })
    {
        auto parameters = std::unique_ptr<ParameterValue[]> (new ParameterValue[kNumParameters]);
        parameters[param::filterEffect] = mode / 100.0;
        parameters[param::decimate] = 0.3;
        Decimator d;
        d.prepare (parameters.get());
        std::vector<double> x (256, 1.0), open (32, 0.9), closed (32, 0.0);
        for (int block = 0; block < 10; ++block)
        {
            for (int i = 0; i < 256; ++i)
                x[(std::size_t) i] = std::sin (0.05 * (block * 256 + i)); // keeps the line moving
            d.process (x.data(), 256, open.data(), nullptr);
        }
        // the cutoff closes: no sample is taken any more, the line must not run on
        for (int block = 0; block < 1000; ++block)
        {
            std::fill (x.begin(), x.end(), -1.0);
            d.process (x.data(), 256, closed.data(), nullptr);
            for (double v : x)
                ASSERT_LE (std::abs (v), 1.0) << "mode " << mode << " block " << block;
        }
    }
}

// A modulation row of the amount: 40 slots between 0 and 1.
std::vector<double> amountRow (std::mt19937& random)
{
    std::uniform_real_distribution<double> u (-1.0, 1.0);
    std::vector<double> row (40);
    for (auto& v : row)
        v = 0.5 + 0.5 * u (random);
    return row;
}

// A stereo voice's two channels through the pair form give the samples and
// states of each channel run on its own: in every mode, with and without a
// modulated amount, and with the two phases apart (one channel ran a block
// the other did not), where the pair must not share its phase.
TEST (Decimator, PairGivesWhatEachChannelGivesAlone)
{
    std::mt19937 random (11);
    std::uniform_real_distribution<double> u (-1.0, 1.0);
    const std::vector<double> row = amountRow (random);
    for (int mode : { 0, 1, 2, 3 })
        for (bool modulated : { false, true })
            for (bool apart : { false, true })
            {
                DecimatorRig pair (mode, 0.12), alone (mode, 0.12);
                Decimator pairRight, aloneRight;
                pairRight.prepare (pair.parameters.get());
                aloneRight.prepare (alone.parameters.get());
                const int n = 200;
                std::vector<double> slots (n / 8 + 1);
                for (std::size_t k = 0; k < slots.size(); ++k)
                    slots[k] = 0.05 + 0.4 * (double) k / (double) slots.size();
                const double* amountRow = modulated ? row.data() : nullptr;
                if (apart)
                {
                    // Only the left channels run a first block.
                    std::vector<double> first (37, 0.25);
                    pair.decimator.process (first.data(), 37, slots.data(), amountRow);
                    first.assign (37, 0.25);
                    alone.decimator.process (first.data(), 37, slots.data(), amountRow);
                }
                for (int block = 0; block < 3; ++block)
                {
                    std::vector<double> l (n), r (n);
                    for (int i = 0; i < n; ++i)
                    {
                        l[(std::size_t) i] = u (random);
                        r[(std::size_t) i] = u (random);
                    }
                    std::vector<double> l2 = l, r2 = r;
                    Decimator::processPair (pair.decimator, pairRight, l.data(), r.data(), n, slots.data(), amountRow);
                    alone.decimator.process (l2.data(), n, slots.data(), amountRow);
                    aloneRight.process (r2.data(), n, slots.data(), amountRow);
                    const std::string what = "mode " + std::to_string (mode) + (modulated ? ", modulated" : "")
                                             + (apart ? ", phases apart" : "") + ", block " + std::to_string (block);
                    for (int i = 0; i < n; ++i)
                    {
                        ASSERT_EQ (l[(std::size_t) i], l2[(std::size_t) i]) << what << ", left sample " << i;
                        ASSERT_EQ (r[(std::size_t) i], r2[(std::size_t) i]) << what << ", right sample " << i;
                    }
                    ASSERT_EQ (pair.decimator.getPhase(), alone.decimator.getPhase()) << what;
                    ASSERT_EQ (pairRight.getPhase(), aloneRight.getPhase()) << what;
                }
            }
}

// The synthesiser runs two stereo voices' filter effects side by side: each
// voice must get exactly what it gets alone, whether the two walks run
// together (hold modes, shared phases) or fall back to one voice at a time
// (other modes, or one voice's channels apart).
TEST (Decimator, TwoVoicesSideBySideGiveWhatEachGivesAlone)
{
    std::mt19937 random (23);
    std::uniform_real_distribution<double> u (-1.0, 1.0);
    const std::vector<double> row = amountRow (random);
    const int n = 200;
    std::vector<double> slotsA (n / 8 + 1), slotsB (n / 8 + 1);
    for (std::size_t k = 0; k < slotsA.size(); ++k)
    {
        slotsA[k] = 0.05 + 0.4 * (double) k / (double) slotsA.size();
        slotsB[k] = 0.3 - 0.2 * (double) k / (double) slotsB.size();
    }
    for (int mode : { 0, 1, 2, 3 })
        for (bool apart : { false, true })
        {
            DecimatorRig rig (mode, 0.12);
            // [0, 1]: voice A's channels, [2, 3]: voice B's; side by side, then alone.
            Decimator together[4], alone[4];
            for (int k = 0; k < 4; ++k)
            {
                together[k].prepare (rig.parameters.get());
                alone[k].prepare (rig.parameters.get());
            }
            if (apart)
            {
                // Voice B's left channel runs a first block of its own.
                std::vector<double> first (37, 0.25);
                together[2].process (first.data(), 37, slotsB.data(), nullptr);
                first.assign (37, 0.25);
                alone[2].process (first.data(), 37, slotsB.data(), nullptr);
            }
            for (int block = 0; block < 3; ++block)
            {
                std::vector<double> x[4], y[4];
                for (int k = 0; k < 4; ++k)
                {
                    x[k].resize (n);
                    for (auto& v : x[k])
                        v = u (random);
                    y[k] = x[k];
                }
                const Decimator::Stereo a { &together[0], &together[1], x[0].data(), x[1].data(), slotsA.data(), row.data() };
                const Decimator::Stereo b { &together[2], &together[3], x[2].data(), x[3].data(), slotsB.data(), nullptr };
                Decimator::processPairs (a, b, n);
                for (int k = 0; k < 4; ++k)
                    alone[k].process (y[k].data(), n, k < 2 ? slotsA.data() : slotsB.data(), k < 2 ? row.data() : nullptr);

                const std::string what = "mode " + std::to_string (mode) + (apart ? ", B's phases apart" : "") + ", block "
                                         + std::to_string (block);
                for (int k = 0; k < 4; ++k)
                {
                    for (int i = 0; i < n; ++i)
                        ASSERT_EQ (x[k][(std::size_t) i], y[k][(std::size_t) i]) << what << ", channel " << k << ", sample " << i;
                    ASSERT_EQ (together[k].getPhase(), alone[k].getPhase()) << what << ", channel " << k;
                }
            }
        }
}
} // namespace
