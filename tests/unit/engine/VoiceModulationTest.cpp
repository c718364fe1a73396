/*
 * Tests of per-voice modulation, driven through VoiceRig and HeadlessSynth. Each test builds a
 * fresh rig and sets parameters by index before rendering. Events are given as pairs of sample
 * offset and message, and rig.clock marks where the next render starts. Results are read back from
 * voice state (envelope exponents, LFO state, glide) or measured from the rendered audio (pitch of
 * the strongest partial, RMS level).
 */
#include "EngineTestSupport.h"
#include "engine/TempoDivisions.h"

#include <gtest/gtest.h>

using namespace enginetest;
using solvane::Envelope;
using solvane::Lfo;
namespace param = solvane::param;
#include "support/HostPosition.h"

namespace
{
// The tempo test overwrites bpm, ppq and playing for each case, so the constructor's values only
// serve until then.
struct FakePlayHead : solvane::testing::HostPosition
{
    FakePlayHead() : HostPosition (100.0, 0.5) {}
};
} // namespace

// Voices 0, 17 and 47 span the first, a middle and the last of the 48 voices, so the shape
// settings must reach every voice and not just the one that plays.
TEST (VoiceModulation, ShapeSettingsReachEveryVoicesCurves)
{
    VoiceRig rig;
    rig.set (param::ampAttackShape, 1.0);
    rig.set (param::filterDecayShape, 1.0);
    for (int i : { 0, 17, 47 })
    {
        EXPECT_NEAR (rig.voice (i).getAmpEnvelope().getAttackExponent(), 0.3, 1e-12);
        EXPECT_NEAR (rig.voice (i).getAmpEnvelope().getDecayExponent(), 3.625, 1e-12);
        EXPECT_NEAR (rig.voice (i).getFilterEnvelope().getAttackExponent(), 0.65, 1e-12);
        EXPECT_NEAR (rig.voice (i).getFilterEnvelope().getDecayExponent(), 1.0, 1e-12);
    }
}

TEST (VoiceModulation, OneShotLfoPlaysOneCyclePerNote)
{
    VoiceRig rig (44100.0, 256);
    rig.plainOscillator1 (0.0);
    rig.set (param::lfo1OneShot, 0.01);
    rig.set (param::lfo1Rate, 1.0); // 30.05 Hz: one cycle in 1468 samples
    rig.set (param::lfo1Shape, 0.0);
    rig.set (param::modMatrixFirst + 7, 0.5); // LFO 1 on oscillator 1 pitch
    rig.render (512, { { 0, noteOn (60) } });
    auto& own = rig.voice (0).getOwnLfo (0);
    EXPECT_EQ ((int) own.oneShotState, Lfo::kRunning);
    EXPECT_EQ (rig.voice (0).getRouter().getLfoSource (0), &own);
    // By sample 2560 the 1468-sample cycle has ended, so the one-shot is finished and its buffer
    // holds zeros.
    rig.render (2048);
    EXPECT_EQ ((int) own.oneShotState, Lfo::kFinished);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (own.getBuffer()[i], 0.0);

    // The next fresh note on that voice restarts it.
    rig.set (param::ampRelease, 0.0);
    // With release 0, 4096 samples cover both the release and the silence countdown, which frees
    // voice 0 so that the next note lands on it again.
    rig.render (4096, { { rig.clock, noteOff (60) } });
    ASSERT_FALSE (rig.voice (0).isVoiceActive());
    rig.render (256, { { rig.clock, noteOn (64) } });
    EXPECT_EQ ((int) rig.voice (0).getOwnLfo (0).oneShotState, Lfo::kRunning);
    // Sample 100 of the restarted cycle is nonzero, which shows the LFO runs again rather than
    // staying parked at its finished value.
    EXPECT_NE (rig.voice (0).getOwnLfo (0).getBuffer()[100], 0.0);
}

