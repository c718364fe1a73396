/*
 * Drives the whole plug-in with every effect parameter at one extreme and checks that its output
 * stays finite and within full scale at several rates and block lengths. play sets up a processor,
 * sets the parameters, holds a ten-note chord through 0.2 seconds of blocks, and gathers
 * per-channel peaks into an Outcome.
 */
#include "core/ParameterIds.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace solvane;

// Being in an anonymous namespace, this list does not clash at link time with the one of the same
// name in the chain tests.
constexpr int kEffectParameters[] = { param::echoMix, param::echoTime, param::echoStereo, param::echoColour,
                                      param::echoFeedback, param::reverbMix, param::reverbSize, param::reverbColour,
                                      param::reverbType, param::volume, param::panning, param::saturation,
                                      param::saturationType, param::chorusMix, param::chorusMod, param::chorusRate,
                                      param::chorusTime, param::eqLow, param::eqMid, param::eqHigh };

struct Outcome
{
    bool finite = true;
    float peakLeft = 0.0f, peakRight = 0.0f;
};

// Plays a loud chord through the whole plug-in with every effect parameter at
// one extreme (the saturator type and reverb type chosen separately).
Outcome play (double rate, int block, float extreme, float saturatorType, float reverbType, bool unison)
{
    ZuviDevi2AudioProcessor p;
    p.setRateAndBufferSizeDetails (rate, block);
    // Rate and buffer size are given before prepareToPlay, which prepares for that block length.
    p.prepareToPlay (rate, block);
    for (const int i : kEffectParameters)
        p.setParameter (i, extreme);
    p.setParameter (param::saturationType, saturatorType);
    p.setParameter (param::reverbType, reverbType);
    // Unison is set to 0.02 or 0, whatever the effect settings are.
    p.setParameter (param::unison, unison ? 0.02f : 0.0f);
    for (const int i : { param::osc1Level, param::osc2Level, param::osc3Level, param::noiseVolume })
        p.setParameter (i, 1.0f);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    Outcome out;
    const int total = (int) (0.2 * rate);
    // The loop stops once done reaches total, so the last block may pass it: at 22050 Hz with
    // 8192-sample blocks, total is 4410 and one full block runs.
    for (int done = 0; done < total; done += block)
    {
        midi.clear();
        // The chord starts only in the first block, at offset 0, with full velocity.
        if (done == 0)
            for (const int note : { 24, 36, 48, 55, 60, 67, 72, 84, 96, 108 })
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 127), 0);
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
        {
            const float* d = buffer.getReadPointer (ch);
            float& peak = ch == 0 ? out.peakLeft : out.peakRight;
            for (int i = 0; i < block; ++i)
            {
                // A non-finite sample clears finite and is kept out of the peak, so the peak
                // covers only finite samples.
                if (! std::isfinite (d[i]))
                    out.finite = false;
                else
                    peak = std::max (peak, std::fabs (d[i]));
            }
        }
    }
    p.releaseResources();
    return out;
}

TEST (ProcessorEffects, ExtremeEffectSettingsStayFiniteAndLimitedAtEveryRateAndBlockLength)
{
    struct Case
    {
        float extreme, saturatorType, reverbType;
        bool unison;
    };
    const Case cases[] = {
        { 1.0f, 0.05f, 0.01f, false }, // VaruZ Tube, reverb two
        { 1.0f, 0.02f, 0.0f, true },   // tube 1, reverb one, stereo chain
        { 1.0f, 0.04f, 1.0f, true },   // compressor, reverb one
        { 0.0f, 0.0f, 0.0f, false },
    };
    // 4 rates × 2 block lengths × 4 cases make 32 plays, each with a new processor.
    for (const double rate : { 22050.0, 44100.0, 96000.0, 192000.0 })
        for (const int block : { 1, 8192 })
            for (const auto& c : cases)
            {
                const auto out = play (rate, block, c.extreme, c.saturatorType, c.reverbType, c.unison);
                EXPECT_TRUE (out.finite) << rate << " block " << block << " extreme " << c.extreme;
                EXPECT_LE (out.peakLeft, 1.0f) << rate << " block " << block;
                EXPECT_LE (out.peakRight, 1.0f) << rate << " block " << block;
                if (c.extreme == 1.0f) // panned hard right
                {
                    EXPECT_GT (out.peakRight, 0.01f) << "the chord should be heard at " << rate;
                }
            }
}
} // namespace
