#include "core/ParameterIds.h"
#include "core/TimeBase.h"
#include "core/Solvane.h"
#include "engine/Lfo.h"
#include "engine/TempoDivisions.h"
#include "engine/WaveTables.h"
#include "unit/reference/LfoReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>
#include <string>

using solvane::Lfo;
using solvane::TempoDivisions;
using solvane::WaveTables;

namespace
{
void giveTables (Lfo& lfo)
{
    WaveTables::buildShared();
    const auto& t = WaveTables::shared();
    lfo.setShapeTables (t.sine.data(), t.saw[3].data(), t.triangle[3].data(), t.square[3].data());
}
} // namespace

TEST (Lfo, FreeRatesFromTheParameter)
{
    struct Case
    {
        double x, hz;
    };
    const Case cases[] = { { 0.0, 0.05 }, { 0.5, 3.8 }, { 1.0, 30.05 }, { -1.0, 0.05 }, { 2.0, 30.05 } };
    for (const auto& c : cases)
    {
        Lfo lfo;
        lfo.setRateFromParameter (c.x);
        EXPECT_NEAR (lfo.rate, c.hz, 1e-12) << c.x;
        EXPECT_NEAR (lfo.increment, c.hz * 4096.0 / 44100.0, 1e-12); // no time base: 44.1 kHz
    }
}

TEST (Lfo, TempoDivisionsAreSortedSlowestFirst)
{
    const auto* t = TempoDivisions::table();
    const char* first[] = { "64/1", "48/1", "128/3", "32/1" };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (std::string (t[i].label), first[i]);
    EXPECT_EQ (std::string (t[TempoDivisions::kCount - 3].label), "1/48");
    EXPECT_EQ (std::string (t[TempoDivisions::kCount - 2].label), "1/64");
    EXPECT_EQ (std::string (t[TempoDivisions::kCount - 1].label), "3/256");
    int at32 = -1, at64 = -1;
    for (int i = 0; i < TempoDivisions::kCount; ++i)
    {
        if (std::string (t[i].label) == "3/2") at32 = i;
        if (std::string (t[i].label) == "6/4") at64 = i;
        if (i > 0)
        {
            EXPECT_GE (t[i].rateHz (120.0), t[i - 1].rateHz (120.0));
        }
    }
    EXPECT_EQ (at64, at32 + 1); // equal lengths keep the order they were added in
}

// The whole table against the labels in the order they are added: each
// label names its cycle length in beats, the table is that list stably sorted
// by length, longest first, and each entry's rate is (tempo / 60) / length.
TEST (Lfo, TempoDivisionTableFollowsItsLabels)
{
    const char* added[] = { "1/64", "1/48", "1/32", "1/16", "1/12", "1/8", "1/4", "1/2", "1/1", "2/1", "4/1", "5/1",
                            "6/1", "7/1", "8/1", "9/1", "10/1", "11/1", "12/1", "13/1", "14/1", "15/1", "16/1", "20/1",
                            "24/1", "32/1", "48/1", "64/1", "3/256", "3/128", "3/64", "3/32", "3/16", "3/8", "5/8",
                            "3/4", "5/4", "3/2", "3/5", "3/1", "6/4", "1/3", "1/5", "2/3", "2/5", "4/3", "5/3", "8/3",
                            "8/5", "16/3", "32/3", "64/3", "128/3" };
    ASSERT_EQ ((int) (sizeof (added) / sizeof (added[0])), TempoDivisions::kCount);
    struct Entry
    {
        std::string label;
        int n, d;
    };
    std::vector<Entry> expected;
    for (const char* label : added)
    {
        const std::string text (label);
        const auto slash = text.find ('/');
        expected.push_back ({ text, std::stoi (text.substr (0, slash)), std::stoi (text.substr (slash + 1)) });
    }
    std::stable_sort (expected.begin(), expected.end(), [] (const Entry& a, const Entry& b) {
        return (double) a.n / a.d > (double) b.n / b.d;
    });
    for (double bpm : { 120.0, 87.5 })
    {
        const auto* t = TempoDivisions::table();
        for (int i = 0; i < TempoDivisions::kCount; ++i)
        {
            const auto& e = expected[(size_t) i];
            EXPECT_EQ (std::string (t[i].label), e.label) << i;
            EXPECT_NEAR (t[i].rateHz (bpm), (bpm / 60.0) / ((double) e.n / e.d), 1e-9) << e.label;
        }
    }
}