TEST (VoiceModulation, VelocityRowRaisesOscillator1Level)
{
    // Row 3 starts at 0: with velocity on it, oscillator 1 plays at its level plus 1.5 v^2.
    double levels[2] = {};
    for (int run = 0; run < 2; ++run)
    {
        VoiceRig rig;
        rig.plainOscillator1 (0.0);
        rig.set (param::osc1Level, 0.2);
        if (run == 1)
            rig.set (param::modMatrixFirst + 3 + 20 * 4, 1.0);
        // At velocity 127, v^2 is 1, so the row adds its full 1.5. The RMS from sample 22050 reads
        // the settled level, and the expected ratio is 1.7 / 0.2 = 8.5.
        const auto out = rig.render (44100, { { 0, noteOn (60, 127) } });
        levels[run] = rms (out.left, 22050);
    }
    EXPECT_NEAR (levels[1] / levels[0], (0.2 + 1.5) / 0.2, 0.01 * (0.2 + 1.5) / 0.2);
}

TEST (VoiceModulation, TempoResyncFollowsTheHostPlayHead)
{
    struct Case
    {
        double bpm, ppq;
        bool playing;
    };
    const Case cases[] = { { 100.0, 0.5, true }, { 140.0, 3.25, true }, { 90.0, 1.0, false } };
    for (const auto& c : cases)
    {
        HeadlessSynth synth (44100.0, 256);
        FakePlayHead head;
        head.bpm = c.bpm;
        head.ppq = c.ppq;
        head.playing = c.playing;
        synth.proc().setPlayHead (&head);
        auto& lfo1 = synth.proc().getEngine()->getMasterLfo1();
        synth.render (256);

        EXPECT_DOUBLE_EQ (synth.proc().getSynthEngine().getTimeBase().bpm(), c.bpm);
        EXPECT_DOUBLE_EQ (synth.proc().getTempoBpm(), c.bpm); // what its editor shows synced rates at
        const double perBeat = 44100.0 * 60.0 / c.bpm;
        if (! c.playing)
        {
            // A stopped host leaves no resync pending, which the countdown shows as -1.
            EXPECT_EQ ((int) lfo1.syncCountdown, -1);
            continue;
        }
        // The countdown is the distance in samples to the next cycle boundary after ppq. For
        // example, at 100 bpm perBeat is 26460; with ppq 0.5 and a cycle of 1 beat, the boundary
        // is 1, so k = 26460 × 0.5 = 13230.
        const double a = solvane::TempoDivisions::lookup (lfo1.rate, c.bpm).beatsPerCycle();
        const int k = (int) (perBeat * ((std::floor (c.ppq / a) + 1.0) * a - c.ppq));
        EXPECT_EQ ((int) lfo1.syncCountdown, k); // not synced: the countdown waits
        EXPECT_EQ (synth.synth().getSamplesPerBeat(), (int) perBeat);
        EXPECT_EQ (synth.synth().getSolvaneVoice (5)->getSamplesPerBeat(), (int) perBeat);
        synth.proc().setPlayHead (nullptr);
    }
}

