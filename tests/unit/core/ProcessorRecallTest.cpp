// Recall of what only the processor holds: a captured ("OH SNAP!") waveform and
// the tables built from it, restored into a fresh instance at several rates.
#include "core/ParameterIds.h"
#include "engine/WaveTables.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
using namespace solvane;

constexpr int kBlock = 256;

std::unique_ptr<ZuviDevi2AudioProcessor> prepared (double rate)
{
    auto p = std::make_unique<ZuviDevi2AudioProcessor>();
    p->setRateAndBufferSizeDetails (rate, kBlock);
    p->prepareToPlay (rate, kBlock);
    return p;
}

// Something the plug-in could have played: a detuned pair of partials that
// is not one of the built-in shapes, written into the output ring.
void fillRingWithASound (ZuviDevi2AudioProcessor& p)
{
    auto& feed = p.getOscilloscopeFeed();
    for (int i = 0; i < OscilloscopeFeed::kRingSize; ++i)
        feed.outputRing[i] = (float) (0.6 * std::sin (i * 0.021) + 0.3 * std::sin (i * 0.0637 + 1.0)
                                      + 0.1 * ((i % 173) / 86.5 - 1.0));
    feed.writeIndex = OscilloscopeFeed::kRingSize - 1;
}

std::vector<float> play (ZuviDevi2AudioProcessor& p, double seconds, double rate)
{
    const int total = (int) (seconds * rate);
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, kBlock);
    for (int pos = 0; pos < total; pos += kBlock)
    {
        juce::MidiBuffer midi;
        if (pos == 0)
            for (int note : { 33, 57, 64, 88 })
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        if (pos == kBlock * 40)
            for (int note : { 33, 57, 64, 88 })
                midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            out.insert (out.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + kBlock);
    }
    return out;
}
} // namespace

TEST (ProcessorRecall, CapturedWaveformComesBackWithEveryZone)
{
    for (double rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto original = prepared (rate);
        fillRingWithASound (*original);
        original->captureWaveform();
        original->setParameter (param::osc3Shape, 0.04f); // "OH SNAP!"
        original->setParameter (param::osc3Level, 0.8f);
        original->setParameter (param::lfo1Shape, 0.05f); // master LFO 1 plays the captured shape too
        original->setParameter (param::modMatrixFirst + 1 + 20 * 0, 0.4f);
        juce::MemoryBlock state;
        original->getStateInformation (state);

        // The pass that restores after preparing runs first: the other one plays
        // the original, and only an unplayed original compares sample by sample.
        for (const bool restoreFirst : { false, true })
        {
            SCOPED_TRACE (restoreFirst ? "restored before prepareToPlay" : "restored after prepareToPlay");
            auto restored = std::make_unique<ZuviDevi2AudioProcessor>();
            restored->setRateAndBufferSizeDetails (rate, kBlock);
            if (restoreFirst)
                restored->setStateInformation (state.getData(), (int) state.getSize());
            restored->prepareToPlay (rate, kBlock);
            if (! restoreFirst)
                restored->setStateInformation (state.getData(), (int) state.getSize());

            // Every zone, not only the one the program stores.
            for (int z = 0; z < WaveTables::kZones; ++z)
                for (int k = 0; k < WaveTables::kLength; k += 7)
                    ASSERT_EQ (restored->getEngine()->getCapturedTable (z)[k], original->getEngine()->getCapturedTable (z)[k])
                        << "zone " << z << " sample " << k;

            if (! restoreFirst)
                continue;
            auto fresh = prepared (rate); // the same program never captured: the sine
            fresh->setParameter (param::osc3Shape, 0.04f);
            fresh->setParameter (param::osc3Level, 0.8f);
            fresh->setParameter (param::lfo1Shape, 0.05f);
            fresh->setParameter (param::modMatrixFirst + 1 + 20 * 0, 0.4f);
            const auto heard = play (*original, 1.0, rate);
            const auto replayed = play (*restored, 1.0, rate);
            const auto sine = play (*fresh, 1.0, rate);
            ASSERT_EQ (heard.size(), replayed.size());
            double peak = 0.0, largest = 0.0, fromSine = 0.0;
            for (size_t i = 0; i < heard.size(); ++i)
            {
                peak = std::max (peak, (double) std::fabs (heard[i]));
                largest = std::max (largest, (double) std::fabs (heard[i] - replayed[i]));
                fromSine = std::max (fromSine, (double) std::fabs (heard[i] - sine[i]));
            }
            EXPECT_GT (peak, 0.01);
            EXPECT_EQ (largest, 0.0);
            EXPECT_GT (fromSine, 0.01) << "the captured wave must differ audibly from the sine it replaced";
        }
    }
}

// A program that never captured keeps the sine in every zone after a restore,
// as a fresh instance has.
TEST (ProcessorRecall, UncapturedProgramKeepsTheSineInEveryZone)
{
    auto original = prepared (48000.0);
    juce::MemoryBlock state;
    original->getStateInformation (state);
    auto restored = prepared (48000.0);
    restored->setStateInformation (state.getData(), (int) state.getSize());
    const auto& sine = WaveTables::shared().sine;
    for (int z = 0; z < WaveTables::kZones; ++z)
        for (int k = 0; k < WaveTables::kLength; k += 5)
            ASSERT_EQ (restored->getEngine()->getCapturedTable (z)[k], sine[(size_t) k]) << z;
}