TEST (Lfo, TempoSyncPicksTheFirstDivisionAtLeastAsFast)
{
    struct Case
    {
        double freeHz;
        const char* label;
    };
    const Case cases[] = { { 2.0, "1/1" }, { 2.1, "3/4" }, { 0.05, "32/1" }, { 30.05, "1/16" }, { 100.0, "1/64" } };
    for (const auto& c : cases)
    {
        const auto& d = TempoDivisions::lookup (c.freeHz);
        EXPECT_EQ (std::string (d.label), c.label) << c.freeHz;
    }

    // Through the rate parameter: a free rate of 1.99 Hz plays "1/1", 2 Hz at 120 bpm.
    Lfo lfo;
    lfo.setSync (true);
    lfo.setRateFromParameter (std::cbrt ((1.99 - 0.05) / 30.0));
    EXPECT_NEAR (lfo.rate, 2.0, 1e-9);
}

TEST (Lfo, MasterShapesReadTheirTables)
{
    WaveTables::buildShared();
    const auto& t = WaveTables::shared();
    struct Case
    {
        int shape;
        const double* table;
    };
    const Case cases[] = { { Lfo::kSine, t.sine.data() }, { Lfo::kSaw, t.saw[3].data() }, { Lfo::kTriangle, t.triangle[3].data() }, { Lfo::kSquare, t.square[3].data() } };
    for (const auto& c : cases)
    {
        Lfo lfo;
        giveTables (lfo);
        lfo.shape = c.shape;
        lfo.increment = 37.25;
        lfo.renderBlock (200);
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ (lfo.getBuffer()[i], c.table[(int) std::fmod (37.25 * i, 4096.0)]) << c.shape << " " << i;
    }

    Lfo reverse;
    reverse.shape = Lfo::kReverseSaw;
    reverse.increment = 64.0;
    reverse.renderBlock (64);
    for (int i = 0; i < 64; ++i)
        EXPECT_DOUBLE_EQ (reverse.getBuffer()[i], 1.0 - 64.0 * i / 2048.0);

    // An unknown shape leaves the buffer as it was.
    reverse.shape = 9;
    reverse.renderBlock (64);
    EXPECT_DOUBLE_EQ (reverse.getBuffer()[10], 1.0 - 640.0 / 2048.0);
}

TEST (Lfo, SyncCountdownJumpsToTheOffset)
{
    Lfo lfo;
    giveTables (lfo);
    lfo.setSync (true);
    lfo.increment = 10.0;
    lfo.phaseOffset = 1000.0;
    lfo.syncCountdown = 50;
    lfo.renderBlock (100);
    // After sample 49 the countdown hits 0 and the phase becomes the offset.
    EXPECT_DOUBLE_EQ (lfo.getBuffer()[50], WaveTables::shared().sine[1000]);
    EXPECT_DOUBLE_EQ (lfo.phase, 1000.0 + 50 * 10.0);
    lfo.setSync (false);
    EXPECT_EQ ((int) lfo.syncCountdown, -1);
}

TEST (Lfo, OneShotRunsOneCycleThenZero)
{
    Lfo master;
    giveTables (master);
    master.shape = Lfo::kSine;
    master.increment = 100.0;

    Lfo own;
    giveTables (own);
    own.oneShot = 1;
    own.master = &master;
    own.prepare (256);
    EXPECT_TRUE (own.isIdleOneShot());
    own.renderOneShot (100); // idle: nothing happens
    EXPECT_EQ (own.getBuffer()[5], 0.0);

    own.restart();
    own.renderOneShot (30);
    EXPECT_EQ ((int) own.oneShotState, Lfo::kRunning);
    own.renderOneShot (30);
    // 4096 / 100: the cycle ends after sample 40 of 60.
    EXPECT_EQ ((int) own.oneShotState, Lfo::kFinished);
    EXPECT_DOUBLE_EQ (own.getBuffer()[10], WaveTables::shared().sine[4000]);
    EXPECT_EQ (own.getBuffer()[11], 0.0);
    EXPECT_EQ (own.getBuffer()[29], 0.0);
    own.renderOneShot (30);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ (own.getBuffer()[i], 0.0);

    // The next fresh note restarts it.
    own.restart();
    own.renderOneShot (10);
    EXPECT_DOUBLE_EQ (own.getBuffer()[3], WaveTables::shared().sine[300]);
}