TEST (VoiceModulation, SplineOscillatorPlaysARisingSawAtTheNotePitch)
{
    for (int layers : { 1, 2 })
    {
        VoiceRig rig;
        rig.plainOscillator1 (0.0);
        rig.set (param::osc1Level, 0.0);
        rig.set (param::osc4Level, 0.5);
        // Detune 0 still spreads two layers by ±0.0001 octave, and the layers go left and right,
        // which is why the expected pitches differ by ±e.
        rig.set (param::unison, layers == 1 ? 0.0 : 0.01);
        rig.set (param::unisonDetune, 0.0);
        auto& pts = rig.splinePoints;
        pts[0].x = 0.0;
        pts[0].y = 0.0;
        pts[0].kind = solvane::SplinePoint::kKindLinear;
        pts[1].x = 1.0;
        pts[1].y = 1.0;
        pts[1].kind = solvane::SplinePoint::kKindLinear;
        for (int k = 2; k < solvane::kNumSplinePoints; ++k)
            pts[(size_t) k].kind = solvane::SplinePoint::kKindEnd;
        rig.setRoutingWord (1);
        rig.voice (0).getSplineOscillator (0).refreshPitchFactor();
        rig.voice (0).getSplineOscillator (1).refreshPitchFactor();

        const int settle = 4410, length = 1 << 16;
        // The linear spline from (0,0) to (1,1) is a rising saw. Note 69 sounds at 220 Hz, and
        // 4410 samples are skipped before the pitch is measured.
        const auto out = rig.render (settle + length, { { 0, noteOn (69) } });
        const double e = layers == 1 ? 0.0 : 0.0001;
        EXPECT_NEAR (cents (strongestPartialHz (out.left, settle, 44100.0), 220.0 * std::pow (2.0, e)), 0.0, 1.0) << layers;
        EXPECT_GT (rms (out.left, settle), 0.05);
        if (layers == 2)
            EXPECT_NEAR (cents (strongestPartialHz (out.right, settle, 44100.0), 220.0 * std::pow (2.0, -e)), 0.0, 1.0);
        else
            EXPECT_EQ (peak (out.right), 0.0);
    }
}

TEST (VoiceModulation, FilterShapesTheVoiceAndStereoLayersAreFilteredAlike)
{
    // A saw through the default low-pass at a low cutoff loses most of its
    // level; both channels of a two-layer voice are filtered the same way.
    double unfiltered = 0.0, filtered = 0.0;
    for (int run = 0; run < 2; ++run)
    {
        VoiceRig rig;
        rig.plainOscillator1 (2.0 / 3.0);
        rig.set (param::unison, 0.01);
        rig.set (param::unisonDetune, 0.0);
        // Filter type 0.07 bypasses the filter, so the first run gives the unfiltered reference
        // level.
        rig.set (param::filterType, run == 0 ? 0.07 : 0.0);
        rig.set (param::cutoff, 0.0); // the two-pole's smallest coefficient, 0.01
        rig.set (param::cutoffEnvAmount, 0.0);
        const auto out = rig.render (22050, { { 0, noteOn (93) } });
        const double l = rms (out.left, 11025), r = rms (out.right, 11025);
        // Both unison layers must come out within 5% of each other, so neither channel is left
        // unfiltered.
        EXPECT_NEAR (l, r, 0.05 * l);
        (run == 0 ? unfiltered : filtered) = l;
    }
    EXPECT_LT (filtered, 0.2 * unfiltered);
    EXPECT_GT (filtered, 0.0);
}

TEST (VoiceModulation, LegatoHandsTheGlideToOscillator4)
{
    for (double level : { 0.5, 0.04 })
    {
        VoiceRig rig;
        // Notes mode 0.02 plays monophonically, and the legato second note is measured on voice 1.
        rig.set (param::notesMode, 0.02);
        rig.set (param::osc4Level, level);
        rig.set (param::glide, 0.5);
        // A two-point spline: an empty one would switch oscillator 4 off.
        rig.splinePoints[0].kind = solvane::SplinePoint::kKindLinear;
        rig.splinePoints[1].x = 1.0;
        rig.splinePoints[1].y = 1.0;
        rig.splinePoints[1].kind = solvane::SplinePoint::kKindLinear;
        rig.render (512, { { 0, noteOn (60) } });
        rig.render (64, { { rig.clock, noteOn (67) } });
        auto& osc = rig.voice (1).getSplineOscillator (0);
        // Above 0.05 the spline oscillator takes over the voice's glide at the legato note.
        EXPECT_EQ (osc.isGliding(), level > 0.05) << level;
        if (level > 0.05)
        {
            // Note 67 is 7 semitones above 60, so the glide starts from the old pitch at the ratio
            // 2^(-7/12).
            EXPECT_NEAR (osc.getGlideRatio(), std::pow (2.0, -7.0 / 12.0), 0.01);
        }
    }
}
