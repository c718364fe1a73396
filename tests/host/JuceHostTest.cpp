// The built plug-ins loaded through JUCE's own hosting code, as JUCE-based hosts load them.
#include "HostRender.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
struct Loaded
{
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::String error;
};

Loaded load (const juce::String& path, double rate = 44100.0, int block = 512)
{
    Loaded l;
    l.plugin = solvanehost::loadPlugin (path, rate, block, l.error);
    return l;
}

juce::MidiMessageSequence chord()
{
    juce::MidiMessageSequence seq;
    for (int note : { 48, 55, 60, 64 })
    {
        seq.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0.0);
        seq.addEvent (juce::MidiMessage::noteOff (1, note), 1.0);
    }
    seq.updateMatchedPairs();
    return seq;
}
} // namespace

TEST (JuceVst2Host, IdentityAndLayout)
{
    auto l = load (SOLVANE_VST2_MODULE);
    ASSERT_NE (l.plugin, nullptr) << l.error;
    const auto d = l.plugin->getPluginDescription();
    EXPECT_EQ (d.name, "SolvaneKV");
    EXPECT_EQ (d.manufacturerName, "TamoAudio");
    EXPECT_EQ (d.pluginFormatName, "VST");
    EXPECT_TRUE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 0);
    EXPECT_EQ (d.numOutputChannels, 2);
    EXPECT_EQ (d.uniqueId, (int) juce::ByteOrder::bigEndianInt ("SoKV"));
    EXPECT_EQ (l.plugin->getTotalNumInputChannels(), 0);
    EXPECT_EQ (l.plugin->getTotalNumOutputChannels(), 2);
    EXPECT_TRUE (l.plugin->acceptsMidi());
    EXPECT_EQ (l.plugin->getNumPrograms(), 1);
}

TEST (JuceVst2Host, ParametersNamesAndTexts)
{
    auto l = load (SOLVANE_VST2_MODULE);
    ASSERT_NE (l.plugin, nullptr) << l.error;
    const auto params = l.plugin->getParameters();
    ASSERT_EQ (params.size(), 1770);
    struct Case { int index; const char* name; };
    for (auto c : { Case { 5, "amp atta" }, Case { 51, "osc morph mode" }, Case { 1000, "par 1000" }, Case { 0, "decimate" } })
        EXPECT_EQ (params[c.index]->getName (64), c.name) << c.index;
    EXPECT_EQ (params[1]->getCurrentValueAsText(), "0.500000");
    params[25]->setValueNotifyingHost (0.0f);
    EXPECT_EQ (params[25]->getCurrentValueAsText(), "-24");
    EXPECT_FLOAT_EQ (params[25]->getValue(), 0.0f);
}

TEST (JuceVst2Host, StateRoundTripAndShortStateRejected)
{
    auto a = load (SOLVANE_VST2_MODULE);
    ASSERT_NE (a.plugin, nullptr) << a.error;
    auto params = a.plugin->getParameters();
    params[1]->setValueNotifyingHost (0.8f);
    params[1500]->setValueNotifyingHost (0.25f);
    juce::MemoryBlock state;
    a.plugin->getStateInformation (state);
    // JUCE's VST2 host stores the chunk inside a VST program bank.
    EXPECT_GE (state.getSize(), 23758u);

    auto b = load (SOLVANE_VST2_MODULE);
    ASSERT_NE (b.plugin, nullptr) << b.error;
    b.plugin->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_FLOAT_EQ (b.plugin->getParameters()[1]->getValue(), 0.8f);
    EXPECT_FLOAT_EQ (b.plugin->getParameters()[1500]->getValue(), 0.25f);

    b.plugin->getParameters()[1]->setValueNotifyingHost (0.3f);
    b.plugin->setStateInformation (state.getData(), (int) state.getSize() - 1);
    EXPECT_FLOAT_EQ (b.plugin->getParameters()[1]->getValue(), 0.3f);
}

TEST (JuceVst2Host, RendersAChordAudiblyAtSeveralRates)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        auto l = load (SOLVANE_VST2_MODULE, rate, 256);
        ASSERT_NE (l.plugin, nullptr) << l.error;
        solvanehost::RenderSettings settings;
        settings.sampleRate = rate;
        settings.blockSize = 256;
        settings.tailSeconds = 1.0;
        const auto result = solvanehost::render (*l.plugin, chord(), settings);
        ASSERT_EQ (result.channels.size(), 2u);
        for (auto& ch : result.channels)
        {
            EXPECT_TRUE (ch.finite) << rate;
            EXPECT_GT (ch.rms, 0.001) << rate;
            EXPECT_LE (ch.peak, 1.0f) << rate;
        }
    }
}

TEST (JuceOtherFormats, Vst3AndLv2LoadAndRender)
{
    for (const juce::String path : { juce::String (SOLVANE_VST3_BUNDLE), juce::String ("http://tamoaudio.invalid/plugins/SolvaneKV") })
    {
        auto l = load (path);
        ASSERT_NE (l.plugin, nullptr) << path << ": " << l.error;
        EXPECT_EQ (l.plugin->getTotalNumOutputChannels(), 2) << path;
        solvanehost::RenderSettings settings;
        settings.tailSeconds = 0.5;
        const auto result = solvanehost::render (*l.plugin, chord(), settings);
        for (auto& ch : result.channels)
        {
            EXPECT_TRUE (ch.finite) << path;
            EXPECT_GT (ch.rms, 0.001) << path;
        }
    }
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
