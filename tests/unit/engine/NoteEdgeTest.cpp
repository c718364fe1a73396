// MIDI at its edges: note-ons of velocity 0, many held keys in the
// monophonic and retrigger modes, presses inside one millisecond, and the
// fine tune of both tunable oscillators.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace enginetest;
using solvane::Envelope;
namespace param = solvane::param;

namespace
{
constexpr double kRate = 44100.0;

// Lets the system clock move past the current millisecond, so that the next
// press is later than the one before.
void nextMillisecond()
{
    const auto now = juce::Time::currentTimeMillis();
    while (juce::Time::currentTimeMillis() <= now + 1)
        std::this_thread::sleep_for (std::chrono::microseconds (200));
}

// Waits for the start of a fresh millisecond: what follows at once stays inside it.
void startOfAMillisecond()
{
    const auto now = juce::Time::currentTimeMillis();
    while (juce::Time::currentTimeMillis() == now)
    {
    }
}

// The pitch voice 1 (the monophonic voice) plays once its glide has ended, as
// a note index.
double soundingNoteIndex (VoiceRig& rig)
{
    const auto out = rig.render (2048 + (1 << 14));
    const double hz = strongestPartialHz (out.left, 2048, kRate, 14);
    return 12.0 * std::log2 (hz / noteHz (0));
}

void sineVoices (VoiceRig& rig, double mode)
{
    rig.plainOscillator1 (0.0);
    rig.set (param::notesMode, mode);
    rig.set (param::glide, 0.0); // slides last 0.01 s
    rig.set (param::ampRelease, 0.3);
}

int notReleasing (VoiceRig& rig, int& note)
{
    int count = 0;
    for (int i = 0; i < rig.synth.getNumVoices(); ++i)
    {
        auto& v = rig.voice (i);
        if (v.isVoiceActive() && v.getAmpEnvelope().getState() != Envelope::kRelease
            && v.getAmpEnvelope().getState() != Envelope::kIdle)
        {
            ++count;
            note = v.getCurrentlyPlayingNote();
        }
    }
    return count;
}
} // namespace

// A note-on of velocity 0 is a note-off in every notes mode: the note
// releases, its voice is freed, and the output falls silent.
TEST (NoteEdge, VelocityZeroNoteOnEndsTheNoteInEveryMode)
{
    for (const double mode : { 0.0, 0.01, 0.02 })
        for (const bool sameBlock : { false, true })
        {
            VoiceRig rig;
            sineVoices (rig, mode);
            rig.set (param::ampRelease, 0.1);
            const std::string what = "mode " + std::to_string (mode) + (sameBlock ? ", same block" : "");
            if (sameBlock)
                rig.render (256, { { 0, noteOn (60) }, { 100, noteOn (60, 0) } });
            else
            {
                rig.render (4096, { { 0, noteOn (60) } });
                ASSERT_EQ (rig.activeVoices(), 1) << what;
                rig.render (256, { { rig.clock, noteOn (60, 0) } });
            }
            int note = -1;
            EXPECT_EQ (notReleasing (rig, note), 0) << what << ": the note must be in release";
            const auto tail = rig.render (2 * 44100);
            EXPECT_EQ (rig.activeVoices(), 0) << what << ": the voice must be freed";
            EXPECT_EQ (peak (tail.left, tail.left.size() - 4096), 0.0) << what;
        }
}

// Monophonic: four keys pressed at distinct times; each release returns to
// the latest key still held (neither the highest, nor the lowest, nor the
// first pressed), and the last release ends the note.
TEST (NoteEdge, MonophonicReturnsToTheLatestOfManyHeldKeys)
{
    VoiceRig rig;
    sineVoices (rig, 0.02);
    for (const int key : { 60, 72, 64, 67 })
    {
        rig.render (256, { { rig.clock, noteOn (key) } });
        nextMillisecond();
    }
    auto& v = rig.voice (1);
    EXPECT_EQ (v.getCurrentlyPlayingNote(), 67);
    EXPECT_EQ (rig.activeVoices(), 1);
    EXPECT_NEAR (soundingNoteIndex (rig), 67 - 12, 0.05);

    struct Step
    {
        int released, expected;
    };
    // 67 leaves 60, 72, 64 held: 64 is the latest. Then 72, then 60.
    for (const Step s : { Step { 67, 64 }, Step { 64, 72 }, Step { 72, 60 } })
    {
        rig.render (64, { { rig.clock, noteOff (s.released) } });
        EXPECT_EQ (v.getCurrentlyPlayingNote(), s.expected) << "after releasing " << s.released;
        EXPECT_NE (v.getAmpEnvelope().getState(), Envelope::kRelease) << "after releasing " << s.released;
        EXPECT_NEAR (soundingNoteIndex (rig), s.expected - 12, 0.05) << "after releasing " << s.released;
    }
    // Releasing a key that is no longer the sounding one changes nothing.
    rig.render (256, { { rig.clock, noteOn (48) } });
    nextMillisecond();
    rig.render (256, { { rig.clock, noteOff (72) } });
    EXPECT_EQ (v.getCurrentlyPlayingNote(), 48);
    rig.render (64, { { rig.clock, noteOff (48) } });
    EXPECT_EQ (v.getCurrentlyPlayingNote(), 60);
    rig.render (64, { { rig.clock, noteOff (60) } });
    EXPECT_EQ (v.getAmpEnvelope().getState(), Envelope::kRelease);
    rig.render (2 * 44100);
    EXPECT_EQ (rig.activeVoices(), 0);
}

