/*
 * Drives a real ZuviDevi2AudioProcessor at 44.1 kHz in 16-sample blocks and records which side
 * effects each parameter index triggers. Rig owns the processor, a stereo buffer and a MIDI
 * buffer; it prepares the processor and runs one block on construction. sweep walks every index:
 * it first plants a detectable state, then writes the index through the deprecated setParameter,
 * then asks an observer whether the state moved. Results are compared as strings built by listOf,
 * so a failure prints both whole sets.
 */
#include "core/ParameterIds.h"
#include "engine/Envelope.h"
#include "engine/SolvaneKVVoice.h"
#include "plugin/PluginProcessor.h"

#include "support/HostPosition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace solvane;

// What setting each parameter asks of the rest of the plug-in, seen from
// outside the real processor. Each parameter is set to the value it already
// holds, so only its reactions can change anything. The expected sets are
// typed from the product's description of the parameters.
namespace
{
constexpr double kRate = 44100.0;
// Short blocks: the once-per-second resync must not fire during a sweep of
// all 1770 parameters.
constexpr int kBlock = 16;

// Half-open: range(90, 570) holds the 480 indices 90 through 569.
std::set<int> range (int first, int end)
{
    std::set<int> s;
    for (int i = first; i < end; ++i)
        s.insert (i);
    return s;
}

struct Rig
{
    explicit Rig (juce::AudioPlayHead* head = nullptr)
    {
        // The play head is attached before prepareToPlay, so the first block already sees the host
        // position.
        processor.setPlayHead (head);
        processor.setRateAndBufferSizeDetails (kRate, kBlock);
        processor.prepareToPlay (kRate, kBlock);
        run();
    }
    // Detaches the caller's play head so the processor keeps no pointer to it after the rig goes.
    ~Rig() { processor.setPlayHead (nullptr); }
    void run (int n = kBlock)
    {
        // Resizes to n samples while reusing the existing storage.
        buffer.setSize (2, n, false, false, true);
        processor.processBlock (buffer, midi);
        // Cleared after each block so a note-on is sent only once.
        midi.clear();
    }
    void setToItself (int index)
    {
        JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
        processor.setParameter (index, processor.getParameter (index));
        JUCE_END_IGNORE_WARNINGS_GCC_LIKE
    }
    void set (int index, float v)
    {
        JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
        processor.setParameter (index, v);
        JUCE_END_IGNORE_WARNINGS_GCC_LIKE
    }
    bool allVoicesIdle()
    {
        for (int v = 0; v < processor.getSynthesiser().getNumVoices(); ++v)
            if (processor.getSynthesiser().getSolvaneVoice (v)->getAmpEnvelope().getState() != Envelope::kIdle)
                return false;
        return true;
    }
    int heldVoices()
    {
        int held = 0;
        for (int v = 0; v < processor.getSynthesiser().getNumVoices(); ++v)
        {
            const int state = processor.getSynthesiser().getSolvaneVoice (v)->getAmpEnvelope().getState();
            // A voice counts as held while its amp envelope is neither releasing nor idle.
            held += state != Envelope::kRelease && state != Envelope::kIdle ? 1 : 0;
        }
        return held;
    }
    void noteOn()
    {
        // Note 60 on channel 1 at full velocity, placed at sample 0, followed by one block so the
        // voice starts.
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
        run();
    }
    float peak()
    {
        // The larger absolute peak of the two channels over the last block.
        return juce::jmax (buffer.getMagnitude (0, 0, buffer.getNumSamples()), buffer.getMagnitude (1, 0, buffer.getNumSamples()));
    }

    ZuviDevi2AudioProcessor processor;
    juce::AudioBuffer<float> buffer { 2, kBlock };
    juce::MidiBuffer midi;
};

// The parameters whose setting changed what observe() looks at.
std::set<int> sweep (Rig& rig, const std::function<void (int)>& prepareFor, const std::function<bool (int)>& observe)
{
    std::set<int> seen;
    // For each index the order is fixed: prepareFor, then the write, then observe.
    for (int i = 0; i < kNumParameters; ++i)
    {
        prepareFor (i);
        rig.setToItself (i);
        if (observe (i))
            seen.insert (i);
    }
    return seen;
}

std::string listOf (const std::set<int>& s)
{
    std::string text;
    for (int i : s)
        text += std::to_string (i) + " ";
    return text;
}
} // namespace