TEST (Lfo, OneShotReverseSawFallsFromTwoToZeroOverTwoCycles)
{
    Lfo master;
    master.shape = Lfo::kReverseSaw;
    master.increment = 256.0;
    Lfo own;
    own.oneShot = 1;
    own.master = &master;
    own.restart();
    own.renderOneShot (40);
    for (int i = 0; i < 32; ++i)
        EXPECT_DOUBLE_EQ (own.getBuffer()[i], 2.0 - 256.0 * i / 4096.0);
    EXPECT_EQ (own.getBuffer()[32], 0.0);
    EXPECT_EQ ((int) own.oneShotState, Lfo::kFinished);

    // A shape outside the table outputs 0.
    master.shape = 7;
    own.restart();
    own.renderOneShot (16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (own.getBuffer()[i], 0.0);
}

TEST (Lfo, Lfo1SpeedsUpAndSlowsDownLfo2)
{
    Lfo modulator;
    modulator.shape = Lfo::kReverseSaw; // +1 at phase 0
    modulator.increment = 0.0;
    modulator.renderBlock (64);

    solvane::ParameterValue amount { 0.5 };
    Lfo lfo2;
    lfo2.shape = Lfo::kReverseSaw;
    lfo2.increment = 10.0;
    lfo2.modulator = &modulator;
    lfo2.modulationAmount = &amount;
    lfo2.renderBlock (64);
    // (1 + 2 m^2 x 1) x increment per sample.
    EXPECT_DOUBLE_EQ (lfo2.phase, 64 * 10.0 * 1.5);

    amount = 0.004; // at or below 0.005: no modulation
    lfo2.phase = 0.0;
    lfo2.renderBlock (64);
    EXPECT_DOUBLE_EQ (lfo2.phase, 640.0);
}

// The engine's two master LFOs, wired to their tables by the engine and set
// through their parameters, against a reference built from the written
// shapes, rate law, LFO-to-LFO modulation and sync countdown.
TEST (Lfo, MasterLfosFollowTheirShapesRateAndModulationSampleBySample)
{
    static const solvane::reference::LfoTables tables;
    std::mt19937 rng (31);
    std::uniform_real_distribution<float> u (0.0f, 1.0f);
    for (int shape = 0; shape <= 5; ++shape)
        for (int variant = 0; variant < 3; ++variant)
        {
            solvane::Solvane engine;
            const float rate1 = 0.2f + 0.8f * u (rng), rate2 = 0.2f + 0.8f * u (rng), amount = variant == 0 ? 0.0f : u (rng);
            engine.setParameter (solvane::param::lfo1Rate, rate1);
            engine.setParameter (solvane::param::lfo2Rate, rate2);
            engine.setParameter (solvane::param::lfo1Shape, (float) ((5 - shape) / 100.0));
            engine.setParameter (solvane::param::lfo2Shape, (float) (shape / 100.0));
            engine.setParameter (solvane::param::lfo1ToLfo2, amount);
            auto& lfo1 = engine.getMasterLfo1();
            auto& lfo2 = engine.getMasterLfo2();
            // LFO 1 speeds up and slows down LFO 2, as a voice links them.
            lfo2.modulator = &lfo1;
            lfo2.modulationAmount = &engine.getParameters()[solvane::param::lfo1ToLfo2];
            if (variant == 2)
            {
                engine.setParameter (solvane::param::lfo2Sync, 1.0f);
                engine.setParameter (solvane::param::lfo2Offset, 0.3f);
                lfo2.syncCountdown = 700;
            }
            lfo1.prepare (512);
            lfo2.prepare (512);

            const double* captured = engine.getCapturedTable (3);
            solvane::reference::LfoReference ref1 (tables, captured), ref2 (tables, captured);
            ref1.setRateFromParameter (rate1, 44100.0);
            ref2.setRateFromParameter (rate2, 44100.0);
            if (variant == 2)
            {
                ref2.synced = true;
                ref2.countdown = 700;
                ref2.offset = (double) 0.3f * 4096.0;
                // Synced, the rate is the tempo division the free rate falls
                // in, whichever of rate and switch came first (which division
                // is checked by SynthEngine.SyncedLfoRateFollowsItsOwnHostTempo):
                // here the countdown, the offset and the shapes are compared.
                ref2.increment = lfo2.rate.get() * 4096.0 / 44100.0;
            }
            std::vector<double> expected1, expected2;
            const int blocks[] = { 512, 100, 333, 64 };
            for (int b = 0; b < 40; ++b)
            {
                const int n = blocks[b % 4];
                lfo1.renderBlock (n);
                lfo2.renderBlock (n);
                ref1.render (5 - shape, n, expected1, nullptr, 0.0);
                ref2.render (shape, n, expected2, expected1.data(), (double) amount);
                for (int i = 0; i < n; ++i)
                {
                    // Same table entries and the same additions on both sides:
                    // the saw and square tables are sums of some 300 harmonics,
                    // whose order of addition may differ by a few rounding steps.
                    ASSERT_NEAR (lfo1.getBuffer()[i], expected1[(size_t) i], 1e-9) << "LFO 1 shape " << 5 - shape << " block " << b << " sample " << i;
                    ASSERT_NEAR (lfo2.getBuffer()[i], expected2[(size_t) i], 1e-9) << "LFO 2 shape " << shape << " variant " << variant << " block " << b << " sample " << i;
                }
            }
        }
}