// Presses inside one millisecond count as simultaneous: on release the lowest
// of the keys still held wins.
TEST (NoteEdge, MonophonicTiesInsideOneMillisecondGoToTheLowestKey)
{
    struct Case
    {
        std::vector<int> pressed; // in this order, within one millisecond
        int released, expected;
    };
    const Case cases[] = {
        { { 67, 60, 64 }, 64, 60 },
        { { 60, 72, 64 }, 64, 60 },
        { { 71, 69, 62, 65 }, 65, 62 },
    };
    for (const auto& c : cases)
    {
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            VoiceRig rig;
            sineVoices (rig, 0.02);
            std::vector<std::pair<int, juce::MidiMessage>> presses;
            for (const int key : c.pressed)
                presses.push_back ({ rig.clock, noteOn (key) });
            startOfAMillisecond();
            const auto before = juce::Time::currentTimeMillis();
            rig.render (16, presses);
            if (juce::Time::currentTimeMillis() != before)
                continue; // the clock moved on while the keys went down: try again
            rig.render (64, { { rig.clock, noteOff (c.released) } });
            EXPECT_EQ (rig.voice (1).getCurrentlyPlayingNote(), c.expected) << "released " << c.released;
            EXPECT_NEAR (soundingNoteIndex (rig), c.expected - 12, 0.05) << "released " << c.released;
            break;
        }
    }
}

// Retrigger: each new key releases every sounding voice and plays on a voice
// of its own; releasing an older key leaves the sounding one alone, releasing
// the sounding key releases it.
TEST (NoteEdge, RetriggerWithManyHeldKeysKeepsTheLatestUntilItsOwnRelease)
{
    VoiceRig rig;
    sineVoices (rig, 0.01);
    rig.set (param::ampRelease, 0.9); // long releases keep the older voices busy
    for (const int key : { 60, 72, 64, 67 })
    {
        rig.render (256, { { rig.clock, noteOn (key) } });
        nextMillisecond();
        int sounding = -1;
        EXPECT_EQ (notReleasing (rig, sounding), 1) << "after pressing " << key;
        EXPECT_EQ (sounding, key);
    }
    EXPECT_NEAR (soundingNoteIndex (rig), 67 - 12, 0.05);
    for (const int older : { 64, 60, 72 })
    {
        rig.render (64, { { rig.clock, noteOff (older) } });
        int sounding = -1;
        EXPECT_EQ (notReleasing (rig, sounding), 1) << "after releasing " << older;
        EXPECT_EQ (sounding, 67) << "after releasing " << older;
    }
    rig.render (64, { { rig.clock, noteOff (67) } });
    int sounding = -1;
    EXPECT_EQ (notReleasing (rig, sounding), 0);
}

// Fine tune: centre 0.5 is the plain pitch. Oscillator 2 scales its increment
// by t x 1.0594630943592953 + (1 - t) above the centre (t = 2 (v - 0.5)) and by
// u x 0.9438743126816935 + (1 - u) below it (u = 2 (0.5 - v)); oscillator 4
// transposes by 2 (v - 0.5) semitones.
TEST (NoteEdge, FineTuneMovesBothTunableOscillatorsByTheirLaws)
{
    const double values[] = { 0.0, 0.2, 0.4, 0.5, 0.65, 0.9, 1.0 };
    const int midiNote = 69;
    for (const bool osc4 : { false, true })
        for (const double value : values)
        {
            VoiceRig rig;
            rig.plainOscillator1 (0.0);
            rig.set (param::osc1Level, 0.0);
            if (osc4)
            {
                rig.set (param::osc4Level, 0.5);
                rig.set (param::osc4NoteShift, 0.5);
                rig.set (param::osc4FineTune, value);
                rig.splineSaw();
            }
            else
            {
                rig.set (param::osc2Level, 0.5);
                rig.set (param::osc2Shape, 0.0);
                rig.set (param::osc2Count, 0.0);
                rig.set (param::osc2NoteShift, 0.5);
                rig.set (param::osc2FineTune, value);
            }
            const double v = (double) (float) value; // stored in single precision
            double factor = 1.0;
            if (osc4)
                factor = std::pow (2.0, 2.0 * (v - 0.5) / 12.0);
            else if (v > 0.5)
                factor = 2.0 * (v - 0.5) * 1.0594630943592953 + (1.0 - 2.0 * (v - 0.5));
            else if (v < 0.5)
                factor = 2.0 * (0.5 - v) * 0.9438743126816935 + (1.0 - 2.0 * (0.5 - v));
            const int settle = 4410;
            const auto out = rig.render (settle + (1 << 16), { { 0, noteOn (midiNote) } });
            const double measured = strongestPartialHz (out.left, (size_t) settle, kRate);
            EXPECT_NEAR (cents (measured, noteHz (midiNote - 12) * factor), 0.0, 1.0)
                << (osc4 ? "oscillator 4" : "oscillator 2") << ", fine tune " << value;
            if (value != 0.5)
            {
                EXPECT_GT (std::fabs (cents (measured, noteHz (midiNote - 12))), 15.0) << "fine tune " << value << " must move the pitch";
            }
        }
}