TEST (ParameterReactions, TheEchoIsSetUpAgainByItsFiveParametersOnly)
{
    Rig rig;
    auto* p = rig.processor.getParameters();
    const auto& echo = rig.processor.getMasterChain().getEcho();
    // The time changes behind the processor's back; only a set-up reads it.
    double setUpWith = 0.5;
    int delayBefore = 0;
    const auto seen = sweep (
        rig,
        [&] (int) {
            // Writes echoTime behind the processor's back, to whichever of 0.25 and 0.75 differs
            // from the last set-up value, so any new set-up changes the delay; the first pass uses
            // 0.75.
            p[param::echoTime] = setUpWith > 0.5 ? 0.25 : 0.75;
            delayBefore = echo.getDelay (0);
        },
        [&] (int) {
            // Runs one block so any set-up the write asked for happens before the delay is
            // compared.
            rig.run();
            if (echo.getDelay (0) == delayBefore)
                return false;
            // Remembers the value the echo was just set up with, so the next prepare picks the
            // other one.
            setUpWith = p[param::echoTime];
            return true;
        });
    EXPECT_EQ (listOf (seen), listOf ({ 27, 28, 29, 68, 69 }));
}

TEST (ParameterReactions, TheSelectedReverbIsSetUpAgainByItsParameters)
{
    Rig rig;
    // The run that follows applies the choice before the sweep starts.
    rig.set (param::reverbType, 0.0f); // the first reverb, whose set-up reads the size
    rig.run();
    auto* p = rig.processor.getParameters();
    const auto& reverb = rig.processor.getMasterChain().getReverbOne();
    double setUpWith = 0.5, feedbackBefore = 0.0;
    const auto seen = sweep (
        rig,
        [&] (int) {
            // Same scheme as the echo: reverbSize alternates between 0.3 and 0.7 so a new set-up
            // always moves comb 0's feedback.
            p[param::reverbSize] = setUpWith > 0.5 ? 0.3 : 0.7;
            feedbackBefore = reverb.getCombFeedback (0);
        },
        [&] (int) {
            rig.run();
            if (reverb.getCombFeedback (0) == feedbackBefore)
                return false;
            setUpWith = p[param::reverbSize];
            return true;
        });
    EXPECT_EQ (listOf (seen), listOf ({ 30, 31, 32, 86 }));
}

TEST (ParameterReactions, OnlyTheReverbTypeClearsTheTail)
{
    struct Case
    {
        int index;
        bool clears;
    };
    for (const auto c : { Case { param::reverbType, true }, Case { param::reverbMix, false }, Case { param::reverbSize, false },
                          Case { param::reverbColour, false }, Case { param::cutoff, false }, Case { param::unison, false } })
    {
        Rig rig;
        // Full mix and zero release make the tail come only from the reverb. 200 blocks, 3200
        // samples, with the note held and 200 after the note-off leave every voice idle while the
        // reverb still rings.
        rig.set (param::reverbType, 0.0f);
        rig.set (param::reverbMix, 1.0f);
        rig.set (param::ampRelease, 0.0f);
        rig.noteOn();
        for (int b = 0; b < 200; ++b)
            rig.run();
        rig.midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
        for (int b = 0; b < 200; ++b)
            rig.run();
        ASSERT_TRUE (rig.allVoicesIdle());
        ASSERT_GT (rig.peak(), 1.0e-4f) << "no reverb tail to clear";
        // Re-setting the parameter and running one block: the reverb type must silence the output
        // below 1e-6, and every other case must keep it above 1e-4.
        rig.setToItself (c.index);
        rig.run();
        if (c.clears)
            EXPECT_LT (rig.peak(), 1.0e-6f) << "parameter " << c.index;
        else
            EXPECT_GT (rig.peak(), 1.0e-4f) << "parameter " << c.index;
    }
}

TEST (ParameterReactions, TheLfoParametersAskForATempoResync)
{
    solvane::testing::HostPosition head (120.0, 0.25);
    Rig rig (&head);
    auto& lfo2 = rig.processor.getEngine()->getMasterLfo2();
    // The first block already started a resync from the host position.
    ASSERT_GT (lfo2.syncCountdown.get(), 0) << "the first block resyncs";
    const auto seen = sweep (
        rig, [&] (int) { lfo2.syncCountdown = -7; },
        [&] (int) {
            rig.run();
            return lfo2.syncCountdown.get() != -7;
        });
    EXPECT_EQ (listOf (seen), listOf ({ 52, 53, 54, 56, 57, 64 }));
}

TEST (ParameterReactions, SplinePointValuesRebuildThePoints)
{
    Rig rig;
    int generation = 0;
    // The generation bits of the routing word change whenever the spline points are rebuilt.
    const auto seen = sweep (
        rig, [&] (int) { generation = rig.processor.getRoutingWord() & kRoutingGenerationMask; },
        [&] (int) {
            rig.run();
            return (rig.processor.getRoutingWord() & kRoutingGenerationMask) != generation;
        });
    // The rebuild is triggered by exactly the 16 points' 30 indices each, from 90 to 569.
    EXPECT_EQ (listOf (seen), listOf (range (90, 570)));
}

