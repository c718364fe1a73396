#include "core/ParameterIds.h"
#include "core/Relaxed.h"
#include "core/Solvane.h"
#include "engine/Envelope.h"
#include "unit/reference/EnvelopeReference.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cmath>
#include <random>

using solvane::Envelope;
using solvane::ParameterValue;
using solvane::Relaxed;

namespace
{
// A stage moves its phase by 8 ((1 - s) k / R + 1 / (5 R)) every 8 samples,
// so it lasts 1 / ((1 - s) k + 0.2) seconds.
double stageSecondsByFormula (double s, double k)
{
    return 1.0 / ((1.0 - s) * k + 0.2);
}

// An envelope wired to its own settings, as the engine keeps them.
struct Rig
{
    Relaxed<double> attack { 0.0 }, decay { 0.0 }, release { 0.0 };
    ParameterValue sustain { 0.5 };
    solvane::EnvelopeExponents exponents;
    Envelope env;

    explicit Rig (double rate = 44100.0, const solvane::EnvelopeExponents* curves = nullptr)
    {
        env.link (&attack, &decay, &release, &sustain, curves != nullptr ? curves : &exponents);
        env.prepare (rate);
    }
    void setStageParameters (double a, double d, double r)
    {
        // The engine stores each stage setting as parameter^0.03.
        attack = std::pow (a, 0.03);
        decay = std::pow (d, 0.03);
        release = std::pow (r, 0.03);
    }
    // Updates until the state leaves `state`; returns the number of updates.
    int updatesIn (int state, int limit = 10000000)
    {
        int count = 0;
        while (env.getState() == state && count < limit)
        {
            env.update();
            env.value();
            ++count;
        }
        return count;
    }
};
} // namespace

TEST (Envelope, StageLengthsFollowTheirSettings)
{
    struct Case
    {
        double parameter;
        double attackSeconds, decaySeconds; // as the settings are documented
    };
    const Case cases[] = { { 0.0, 0.0033, 0.0067 }, { 0.1, 0.049, 0.098 }, { 0.5, 0.157, 0.304 }, { 0.9, 0.87, 1.49 }, { 1.0, 5.0, 5.0 } };
    const double rate = 44100.0;
    for (const auto& c : cases)
    {
        Rig rig (rate);
        rig.setStageParameters (c.parameter, c.parameter, c.parameter);
        rig.sustain = 0.5;
        rig.env.reset();
        const double attack = rig.updatesIn (Envelope::kAttack) * 8.0 / rate;
        const double decay = rig.updatesIn (Envelope::kDecay) * 8.0 / rate;
        rig.env.release();
        const double release = rig.updatesIn (Envelope::kRelease) * 8.0 / rate;

        const double s = std::pow (c.parameter, 0.03);
        // The phase moves in steps of 8 samples: the stage ends within one step of its length.
        const double step = 8.0 / rate;
        EXPECT_NEAR (attack, stageSecondsByFormula (s, 300.0), step) << c.parameter;
        EXPECT_NEAR (decay, stageSecondsByFormula (s, 150.0), step) << c.parameter;
        EXPECT_NEAR (release, stageSecondsByFormula (s, 150.0), step) << c.parameter;
        // And the documented figures, to their rounding.
        EXPECT_NEAR (attack, c.attackSeconds, 0.02 * c.attackSeconds + step) << c.parameter;
        EXPECT_NEAR (decay, c.decaySeconds, 0.02 * c.decaySeconds + step) << c.parameter;
    }
}

TEST (Envelope, StageLengthsScaleWithTheSampleRate)
{
    for (double rate : { 22050.0, 48000.0, 96000.0, 192000.0 })
    {
        Rig rig (rate);
        rig.setStageParameters (0.5, 0.5, 0.5);
        rig.env.reset();
        const double attack = rig.updatesIn (Envelope::kAttack) * 8.0 / rate;
        EXPECT_NEAR (attack, stageSecondsByFormula (std::pow (0.5, 0.03), 300.0), 8.0 / rate) << rate;
    }
}

