/*
 * Checks that, once one block has been processed, processBlock makes no heap allocations over 200
 * blocks of random MIDI with many parameters raised. The counting allocator's count is reset and
 * its counting flag is set only around each processBlock call, so building the buffers and MIDI
 * events adds nothing to the total.
 */
#include "plugin/PluginProcessor.h"
#include "support/CountingAllocator.h"

#include <gtest/gtest.h>

TEST (RealTime, ProcessBlockAllocatesNothingAfterTheFirstBlock)
{
    constexpr int block = 512;
    ZuviDevi2AudioProcessor p;
    p.setRateAndBufferSizeDetails (48000.0, block);
    p.prepareToPlay (48000.0, block);
    // Every stage on: effects, unison, all modulation rows, spline points.
    for (int i : { 27, 30, 35, 40, 41, 42, 43, 44, 50, 62, 80, 85 })
        p.setParameter (i, 0.7f);
    p.setParameter (773, 0.02f);
    p.setParameter (15, 1.0f);
    p.setParameter (21, 1.0f);
    for (int i = 570; i < 670; ++i)
        p.setParameter (i, 0.3f);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    // This first block is unmeasured, since the test allows allocations there.
    p.processBlock (buffer, midi);

    // The fixed seed makes every run play the same events.
    juce::Random random (42);
    long total = 0;
    for (int b = 0; b < 200; ++b)
    {
        midi.clear();
        for (int k = 0; k < 6; ++k)
        {
            // Notes fall in 36 to 83 and velocities in 1 to 126. Each note-off draws its own note,
            // so some match no held note.
            const int note = 36 + random.nextInt (48);
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) (1 + random.nextInt (126))), random.nextInt (block));
            midi.addEvent (juce::MidiMessage::noteOff (1, 36 + random.nextInt (48)), random.nextInt (block));
        }
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, random.nextInt (128)), 3);
        midi.addEvent (juce::MidiMessage::pitchWheel (1, random.nextInt (16384)), 7);
        allocation::count = 0;
        allocation::counting = true;
        p.processBlock (buffer, midi);
        allocation::counting = false;
        total += allocation::count;
    }
    EXPECT_EQ (total, 0) << "processBlock allocated on the audio thread";
}
