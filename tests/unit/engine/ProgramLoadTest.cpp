// What loading a whole program (a host restore, a preset from the page) does
// to the running sound and to what hosts read back: tails ring on unless the
// program changes what they need cleared, rates follow one rule whichever
// call comes first, and the spline points' "present" flags read 1 at once.
#include "core/ParameterIds.h"
#include "engine/SynthEngine.h"
#include "protocol/ProgramImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
using namespace solvane;

constexpr double kRate = 44100.0;
constexpr int kBlock = 512;

double blocksRms (SynthEngine& e, int blocks, bool noteFirst = false)
{
    juce::AudioBuffer<float> buffer (2, kBlock);
    double sum = 0.0;
    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        if (noteFirst && b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 110), 0);
        if (noteFirst && b == 8)
            midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
        buffer.clear();
        e.process (buffer, midi, nullptr);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kBlock; ++i)
                sum += (double) buffer.getSample (ch, i) * buffer.getSample (ch, i);
    }
    return std::sqrt (sum / (2.0 * blocks * kBlock));
}

juce::MemoryBlock stateOf (SynthEngine& e)
{
    juce::MemoryBlock m;
    e.getState (m);
    return m;
}

void putParameter (juce::MemoryBlock& image, int index, float value)
{
    std::memcpy (static_cast<char*> (image.getData()) + 4 * index, &value, 4);
}

float parameterIn (const juce::MemoryBlock& image, int index)
{
    float v;
    std::memcpy (&v, static_cast<const char*> (image.getData()) + 4 * index, 4);
    return v;
}
} // namespace

// A note through a long reverb, released; once the voices are done only the
// tail sounds. A program with the same reverb type keeps it; one with the
// other type starts that reverb from silence.
TEST (ProgramLoad, ReverbTailRingsOnUnlessTheTypeChanges)
{
    struct Case
    {
        const char* what;
        float reverbType; // in the loaded program; the running one has 0.01
        bool tailAfter;
    };
    for (const auto& c : { Case { "same type, other cutoff", 0.01f, true }, Case { "other type", 0.0f, false } })
    {
        SCOPED_TRACE (c.what);
        SynthEngine e;
        e.prepare (kRate, kBlock);
        e.setParameter (param::reverbType, 0.01f);
        e.setParameter (param::reverbMix, 0.8f);
        e.setParameter (param::reverbSize, 0.9f);
        e.setParameter (param::ampRelease, 0.05f);
        auto program = stateOf (e);
        putParameter (program, param::cutoff, 0.2f);
        putParameter (program, param::reverbType, c.reverbType);

        blocksRms (e, 60, true); // the note and its release, 0.7 s
        const double tailBefore = blocksRms (e, 4);
        ASSERT_GT (tailBefore, 1e-4) << "no tail to keep";
        ASSERT_EQ (e.loadFromBytes (program.getData(), (int) program.getSize(), false), 23758);
        const double tailAfter = blocksRms (e, 4);
        if (c.tailAfter)
            EXPECT_GT (tailAfter, 0.3 * tailBefore);
        else
            EXPECT_LT (tailAfter, 1e-7);
    }
}

// Master LFO 2's rate after a restore is the program's (a synced division of
// the tempo), whether the host prepares before or after it restores. Its rate
// parameter comes before its sync switch in the program, LFO 1's after.
TEST (ProgramLoad, MasterLfoRatesDoNotDependOnPrepareOrder)
{
    SynthEngine source;
    const float x = (float) std::cbrt ((1.1 - 0.05) / 30.0); // free 1.1 Hz: "5/3" of a beat, 1.2 Hz at 120 bpm
    source.setParameter (param::lfo1Sync, 1.0f);
    source.setParameter (param::lfo1Rate, x);
    source.setParameter (param::lfo2Sync, 1.0f);
    source.setParameter (param::lfo2Rate, x);
    const auto program = stateOf (source);

    SynthEngine preparedFirst, restoredFirst;
    preparedFirst.prepare (kRate, kBlock);
    preparedFirst.setState (program.getData(), (int) program.getSize());
    restoredFirst.setState (program.getData(), (int) program.getSize());
    restoredFirst.prepare (kRate, kBlock);
    for (auto* e : { &preparedFirst, &restoredFirst })
    {
        EXPECT_NEAR (e->getFacade().getMasterLfo1().rate.get(), 1.2, 1e-9);
        EXPECT_NEAR (e->getFacade().getMasterLfo2().rate.get(), 1.2, 1e-9);
    }
    EXPECT_EQ (preparedFirst.getFacade().getMasterLfo2().increment.get(), restoredFirst.getFacade().getMasterLfo2().increment.get());

    // Switching sync off again gives the free rate back.
    preparedFirst.setParameter (param::lfo2Sync, 0.0f);
    EXPECT_NEAR (preparedFirst.getFacade().getMasterLfo2().rate.get(), 1.1, 1e-6);
}

// A host that saves right after creating the plug-in, before any block, or
// right after a restore, reads every point's "present" flag as 1.
TEST (ProgramLoad, SplinePointsReadPresentBeforeAnyBlock)
{
    auto expectPresent = [] (const juce::MemoryBlock& image, const char* when) {
        for (int k = 0; k < param::splinePoints; ++k)
            EXPECT_EQ (parameterIn (image, param::splineFirst + param::splineBlockSize * k), 1.0f) << when << ", point " << k;
    };
    SynthEngine fresh;
    expectPresent (stateOf (fresh), "fresh");

    auto program = stateOf (fresh);
    for (int k = 0; k < param::splinePoints; ++k)
        putParameter (program, param::splineFirst + param::splineBlockSize * k, 0.0f);
    SynthEngine restored;
    ASSERT_EQ (restored.loadFromBytes (program.getData(), (int) program.getSize(), false), 23758);
    expectPresent (stateOf (restored), "restored");

    restored.setParameter (param::splineFirst + param::splineBlockSize * 3, 0.0f);
    EXPECT_EQ (restored.getParameter (param::splineFirst + param::splineBlockSize * 3), 1.0f);
    // The point's other values are the host's as ever.
    restored.setParameter (param::splineFirst + param::splineBlockSize * 3 + 1, 0.25f);
    EXPECT_EQ (restored.getParameter (param::splineFirst + param::splineBlockSize * 3 + 1), 0.25f);
}
