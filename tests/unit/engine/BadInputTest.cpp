/*
 * Feeds the synth random, often invalid MIDI and random or out-of-range parameter values at
 * several rates and block sizes. Every output sample must stay finite. Specific malformed messages
 * must not start a voice, while a valid note-on does. A block longer than prepared must grow a
 * voice buffer once, to 16384 samples, without growing it again.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <random>

using namespace enginetest;

namespace
{
// A random MIDI message, often malformed: short messages, data bytes with the
// top bit set, system messages, running-status bytes without a status.
void addRandomEvent (juce::MidiBuffer& midi, std::mt19937& rng, int position)
{
    // Kinds 0-2 give note-ons, 3-4 note-offs, 5 pitch bend, 6 controller, 7 a status from 0xA0 to
    // 0xF0, and 8-9 three random bytes. Notes up to 140 exceed the 7-bit data range.
    std::uniform_int_distribution<int> byte (0, 255), kind (0, 9), note (0, 140), length (1, 3);
    juce::uint8 data[3] = { 0, 0, 0 };
    switch (kind (rng))
    {
        case 0:
        case 1:
        case 2:
            data[0] = (juce::uint8) (0x90 | (byte (rng) & 15));
            data[1] = (juce::uint8) note (rng);
            data[2] = (juce::uint8) byte (rng);
            break;
        case 3:
        case 4:
            data[0] = (juce::uint8) (0x80 | (byte (rng) & 15));
            data[1] = (juce::uint8) note (rng);
            break;
        case 5:
            data[0] = 0xE0;
            data[1] = (juce::uint8) byte (rng);
            data[2] = (juce::uint8) byte (rng);
            break;
        case 6:
            data[0] = 0xB0;
            data[1] = (juce::uint8) byte (rng);
            data[2] = (juce::uint8) byte (rng);
            break;
        case 7:
            // byte % 6 selects 0xA0, 0xB0, 0xC0, 0xD0, 0xE0 or 0xF0.
            data[0] = (juce::uint8) (0xA0 + 16 * (byte (rng) % 6));
            data[1] = (juce::uint8) byte (rng);
            data[2] = (juce::uint8) byte (rng);
            break;
        default:
            data[0] = (juce::uint8) byte (rng);
            data[1] = (juce::uint8) byte (rng);
            data[2] = (juce::uint8) byte (rng);
            break;
    }
    // A 0xF0 start, from kind 7 or from random bytes, is always replaced by this complete six-byte
    // message ending in 0xF7.
    if (data[0] == 0xF0)
    {
        const juce::uint8 sysex[] = { 0xF0, 0x43, 0x12, 0x00, 0x7F, 0xF7 };
        midi.addEvent (sysex, (int) sizeof sysex, position);
        return;
    }
    // A random length of 1-3 bytes cuts many messages short.
    midi.addEvent (data, length (rng), position);
}
} // namespace

TEST (BadInput, RandomMidiAndParametersStayFinite)
{
    struct Case
    {
        double rate;
        int block;
        unsigned seed;
    };
    const Case cases[] = { { 22050.0, 64, 1 }, { 44100.0, 512, 2 }, { 48000.0, 8192, 3 }, { 96000.0, 333, 4 }, { 192000.0, 1024, 5 } };
    for (const auto& c : cases)
    {
        std::mt19937 rng (c.seed);
        std::uniform_real_distribution<double> unit (0.0, 1.0);
        HeadlessSynth synth (c.rate, c.block);
        auto& proc = synth.proc();
        for (int i = 0; i < solvane::kNumParameters; ++i)
            proc.setParameter (i, (float) unit (rng));
        // Keep it audible so the random patches are actually heard.
        proc.setParameter (solvane::param::osc1Level, 0.8f);
        proc.setParameter (solvane::param::volume, 0.6f);

        // Blocks longer than announced, including 8192 and beyond: the buffers grow once.
        const int sizes[] = { c.block, 8192, 1, 12000, c.block / 2 + 1 };
        juce::AudioBuffer<float> buffer (2, 12000);
        long checked = 0;
        for (int round = 0; round < 20; ++round)
        {
            const int n = sizes[round % 5];
            buffer.setSize (2, n, false, false, true);
            juce::MidiBuffer midi;
            // Positions can fall before the block start, which is clamped to 0, or up to 3 samples
            // past its end.
            std::uniform_int_distribution<int> pos (-3, n + 3);
            for (int e = 0; e < 24; ++e)
                addRandomEvent (midi, rng, std::max (0, pos (rng)));
            // In rounds 3, 10 and 17, forty parameters get values in [-0.2, 1.2), outside the
            // normal 0-1 range.
            if (round % 7 == 3)
                for (int k = 0; k < 40; ++k)
                    proc.setParameter ((int) (unit (rng) * solvane::kNumParameters), (float) (unit (rng) * 1.4 - 0.2));
            proc.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << c.rate << " round " << round << " ch " << ch << " i " << i;
                    ++checked;
                }
        }
        // Guards against blocks silently skipping samples. Even the smallest case checks far more
        // than 50000 samples across both channels.
        EXPECT_GT (checked, 50000);
    }
}

TEST (BadInput, MalformedMessagesAreIgnored)
{
    VoiceRig rig;
    const juce::uint8 shortNote[] = { 0x90 };
    const juce::uint8 twoByteNote[] = { 0x90, 60 };
    const juce::uint8 highNote[] = { 0x90, 200, 100 };
    const juce::uint8 dataOnly[] = { 0x3C, 0x64, 0x00 };
    for (const auto* m : { shortNote, twoByteNote, highNote, dataOnly })
        rig.synth.dispatchMidiEvent (m, m == shortNote ? 1 : (m == twoByteNote ? 2 : 3));
    const juce::uint8 sysex[] = { 0xF0, 0x01, 0xF7 };
    rig.synth.dispatchMidiEvent (sysex, 3);
    // A note-on carrying a trailing fourth byte must not start a voice either.
    const juce::uint8 longMessage[] = { 0x90, 60, 100, 0 };
    rig.synth.dispatchMidiEvent (longMessage, 4);
    EXPECT_EQ (rig.activeVoices(), 0);

    const juce::uint8 good[] = { 0x90, 60, 100 };
    // Confirms the rig can still play after the rejected messages.
    rig.synth.dispatchMidiEvent (good, 3);
    EXPECT_EQ (rig.activeVoices(), 1);
}

TEST (BadInput, LongBlocksGrowTheVoiceBuffersOnce)
{
    VoiceRig rig (44100.0, 256);
    EXPECT_EQ (rig.voice (0).getCapacity(), 256);
    // The LFOs are prepared for 10000 samples directly, so only the voice buffer has to grow
    // during the render.
    for (auto* lfo : { &rig.engine->getMasterLfo1(), &rig.engine->getMasterLfo2(), &rig.vibrato })
        lfo->prepare (10000);
    rig.blockSize = 10000;
    const auto out = rig.render (10000, { { 0, noteOn (60) } });
    EXPECT_EQ (rig.voice (0).getCapacity(), 16384);
    EXPECT_GT (peak (out.left), 0.01);
    rig.render (10000);
    // A second 10000-sample render leaves the capacity at 16384, so growth happens only once.
    EXPECT_EQ (rig.voice (0).getCapacity(), 16384);
}