// Both envelopes as the engine wires them (settings and curves derived by the
// engine from its parameters, sustain read live) against a reference typed
// from the formulas, through notes, releases, legato restarts and sustain
// changes, compared at every update.
TEST (Envelope, EveryStageFollowsItsCurveThroughWholeNotes)
{
    std::mt19937 rng (2024);
    std::uniform_real_distribution<float> u (0.0f, 1.0f);
    struct Wiring
    {
        int attack, decay, sustain, release, attackShape, decayShape, releaseShape;
        bool amplitude;
    };
    const Wiring wirings[] = { { 5, 6, 7, 8, 72, 73, 75, true }, { 9, 10, 11, 12, 76, 77, 79, false } };
    for (int trial = 0; trial < 24; ++trial)
    {
        const auto& w = wirings[trial % 2];
        const double rate = trial % 3 == 0 ? 96000.0 : 44100.0;
        // Short stages most of the time, so that whole notes fit in a few thousand updates.
        const float a = 0.6f * u (rng), d = 0.6f * u (rng), r = 0.6f * u (rng);
        const float as = u (rng), ds = u (rng), rs = u (rng);
        float sustain = trial % 5 == 0 ? 0.0f : u (rng);
        solvane::Solvane engine;
        engine.setParameter (w.attack, a);
        engine.setParameter (w.decay, d);
        engine.setParameter (w.release, r);
        engine.setParameter (w.attackShape, as);
        engine.setParameter (w.decayShape, ds);
        engine.setParameter (w.releaseShape, rs);
        engine.setParameter (w.sustain, sustain);
        const auto& derived = engine.getDerivedSettings();
        Envelope env;
        if (w.amplitude)
            env.link (&derived.ampAttackCoefficient, &derived.ampDecayCoefficient, &derived.ampReleaseCoefficient,
                      &derived.parameters[w.sustain], &derived.ampExponents);
        else
            env.link (&derived.filterAttackCoefficient, &derived.filterDecayCoefficient, &derived.filterReleaseCoefficient,
                      &derived.parameters[w.sustain], &derived.filterExponents);
        env.prepare (rate);
        solvane::reference::EnvelopeReference ref (rate, a, d, r, as, ds, rs);

        // Events by update count: note on, release, legato restart during the
        // release, a sustain change, a second release, a fresh note.
        const int releaseAt = 200 + (int) (3000 * u (rng));
        const int restartAt = releaseAt + 1 + (int) (200 * u (rng));
        const int sustainAt = restartAt + 300;
        const int secondReleaseAt = sustainAt + 500;
        const int freshNoteAt = secondReleaseAt + 800;
        env.reset();
        ref.noteOn();
        int moving = 0;
        for (int k = 0; k < freshNoteAt + 3000; ++k)
        {
            if (k == releaseAt || k == secondReleaseAt)
            {
                env.release();
                ref.release();
            }
            if (k == restartAt && trial % 4 != 1)
            {
                env.restartFromRelease();
                ref.restartFromRelease();
            }
            if (k == sustainAt)
            {
                sustain = u (rng);
                engine.setParameter (w.sustain, sustain);
            }
            if (k == freshNoteAt)
            {
                env.reset();
                ref.noteOn();
            }
            env.update();
            ref.update ((double) sustain);
            const double expected = ref.value();
            // Same formulas in double precision: only exp/log rounding may differ.
            ASSERT_NEAR (env.value(), expected, 1e-12 * std::max (1.0, expected)) << "trial " << trial << " update " << k;
            ASSERT_EQ (env.getState(), ref.state) << "trial " << trial << " update " << k;
            if (expected > 0.0 && expected < 1.0)
                ++moving;
        }
        EXPECT_GT (moving, 100) << "trial " << trial << ": the curves must be seen moving";
    }
}

TEST (Envelope, SustainZeroEndsTheEnvelopeWhileTheKeyIsHeld)
{
    // The audio thread runs with denormals flushed to zero; so does this test.
    juce::ScopedNoDenormals noDenormals;
    Rig rig;
    rig.setStageParameters (0.0, 0.0, 0.5);
    rig.sustain = 0.0;

    // The smoothed sustain level starts at 0.5 when the envelope is built: on
    // the first note it has to fall to silence before the envelope goes idle,
    // still without any release. Inaudible counts as silent, so this takes a
    // fraction of a second (0.5 * 0.99^n < 1e-9 after ~1300 updates), not the
    // ~13 s the level needs to reach exactly zero.
    rig.env.reset();
    rig.updatesIn (Envelope::kAttack);
    rig.updatesIn (Envelope::kDecay);
    const int sustainUpdates = rig.updatesIn (Envelope::kSustain, 200000);
    EXPECT_EQ (rig.env.getState(), Envelope::kIdle);
    EXPECT_EQ (rig.env.getLastValue(), 0.0);
    EXPECT_LT (sustainUpdates * 8.0 / 44100.0, 0.5);

    // Once it has settled, a note ends right after its decay.
    rig.env.reset();
    rig.updatesIn (Envelope::kAttack);
    const int decayUpdates = rig.updatesIn (Envelope::kDecay);
    EXPECT_EQ (rig.env.getState(), Envelope::kIdle);
    EXPECT_NEAR (decayUpdates * 8.0 / 44100.0, stageSecondsByFormula (0.0, 150.0), 8.0 / 44100.0);
}

TEST (Envelope, ReleaseStartsFromTheLevelReached)
{
    Rig rig;
    rig.setStageParameters (0.9, 0.5, 0.5);
    rig.env.reset();
    for (int i = 0; i < 100; ++i)
    {
        rig.env.update();
        rig.env.value();
    }
    const double reached = rig.env.getLastValue();
    ASSERT_GT (reached, 0.05);
    ASSERT_LT (reached, 0.9);
    rig.env.release();
    EXPECT_EQ (rig.env.getState(), Envelope::kRelease);
    rig.env.update();
    const double first = rig.env.value();
    EXPECT_NEAR (first, std::pow (1.0 - rig.env.getPhase(), 1.0) * reached, 1e-12);
    EXPECT_LT (first, reached);
    // Releasing again changes nothing.
    rig.env.release();
    EXPECT_EQ (rig.env.getState(), Envelope::kRelease);
}

