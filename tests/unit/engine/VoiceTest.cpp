#include "EngineTestSupport.h"
#include "unit/reference/EnvelopeReference.h"
#include "unit/reference/SplineReference.h"

#include <gtest/gtest.h>

using namespace enginetest;
using solvane::Envelope;
namespace param = solvane::param;

TEST (Voice, StrongestPartialLiesAtTheNoteFrequency)
{
    struct Case
    {
        double rate;
        int midiNote;
        double shape;
    };
    const Case cases[] = {
        { 44100.0, 45, 0.0 },
        { 44100.0, 69, 0.0 },
        { 44100.0, 93, 2.0 / 3.0 },
        { 48000.0, 57, 0.0 },
        { 48000.0, 81, 2.0 / 3.0 },
        { 96000.0, 50, 0.0 },
        { 96000.0, 76, 0.0 },
        { 96000.0, 100, 0.0 },
    };
    for (const auto& c : cases)
    {
        VoiceRig rig (c.rate);
        rig.plainOscillator1 (c.shape);
        const int length = 1 << 16;
        const int settle = (int) (0.2 * c.rate);
        const auto out = rig.render (settle + length, { { 0, noteOn (c.midiNote) } });
        const double expected = noteHz (c.midiNote - 12);
        const double measured = strongestPartialHz (out.left, (size_t) settle, c.rate);
        EXPECT_NEAR (cents (measured, expected), 0.0, 1.0) << c.rate << " Hz, note " << c.midiNote;
        // Mono: the right channel is left alone.
        EXPECT_EQ (peak (out.right), 0.0);
    }
}

TEST (Voice, UnisonLayersDetuneByTheirRatios)
{
    struct Case
    {
        double choice;
        int layers;
    };
    const Case cases[] = { { 0.0, 1 }, { 0.01, 2 }, { 0.02, 4 } };
    for (const auto& c : cases)
    {
        VoiceRig rig;
        rig.set (param::unison, c.choice);
        rig.set (param::unisonDetune, 0.8);
        auto& v = rig.voice (0);
        EXPECT_EQ (v.updateUnison(), c.layers);
        const double e = (double) 0.8f / 64.0 + 0.0001; // parameters are stored in single precision
        const double expected[4] = { std::pow (2.0, e), std::pow (2.0, -e), std::pow (2.0, -e / 2), std::pow (2.0, e / 2) };
        for (int L = 0; L < c.layers; ++L)
            EXPECT_DOUBLE_EQ (v.getLayerRatio (L), c.layers == 1 ? 1.0 : expected[L]) << c.layers << " " << L;
        EXPECT_EQ (rig.synth.isStereo(), c.layers > 1);
    }

    // Two layers: the even one sounds on the left, the odd one on the right.
    VoiceRig rig;
    rig.plainOscillator1 (0.0);
    rig.set (param::unison, 0.01);
    rig.set (param::unisonDetune, 1.0);
    const int settle = 8820, length = 1 << 16;
    const auto out = rig.render (settle + length, { { 0, noteOn (69) } });
    const double e = 1.0 / 64.0 + 0.0001;
    EXPECT_NEAR (cents (strongestPartialHz (out.left, settle, 44100.0), 220.0 * std::pow (2.0, e)), 0.0, 1.0);
    EXPECT_NEAR (cents (strongestPartialHz (out.right, settle, 44100.0), 220.0 * std::pow (2.0, -e)), 0.0, 1.0);
}