TEST (ParameterReactions, UnisonReleasesTheHeldNotes)
{
    Rig rig;
    const auto seen = sweep (
        rig,
        [&] (int) {
            // Plays a note whenever none is held, so every index starts from one held note.
            if (rig.heldVoices() == 0)
                rig.noteOn();
        },
        [&] (int) { return rig.heldVoices() == 0; });
    EXPECT_EQ (listOf (seen), listOf ({ 773 }));
}

TEST (ParameterReactions, EnvelopeParametersTellTheEnvelopePictures)
{
    Rig rig;
    struct Listener : EventListener
    {
        Listener() : EventListener ("envelope notices") {}
        // The event value is the index of the parameter that was set; the expected sets below
        // consist of indices.
        void onEvent (int id, int value) override
        {
            (id == events::kAmpEnvelopeChanged ? amp : filter).insert (value);
        }
        std::set<int> amp, filter;
    } listener;
    auto* bus = rig.processor.getEventBus();
    // No blocks run during this sweep, so the notices come straight from the setParameter calls.
    bus->addListener (events::kAmpEnvelopeChanged, &listener);
    bus->addListener (events::kFilterEnvelopeChanged, &listener);
    for (int i = 0; i < kNumParameters; ++i)
        rig.setToItself (i);
    // Removed before the listener goes out of scope, because the listener was declared after the
    // rig and is destroyed first.
    bus->removeListener (&listener);
    EXPECT_EQ (listOf (listener.amp), listOf ({ 5, 6, 7, 8, 72, 73, 74, 75 }));
    EXPECT_EQ (listOf (listener.filter), listOf ({ 9, 10, 11, 12, 76, 77, 78, 79 }));
}

TEST (ParameterReactions, UnisonResetsTheSaturatorsAndOtherParametersDoNot)
{
    struct Case
    {
        int index;
        bool resets;
    };
    for (const auto c : { Case { param::unison, true }, Case { param::saturationType, false }, Case { param::saturation, false },
                          Case { param::unisonDetune, false }, Case { param::volume, false } })
    {
        Rig rig;
        // Saturation 1 for 20 blocks builds up the envelope of saturator 0.
        rig.set (param::saturationType, 0.02f); // tube 1 keeps an envelope
        rig.set (param::saturation, 1.0f);
        rig.noteOn();
        for (int b = 0; b < 20; ++b)
            rig.run();
        // With no drive the saturator leaves its state alone, unless it is reset.
        rig.processor.getParameters()[param::saturation] = 0.0;
        // With zero drive the block leaves the envelope where it was, so a later change can only
        // come from a reset.
        rig.run();
        const double envelope = rig.processor.getMasterChain().getSaturator (0).getEnvelope();
        ASSERT_NE (envelope, 0.0);
        // Only the unison write must reset the envelope to 0; the other cases must leave it
        // exactly as it was.
        rig.setToItself (c.index);
        rig.run();
        const double after = rig.processor.getMasterChain().getSaturator (0).getEnvelope();
        if (c.resets)
            EXPECT_EQ (after, 0.0) << "parameter " << c.index;
        else
            EXPECT_EQ (after, envelope) << "parameter " << c.index;
    }
}

TEST (ParameterReactions, ALoadedProgramSetsUpEverythingAndReleasesNotesOnlyForANewUnison)
{
    // The program to load: a shorter echo, the second reverb, two unison layers.
    ZuviDevi2AudioProcessor source;
    // echoTime 0.25 is applied by prepareToPlay, so expectedDelay is the delay that this state
    // sets up.
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
    source.setParameter (param::echoTime, 0.25f);
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
    source.setRateAndBufferSizeDetails (kRate, kBlock);
    source.prepareToPlay (kRate, kBlock);
    juce::MemoryBlock sameUnison;
    source.getStateInformation (sameUnison);
    const int expectedDelay = source.getMasterChain().getEcho().getDelay (0);
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
    source.setParameter (param::unison, 0.01f);
    // 0.01 gives a unison value different from the default of 0, and this second state differs
    // from the first only there.
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
    juce::MemoryBlock newUnison;
    source.getStateInformation (newUnison);

    Rig rig;
    // Checks that the rig's default echo differs, so a matching delay later can only come from the
    // loaded state.
    ASSERT_NE (rig.processor.getMasterChain().getEcho().getDelay (0), expectedDelay);
    rig.noteOn();
    ASSERT_EQ (rig.heldVoices(), 1);
    // Loading a state with the same unison must keep the held note and set the echo up again on
    // the next block.
    rig.processor.setStateInformation (sameUnison.getData(), (int) sameUnison.getSize());
    EXPECT_EQ (rig.heldVoices(), 1) << "the same unison cut the note";
    rig.run();
    EXPECT_EQ (rig.processor.getMasterChain().getEcho().getDelay (0), expectedDelay);

    // Loading a state with a new unison must release the held note.
    rig.processor.setStateInformation (newUnison.getData(), (int) newUnison.getSize());
    EXPECT_EQ (rig.heldVoices(), 0) << "a new unison kept the note";
}