TEST (Envelope, LegatoRestartFromReleaseMirrorsThePhase)
{
    Rig rig;
    rig.setStageParameters (0.5, 0.5, 0.5);
    rig.env.reset();
    rig.updatesIn (Envelope::kAttack);
    rig.env.release();
    const double releaseLength = stageSecondsByFormula (std::pow (0.5, 0.03), 150.0) * 44100.0 / 8.0;
    for (int i = 0; i < (int) (0.3 * releaseLength); ++i)
        rig.env.update();
    const double phase = rig.env.getPhase();
    EXPECT_NEAR (phase, 0.3, 0.01);
    rig.env.restartFromRelease();
    EXPECT_EQ (rig.env.getState(), Envelope::kAttack);
    EXPECT_DOUBLE_EQ (rig.env.getPhase(), 1.0 - phase);

    // Any other state is left alone.
    rig.env.restartFromRelease();
    EXPECT_EQ (rig.env.getState(), Envelope::kAttack);
    EXPECT_DOUBLE_EQ (rig.env.getPhase(), 1.0 - phase);
}

// The engine derives the curves whenever one of an envelope's parameters is
// set, the same way for a knob turn and for a restored program.
TEST (Envelope, ExponentsFollowTheShapesAsTheEngineSetsThem)
{
    struct Case
    {
        double a, d, r, releaseParameter;
    };
    const Case cases[] = { { 0.5, 0.5, 0.5, 0.5 }, { 0.0, 0.0, 0.0, 0.0 }, { 1.0, 1.0, 1.0, 1.0 }, { 0.2, 0.7, 0.9, 0.3 } };
    struct Envelopes
    {
        int attackShape, decayShape, sustainShape, releaseShape, release;
        bool amplitude;
    };
    const Envelopes envelopes[] = { { 72, 73, 74, 75, 8, true }, { 76, 77, 78, 79, 12, false } };
    for (const auto& e : envelopes)
        for (const auto& c : cases)
        {
            solvane::Solvane engine;
            // The order a program applies them in, and the reverse order a
            // host may automate them in: the result must not depend on it.
            for (int pass = 0; pass < 2; ++pass)
            {
                if (pass == 0)
                {
                    engine.setParameter (e.release, (float) c.releaseParameter);
                    engine.setParameter (e.attackShape, (float) c.a);
                    engine.setParameter (e.decayShape, (float) c.d);
                    engine.setParameter (e.sustainShape, 0.123f); // kept, not used
                    engine.setParameter (e.releaseShape, (float) c.r);
                }
                else
                {
                    engine.setParameter (e.releaseShape, (float) c.r);
                    engine.setParameter (e.decayShape, (float) c.d);
                    engine.setParameter (e.attackShape, (float) c.a);
                    engine.setParameter (e.release, (float) c.releaseParameter);
                }
                const auto& d = engine.getDerivedSettings();
                const auto* curves = e.amplitude ? &d.ampExponents : &d.filterExponents;
                const double a = (float) c.a, dd = (float) c.d, r = (float) c.r;
                const double sr = std::pow ((double) (float) c.releaseParameter, 0.03);
                const double q = 0.4 * (1.0 - r * r);
                const double er = (1.0 - sr) * (q + 1.0) + (5.0 * q + 1.0) * sr;
                EXPECT_NEAR (curves->decay.get(), 3.5 * (1.0 - dd * dd) + 1.0, 1e-12);

                // Observe the exponents through the curves.
                Rig rig (44100.0, curves);
                rig.setStageParameters (0.0, 0.0, c.releaseParameter);
                rig.sustain = 0.0;
                rig.env.reset();
                rig.env.update();
                const double ph = rig.env.getPhase();
                const double start = std::pow (ph, 1.0 - 0.7 * a);
                EXPECT_NEAR (rig.env.value(), start, 1e-12) << e.attackShape << " pass " << pass;
                rig.env.release();
                rig.env.update();
                EXPECT_NEAR (rig.env.value(), std::pow (1.0 - rig.env.getPhase(), er) * start, 1e-12)
                    << e.releaseShape << " pass " << pass;
            }
        }
}

TEST (Envelope, IdleUntilStartedAndNotReadyUntilLinked)
{
    Envelope loose;
    EXPECT_FALSE (loose.isReady());
    EXPECT_EQ (loose.getState(), Envelope::kIdle);
    Rig rig;
    EXPECT_TRUE (rig.env.isReady());
    rig.env.update();
    EXPECT_EQ (rig.env.value(), 0.0);
    rig.env.release();
    EXPECT_EQ (rig.env.getState(), Envelope::kIdle);
}