TEST (Voice, PitchBendRatioAndRange)
{
    struct Case
    {
        int wheel;
        double range;
        double ratio;
    };
    const Case cases[] = {
        { 8192, 24.0, 1.0 },
        { 0, 2.0, std::pow (2.0, -2.0 / 12.0) },
        { 16383, 2.0, std::pow (2.0, 2.0 / 12.0) },
        { 0, 24.0, 0.25 },
        { 16383, 24.0, 4.0 },
        { 4096, 12.0, std::pow (2.0, -0.5) },
        { 8193, 1.0, std::pow (2.0, 1.0 / 8191.0 / 12.0) },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (solvane::SolvaneKVVoice::bendRatio (c.wheel, c.range), c.ratio, 1e-12) << c.wheel << " " << c.range;

    // The range parameter is 1 + 100 v semitones, not rounded; rendered at full bend.
    struct Render
    {
        double parameter;
        double semitones;
    };
    const Render renders[] = { { 0.0, 1.0 }, { 0.11, 12.0 }, { 0.23, 24.0 } };
    for (const auto& r : renders)
    {
        VoiceRig rig;
        rig.plainOscillator1 (0.0);
        rig.set (param::pitchBendRange, r.parameter);
        const int settle = 22050, length = 1 << 16;
        const auto out = rig.render (settle + length, { { 0, juce::MidiMessage::pitchWheel (1, 16383) }, { 0, noteOn (57) } });
        const double expected = noteHz (45) * std::pow (2.0, (1.0 + 100.0 * (double) (float) r.parameter) / 12.0);
        EXPECT_NEAR (cents (strongestPartialHz (out.left, settle, 44100.0), expected), 0.0, 1.0) << r.semitones;
    }
}

TEST (Voice, VelocityRule)
{
    struct Case
    {
        double g;
        float velocity;
        int expected;
    };
    const Case cases[] = { { 0.0, 1.0f, 99 }, { 0.0, 0.1f, 99 }, { 1.0, 1.0f, 127 }, { 1.0, 64.0f / 127.0f, 64 }, { 0.5, 1.0f, 113 } };
    for (const auto& c : cases)
        EXPECT_EQ (solvane::SolvaneKVVoice::integerVelocity (c.g, c.velocity), c.expected) << c.g << " " << c.velocity;

    VoiceRig rig;
    rig.set (param::velocityToVolume, 1.0);
    rig.render (64, { { 0, noteOn (40, 64) }, { 0, noteOn (5, 127) } });
    EXPECT_EQ (rig.voice (0).getIntegerVelocity(), 64);
    EXPECT_NEAR (rig.voice (0).getRawVelocity(), 64.0 / 127.0, 1e-6);
    // MIDI note 12 and everything below it use note index 0.
    EXPECT_EQ (rig.voice (1).getNoteIndex(), 0);
}

TEST (Voice, GlideTakesTwiceItsSettingInSeconds)
{
    struct Case
    {
        double glide;
        double seconds;
    };
    // f = glide^2 clamped to [0.005, 1]; the slide lasts 2 f seconds.
    const Case cases[] = { { 0.5, 0.5 }, { 0.3, 0.18 }, { 0.0, 0.01 }, { 1.0, 2.0 } };
    for (const auto& c : cases)
    {
        VoiceRig rig (44100.0, 32);
        rig.plainOscillator1 (0.0);
        rig.set (param::notesMode, 0.02);
        rig.set (param::glide, c.glide);
        rig.render (4410, { { 0, noteOn (60) } });
        auto& v = rig.voice (1);
        rig.render (32, { { rig.clock, noteOn (72) } });
        ASSERT_TRUE (v.isGliding());
        // An octave down from the new note, moving up towards 1.
        EXPECT_GE (v.getGlideRatio(), 0.5);
        EXPECT_LT (v.getGlideRatio(), 0.6);
        int samples = 32;
        while (v.isGliding() && samples < 4 * 44100)
        {
            rig.render (32);
            samples += 32;
        }
        EXPECT_NEAR (samples / 44100.0, c.seconds, 64.0 / 44100.0) << c.glide;
        EXPECT_EQ (v.getGlideRatio(), 1.0);
    }
}

TEST (Voice, MonophonicGlidesBackToTheLatestHeldKey)
{
    VoiceRig rig;
    rig.plainOscillator1 (0.0);
    rig.set (param::notesMode, 0.02);
    rig.set (param::velocityToVolume, 1.0);
    rig.set (param::glide, 0.3);
    rig.render (2048, { { 0, noteOn (60, 50) }, { 1024, noteOn (64, 120) } });
    auto& v = rig.voice (1);
    EXPECT_EQ (rig.activeVoices(), 1);
    EXPECT_EQ (v.getCurrentlyPlayingNote(), 64);
    EXPECT_EQ (v.getIntegerVelocity(), 50); // the output gain keeps the first note's velocity
    rig.render (8820, { { rig.clock, noteOff (64) } });
    EXPECT_EQ (v.getCurrentlyPlayingNote(), 60);
    EXPECT_EQ (v.getNoteIndex(), 48);
    EXPECT_DOUBLE_EQ (v.getRawVelocity(), 1.0);
    EXPECT_EQ (v.getIntegerVelocity(), 50);
    EXPECT_NE (v.getAmpEnvelope().getState(), Envelope::kRelease);

    // The glide back ends on C.
    const int length = 1 << 16;
    const auto out = rig.render (length);
    EXPECT_NEAR (cents (strongestPartialHz (out.left, 0, 44100.0), noteHz (48)), 0.0, 1.0);

    // Releasing the last held key releases voice 1.
    rig.render (64, { { rig.clock, noteOff (60) } });
    EXPECT_EQ (v.getAmpEnvelope().getState(), Envelope::kRelease);
}

TEST (Voice, MonophonicSameKeyTwiceTurnsGlideOff)
{
    VoiceRig rig;
    rig.set (param::notesMode, 0.02);
    rig.render (512, { { 0, noteOn (60) }, { 100, noteOn (64) } });
    ASSERT_TRUE (rig.voice (1).isGliding());
    rig.render (64, { { rig.clock, noteOn (64) } });
    EXPECT_FALSE (rig.voice (1).isGliding());
    EXPECT_EQ (rig.voice (1).getGlideRatio(), 1.0);
}

TEST (Voice, FortyNinthNoteIsDroppedWithoutStealing)
{
    for (double mode : { 0.0, 0.01 })
    {
        VoiceRig rig;
        rig.set (param::notesMode, mode);
        std::vector<std::pair<int, juce::MidiMessage>> events;
        for (int i = 0; i < 48; ++i)
            events.push_back ({ i, noteOn (30 + i) });
        rig.render (256, events);
        EXPECT_EQ (rig.activeVoices(), 48);
        std::vector<int> before;
        for (int i = 0; i < 48; ++i)
            before.push_back (rig.voice (i).getCurrentlyPlayingNote());
        rig.render (64, { { rig.clock, noteOn (100) } });
        EXPECT_EQ (rig.activeVoices(), 48);
        for (int i = 0; i < 48; ++i)
        {
            EXPECT_EQ (rig.voice (i).getCurrentlyPlayingNote(), before[(size_t) i]) << "voice " << i;
            EXPECT_NE (rig.voice (i).getCurrentlyPlayingNote(), 100);
        }
    }
}

// A patch whose oscillators are all silent still plays notes that end: once
// released, each voice must be freed, or 48 such notes block every later one.
TEST (Voice, ReleasedVoicesEndWhileEveryOscillatorIsInaudible)
{
    for (double level : { 0.0, 0.004 })
    {
        VoiceRig rig;
        rig.plainOscillator1();
        rig.set (param::ampRelease, 0.1); // 98 ms
        for (int osc : { param::osc1Level, param::osc2Level, param::osc3Level, param::osc4Level })
            rig.set (osc, level);
        std::vector<std::pair<int, juce::MidiMessage>> events;
        for (int i = 0; i < 48; ++i)
        {
            events.push_back ({ i, noteOn (30 + i) });
            events.push_back ({ 4410 + i, noteOff (30 + i) });
        }
        rig.render (4410 + 256, events);
        EXPECT_EQ (rig.activeVoices(), 48) << "the notes are held before their release";
        rig.render (22050); // half a second: releases of 98 ms and the silence countdown are over
        EXPECT_EQ (rig.activeVoices(), 0) << level;

        // The 49th note finds a voice and sounds once an oscillator is up.
        rig.set (param::osc1Level, 0.8);
        const auto r = rig.render (8192, { { rig.clock, noteOn (69) } });
        EXPECT_GT (rms (r.left, 2048, 8192), 0.01) << level;
    }
}

TEST (Voice, RetriggerReleasesEveryVoice)
{
    VoiceRig rig;
    rig.set (param::notesMode, 0.01);
    rig.set (param::ampRelease, 0.9); // long releases: the released voices are still busy below
    rig.render (3000, { { 0, noteOn (60) }, { 1000, noteOn (64) }, { 2000, noteOn (67) } });
    EXPECT_EQ (rig.activeVoices(), 3);
    rig.render (64, { { rig.clock, noteOn (72) } });
    int releasing = 0, sounding = 0;
    for (int i = 0; i < 48; ++i)
    {
        auto& v = rig.voice (i);
        if (! v.isVoiceActive())
            continue;
        if (v.getCurrentlyPlayingNote() == 72)
        {
            ++sounding;
            EXPECT_NE (v.getAmpEnvelope().getState(), Envelope::kRelease);
        }
        else
        {
            ++releasing;
            EXPECT_EQ (v.getAmpEnvelope().getState(), Envelope::kRelease);
        }
    }
    EXPECT_EQ (sounding, 1);
    EXPECT_EQ (releasing, 3);
}

TEST (Voice, BlockIsSplitAtEveryMidiEvent)
{
    VoiceRig rig (44100.0, 512);
    rig.plainOscillator1 (0.0);
    rig.set (param::osc1Shape, 1.0); // square: loud from its first samples
    const auto out = rig.render (512, { { 5, noteOn (60) }, { 77, noteOn (67) } });
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (out.left[(size_t) i], 0.0) << i;
    EXPECT_GT (peak (out.left, 5, 77), 0.0);
    // The second note joins at sample 77 exactly: voice 1 starts there.
    VoiceRig single (44100.0, 512);
    single.plainOscillator1 (0.0);
    single.set (param::osc1Shape, 1.0);
    const auto one = single.render (512, { { 5, noteOn (60) } });
    for (int i = 0; i < 77; ++i)
        ASSERT_EQ (out.left[(size_t) i], one.left[(size_t) i]) << i;
    EXPECT_NE (out.left[78], one.left[78]);
}

TEST (Voice, SilenceCountdownKeepsAFinishedVoiceForThreeBlocks)
{
    VoiceRig rig (44100.0, 256);
    rig.plainOscillator1 (0.0);
    rig.set (param::ampRelease, 0.0);
    rig.render (1024, { { 0, noteOn (60) } });
    auto& v = rig.voice (0);
    EXPECT_EQ (v.getSilenceCountdown(), 3);

    // Block by block from the note off: the envelope ends in one block, and
    // the voice stays allocated through that block and two more.
    int endedIn = -1, freedIn = -1;
    for (int block = 0; block < 100 && freedIn < 0; ++block)
    {
        if (block == 0)
            rig.render (256, { { rig.clock, noteOff (60) } });
        else
            rig.render (256);
        if (endedIn < 0 && v.getAmpEnvelope().getState() == Envelope::kIdle)
            endedIn = block;
        if (! v.isVoiceActive())
            freedIn = block;
    }
    ASSERT_GE (endedIn, 0);
    EXPECT_EQ (freedIn - endedIn, 2);

    // A held note keeps the countdown at 3.
    rig.render (4096, { { rig.clock, noteOn (62) } });
    EXPECT_EQ (rig.voice (0).getSilenceCountdown(), 3);
}

TEST (Voice, SilenceCountdownWaitsWhileTheMixIsLoud)
{
    // A second voice keeps the mix loud: the finished voice stays allocated.
    VoiceRig rig (44100.0, 256);
    rig.plainOscillator1 (1.0);
    rig.set (param::ampRelease, 0.0);
    rig.render (1024, { { 0, noteOn (60) }, { 0, noteOn (67) } });
    rig.render (256 * 20, { { rig.clock, noteOff (60) } });
    EXPECT_EQ (rig.voice (0).getAmpEnvelope().getState(), Envelope::kIdle);
    EXPECT_TRUE (rig.voice (0).isVoiceActive());
    // Each loud probe puts the count back to 3; the block after it counts down once.
    EXPECT_GE (rig.voice (0).getSilenceCountdown(), 2);
    rig.render (256 * 20, { { rig.clock, noteOff (67) } });
    EXPECT_FALSE (rig.voice (0).isVoiceActive());
    EXPECT_FALSE (rig.voice (1).isVoiceActive());
}

TEST (Voice, NoteOffForAFinishedVoiceFreesIt)
{
    VoiceRig rig;
    rig.set (param::ampRelease, 0.0);
    // The release (6.7 ms) ends in the block from 1280 to 1536; the voice then
    // waits out its silence countdown.
    rig.render (1536, { { 0, noteOn (60) }, { 1024, noteOff (60) } });
    ASSERT_EQ (rig.voice (0).getAmpEnvelope().getState(), Envelope::kIdle);
    ASSERT_TRUE (rig.voice (0).isVoiceActive());
    // A second note off for a voice whose envelope has ended clears it at once.
    rig.voice (0).stopNote (0.0f, true);
    EXPECT_FALSE (rig.voice (0).isVoiceActive());
}

TEST (Voice, ReleaseAllAndAllNotesOffRelease)
{
    VoiceRig rig;
    rig.render (512, { { 0, noteOn (60) }, { 0, noteOn (64) }, { 0, noteOn (60, 100, 2) } });
    rig.render (64, { { rig.clock, juce::MidiMessage::allNotesOff (1) } });
    EXPECT_EQ (rig.voice (0).getAmpEnvelope().getState(), Envelope::kRelease);
    EXPECT_EQ (rig.voice (1).getAmpEnvelope().getState(), Envelope::kRelease);
    EXPECT_NE (rig.voice (2).getAmpEnvelope().getState(), Envelope::kRelease); // channel 2 keeps playing
    rig.synth.releaseAllVoices();
    EXPECT_EQ (rig.voice (2).getAmpEnvelope().getState(), Envelope::kRelease);
    EXPECT_EQ (rig.voice (2).getNoteIndex(), -1);
}

TEST (Voice, ScopePeriodIsTwiceTheWaveformPeriod)
{
    VoiceRig rig;
    rig.render (256, { { 0, noteOn (69) } });
    // Note index 57 is 220 Hz: one period is 44100 / 220 samples.
    EXPECT_NEAR (rig.synth.scopePeriod, 2.0 * 44100.0 / 220.0, 1e-9);
}

TEST (Voice, SamplesPerBeatReachesEveryVoice)
{
    VoiceRig rig;
    rig.synth.setSamplesPerBeat (12345);
    EXPECT_EQ (rig.synth.getSamplesPerBeat(), 12345);
    for (int i = 0; i < 48; ++i)
        EXPECT_EQ (rig.voice (i).getSamplesPerBeat(), 12345);
}

TEST (Voice, PhaseAlignmentStartsOscillator2InPhase)
{
    // Oscillators 1 and 2 with the same sine and fine tune 0.5: the sum is
    // twice one oscillator. With fine tune off centre there is no alignment.
    for (bool aligned : { true, false })
    {
        VoiceRig rig;
        rig.plainOscillator1 (0.0);
        rig.set (param::osc2Level, 0.5);
        rig.set (param::osc2Shape, 0.0);
        rig.set (param::osc2NoteShift, 0.5);
        rig.set (param::osc2FineTune, aligned ? 0.5 : 0.5001);
        // Phases run on from note to note: start from different ones.
        rig.voice (0).getOscillator (0).phase (0, 0) = 1234.0;
        rig.voice (0).getOscillator (1).phase (0, 0) = 3000.0;
        rig.render (64, { { 0, noteOn (60) } });
        const double p1 = rig.voice (0).getOscillator (0).phase (0, 0);
        const double p2 = rig.voice (0).getOscillator (1).phase (0, 0);
        if (aligned)
            EXPECT_NEAR (p1, p2, 1e-9);
        else
            EXPECT_GT (std::abs (p1 - p2), 100.0);
        // Oscillator 3 (silent here, so it does not move) took oscillator 1's phase of the note start.
        EXPECT_DOUBLE_EQ (rig.voice (0).getOscillator3().phase (0), aligned ? 1234.0 : 0.0);
    }
}

TEST (Voice, SilentWhenEveryOscillatorIsOffEvenWithNoise)
{
    VoiceRig rig;
    rig.set (param::osc1Level, 0.0);
    rig.set (param::osc2Level, 0.0);
    rig.set (param::osc3Level, 0.0);
    rig.set (param::osc4Level, 0.0);
    rig.set (param::noiseVolume, 1.0);
    const auto out = rig.render (4096, { { 0, noteOn (60) } });
    EXPECT_EQ (peak (out.left), 0.0);

    rig.set (param::osc1Level, 0.01);
    const auto loud = rig.render (4096);
    EXPECT_GT (rms (loud.left), 0.01); // the noise comes with an audible oscillator
}

TEST (Voice, OutputStageWithoutSaturationAddsTwiceTheSignal)
{
    // Velocity 127 with "vel2vol" 1: gain 2 (127/127)^2. A square at 1/3 of its
    // level keeps well within the saturation-free path's linear range.
    struct Case
    {
        int velocity;
        double gain;
    };
    const Case cases[] = { { 127, 2.0 }, { 64, 2.0 * (64.0 / 127.0) * (64.0 / 127.0) } };
    double reference = 0.0;
    for (const auto& c : cases)
    {
        VoiceRig rig;
        rig.plainOscillator1 (0.0);
        rig.set (param::velocityToVolume, 1.0);
        const auto out = rig.render (44100, { { 0, noteOn (69, c.velocity) } });
        const double level = rms (out.left, 22050);
        if (c.velocity == 127)
            reference = level / c.gain;
        else
            EXPECT_NEAR (level / c.gain, reference, 1e-4 * reference);
    }
    // One sine at level 0.5 / 1.3 under a settled envelope (sustain 1) has RMS
    // (0.5 / 1.3) / sqrt(2); the DC blocker barely touches 220 Hz.
    EXPECT_NEAR (reference, 0.5 / 1.3 / std::sqrt (2.0), 0.01 * reference);

    // Saturation at 1: (4 y) / (3 |y| + 1) stays below 4/3 before the factor 2.
    VoiceRig rig;
    rig.plainOscillator1 (1.0);
    rig.set (param::osc1Level, 1.0);
    rig.set (param::voiceSaturation, 1.0);
    rig.set (param::velocityToVolume, 1.0);
    const auto out = rig.render (8192, { { 0, noteOn (40, 127) } });
    EXPECT_LT (peak (out.left), 2.0 * 4.0 / 3.0);
    EXPECT_GT (peak (out.left), 0.1);
}

// The voice's output stage, from its written law: without voice saturation a
// channel is scaled by 2 (v / 127)^2; with saturation s, k = 3s,
// G = (1 - 0.4 sqrt(k)) (v / 127)^2 and y = (1 + k) G x / (|k G x| + 1), the
// output 2y. The unsaturated render of the same note gives x; the saturated
// render must follow the law from it, sample by sample.
TEST (Voice, SaturationFollowsItsLawFromTheSameVoiceSignal)
{
    for (double s : { 0.1, 0.45, 1.0 })
        for (int velocity : { 127, 70 })
        {
            auto play = [&] (double saturation, int& integerVelocity) {
                VoiceRig rig;
                rig.plainOscillator1 (0.8);
                rig.set (param::osc1Level, 1.0);
                rig.set (param::voiceSaturation, saturation);
                const auto r = rig.render (4096, { { 0, noteOn (52, velocity) } });
                integerVelocity = rig.voice (0).getIntegerVelocity();
                return r.left;
            };
            int v = 0, vSaturated = 0;
            const auto plain = play (0.0, v);
            const auto saturated = play (s, vSaturated);
            ASSERT_EQ (v, vSaturated);
            const double gain = (v / 127.0) * (v / 127.0);
            const double k = 3.0 * s;
            const double G = (1.0 - 0.4 * std::sqrt (k)) * gain;
            double loudest = 0.0;
            for (std::size_t i = 0; i < plain.size(); ++i)
            {
                const double x = (double) plain[i] / (2.0 * gain); // the voice signal before its output stage
                const double y = (1.0 + k) * (G * x) / (std::fabs (k * G * x) + 1.0);
                // Both renders are single precision: x carries a relative error
                // of about 6e-8, the law keeps it at that order.
                ASSERT_NEAR (saturated[i], 2.0 * y, 1e-6) << "s " << s << " velocity " << velocity << " sample " << i;
                loudest = std::max (loudest, std::fabs (x));
            }
            EXPECT_GT (loudest, 0.1) << "the note must sound";
        }
}

// The voice's level path from its written steps: oscillator 4 drawing a flat
// spline (its plain-path output from the spline reference), the amplitude
// smoother moving an eighth of the way to the envelope value of each 8-sample
// slot (envelope reference), the DC blocker d = (1 - c) d + c x, x -= d with
// c = 0.001854 at 44.1 kHz, and the output 2 (v / 127)^2 x. A note is held,
// released and followed to silence.
TEST (Voice, LevelPathFollowsEnvelopeSmootherAndDcBlockerSampleBySample)
{
    for (int trial = 0; trial < 4; ++trial)
    {
        VoiceRig rig (44100.0, 256);
        rig.set (param::osc1Level, 0.0);
        rig.set (param::osc2Level, 0.0);
        rig.set (param::osc3Level, 0.0);
        rig.set (param::noiseVolume, 0.0);
        rig.set (param::voiceSaturation, 0.0);
        rig.set (param::filterType, 0.07); // no filter
        rig.set (param::osc4Level, 0.3 + 0.1 * trial);
        rig.set (param::osc4NoteShift, 0.5);
        rig.set (param::osc4FineTune, 0.5);
        const double a = 0.1 + 0.2 * trial, d = 0.3, r = 0.2 + 0.1 * trial, sustain = 0.6;
        const double shapes[3] = { 0.2, 0.7, 0.4 };
        rig.set (param::ampAttack, a);
        rig.set (param::ampDecay, d);
        rig.set (param::ampSustain, sustain);
        rig.set (param::ampRelease, r);
        rig.set (param::ampAttackShape, shapes[0]);
        rig.set (param::ampDecayShape, shapes[1]);
        rig.set (param::ampReleaseShape, shapes[2]);
        const double level = trial % 2 == 0 ? 0.95 - 0.05 * trial : 0.05 + 0.05 * trial;
        rig.splinePoints[0].x = 0.0;
        rig.splinePoints[0].y = level;
        rig.splinePoints[0].kind = solvane::SplinePoint::kKindStop;
        rig.splinePoints[1].x = 1.0;
        rig.splinePoints[1].y = level;
        rig.splinePoints[1].kind = solvane::SplinePoint::kKindLinear;
        rig.setRoutingWord (1);

        const int total = 44100, releaseAt = 20480;
        const auto out = rig.render (total, { { 0, noteOn (45, 100) }, { releaseAt, noteOff (45) } }).left;
        const int v = rig.voice (0).getIntegerVelocity();

        // The parameters as the engine holds them (single precision).
        auto f = [] (double x) { return (double) (float) x; };
        solvane::reference::EnvelopeReference env (44100.0, f (a), f (d), f (r), f (shapes[0]), f (shapes[1]), f (shapes[2]));
        std::vector<solvane::reference::ReferencePoint> flat (16);
        flat[0] = { 0.0, level, 0, 0, 0, 0, 0, {} };
        flat[1] = { 1.0, level, 0, 0, 0, 0, 1, {} };
        solvane::reference::SplineReference spline (flat);
        // A flat spline plays the same level at every pitch: any base increment will do.
        const auto osc4 = spline.playPlain (total, 10.0, 1, 2.0 * f (0.3 + 0.1 * trial));
        env.noteOn();
        double smoother = 0.0, blocker = 0.0, slot = 0.0;
        const double gain = 2.0 * (v / 127.0) * (v / 127.0);
        double loudest = 0.0;
        int idleSince = -1, endedAt = -1;
        for (int i = 0; i < total; ++i)
        {
            if (i == releaseAt)
                env.release();
            if (i % 8 == 0)
            {
                env.update (f (sustain));
                slot = env.value();
            }
            smoother += (slot - smoother) * 0.125;
            double x = osc4[(size_t) i] * smoother;
            blocker = (1.0 - 0.001854) * blocker + 0.001854 * x;
            x -= blocker;
            if (env.state == 4 && idleSince < 0)
                idleSince = i;
            // Once the envelope is idle the voice plays out its silence
            // countdown and then stops: from then on only zeros.
            if (idleSince >= 0 && endedAt < 0 && out[(size_t) i] == 0.0f && gain * x != 0.0)
                endedAt = i;
            if (endedAt >= 0)
            {
                ASSERT_EQ (out[(size_t) i], 0.0f) << "trial " << trial << " sample " << i;
                continue;
            }
            // Single-precision output against double-precision arithmetic.
            ASSERT_NEAR (out[(size_t) i], gain * x, 1e-6) << "trial " << trial << " sample " << i;
            loudest = std::max (loudest, std::fabs (gain * x));
        }
        EXPECT_GT (loudest, 0.02) << "trial " << trial;
        ASSERT_GT (idleSince, releaseAt) << "trial " << trial << ": the release must end within the render";
        EXPECT_GT (endedAt, idleSince) << "trial " << trial;
        EXPECT_LT (endedAt, idleSince + 5 * 256) << "trial " << trial << ": a few silent blocks, then the voice ends";
    }
}

// The pitch bend reaches the oscillators through a one-pole smoother that
// moves every sample by 0.002 of the way to the bend ratio: k samples after
// the wheel moves the smoothed bend is 1 + (B - 1)(1 - 0.998^k).
TEST (Voice, SmoothedBendFollowsItsOnePoleLaw)
{
    for (double range : { 0.0, 0.11 })
    {
        VoiceRig rig;
        rig.plainOscillator1 (0.0);
        rig.set (param::pitchBendRange, range);
        const double B = std::pow (2.0, (1.0 + 100.0 * (double) (float) range) / 12.0); // the wheel at its top
        const int wheelAt = 1000;
        std::vector<std::pair<int, juce::MidiMessage>> events { { 0, noteOn (57) }, { wheelAt, juce::MidiMessage::pitchWheel (1, 16383) } };
        for (int until : { 1024, 1536, 3072, 6144 })
        {
            rig.render (until - rig.clock, events);
            const double k = until - wheelAt;
            EXPECT_NEAR (rig.voice (0).getSmoothedBend(), 1.0 + (B - 1.0) * (1.0 - std::pow (0.998, k)), 1e-9)
                << "range " << range << " at " << until;
        }
    }
}
