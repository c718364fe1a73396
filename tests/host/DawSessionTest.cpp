// What a DAW user expects of an export, through JUCE's hosting code in every
// format: the same project from the same place renders the same samples
// however long the host ran the plug-in before (transport stopped), and after
// the play position jumps back; and what the host reads of the plug-in's
// parameters is what the plug-in holds.
#include "HostRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
const juce::String kLv2Uri ("http://tamoaudio.invalid/plugins/SolvaneKV");

struct Format
{
    const char* name;
    juce::String path;
};

std::vector<Format> formats()
{
    return { { "VST2", SOLVANE_VST2_MODULE }, { "VST3", SOLVANE_VST3_BUNDLE }, { "LV2", kLv2Uri } };
}

juce::AudioBuffer<float> renderDemo (const juce::String& path, double idleSeconds, double jumpAfterSeconds)
{
    juce::String error;
    auto plugin = solvanehost::loadPlugin (path, 44100.0, 512, error);
    if (plugin == nullptr)
    {
        ADD_FAILURE() << path << ": " << error;
        return {};
    }
    juce::MidiMessageSequence midi;
    if (! solvanehost::readMidiFile (juce::File (SOLVANE_DEMO_MIDI), midi, error))
    {
        ADD_FAILURE() << error;
        return {};
    }
    solvanehost::RenderSettings settings;
    settings.tailSeconds = 0.5;
    settings.idleSeconds = idleSeconds;
    settings.jumpAfterSeconds = jumpAfterSeconds;
    // Everything that keeps moving through silence, on top of the demo's
    // mod-wheel vibrato: both master LFOs free on the filter and the pitch,
    // the chorus, the first reverb, the echo and the "VaruZ Tube" saturator.
    settings.parameters = { { 64, 0.55f }, { 53, 0.35f }, { 570 + 1, 0.5f }, { 570 + 0 + 20, 0.3f }, { 40, 0.5f }, { 41, 0.6f }, { 86, 0.0f }, { 30, 0.4f }, { 27, 0.3f }, { 28, 0.2f }, { 35, 0.4f }, { 83, 0.05f } };
    return solvanehost::render (*plugin, midi, settings).audio;
}

// Index of the first sample that differs by a bit, or -1; the largest
// difference goes to most.
long firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, float& most)
{
    most = 0.0f;
    if (a.getNumSamples() != b.getNumSamples() || a.getNumChannels() < 2 || b.getNumChannels() < 2)
        return 0;
    long first = -1;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            const float x = a.getSample (ch, i), y = b.getSample (ch, i);
            most = std::max (most, std::fabs (x - y));
            const bool differs = std::memcmp (&x, &y, sizeof (float)) != 0;
            if (differs && (first < 0 || i < first))
                first = i;
        }
    return first;
}
} // namespace

TEST (RepeatableRender, IdleTimeAndJumpsBackChangeNoSample)
{
    for (const auto& format : formats())
    {
        SCOPED_TRACE (format.name);
        const auto reference = renderDemo (format.path, 0.0, 0.0);
        ASSERT_GT (reference.getNumSamples(), 44100 * 5);
        EXPECT_GT (reference.getRMSLevel (0, 0, reference.getNumSamples()), 0.01f) << "the demo was not heard";
        struct Case
        {
            const char* what;
            double idle, jumpAfter;
        };
        for (const auto& c : { Case { "no idle, another instance", 0.0, 0.0 }, Case { "0.37 s idle", 0.37, 0.0 }, Case { "3.1 s idle", 3.1, 0.0 },
                               Case { "played 1.3 s, jumped back", 0.2, 1.3 } })
        {
            const auto again = renderDemo (format.path, c.idle, c.jumpAfter);
            float most = 0.0f;
            const long at = firstDifference (reference, again, most);
            EXPECT_EQ (at, -1) << c.what << ": first differs at " << at / 44100.0 << " s, by up to " << most;
        }
    }
}

namespace
{
// Where the plug-in's 1770 parameters start in the host's list (an LV2 host
// puts its own "enabled" first).
int firstOurs (const juce::Array<juce::AudioProcessorParameter*>& params)
{
    int first = 0;
    while (first < params.size() && params[first]->getName (64) != "decimate")
        ++first;
    return first;
}

void runOneBlock (juce::AudioPluginInstance& plugin)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    buffer.clear();
    plugin.processBlock (buffer, midi);
}
} // namespace

// A VST3 host that saves right after creating the plug-in, before any block
// has run, reads each spline point's "present" flag as the plug-in holds it:
// 1, always (it used to read 0 until the first block rebuilt the points).
TEST (DawSession, Vst3HostReadsSplinePointsPresentFromCreation)
{
    juce::String error;
    auto plugin = solvanehost::loadPlugin (SOLVANE_VST3_BUNDLE, 44100.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;
    const auto params = plugin->getParameters();
    const int first = firstOurs (params);
    ASSERT_GE (params.size(), first + 1770);
    for (int k = 0; k < 16; ++k)
    {
        const int index = 90 + 30 * k;
        EXPECT_EQ (params[first + index]->getValue(), 1.0f) << "parameter " << index;
        EXPECT_EQ (params[first + index]->getDefaultValue(), 1.0f) << "parameter " << index;
    }
}

// A generic LV2 host shows the plug-in's values: those of a fresh instance,
// and after a restore the restored ones (it used to keep what it showed).
TEST (DawSession, Lv2HostSeesTheValuesAtInstantiationAndAfterARestore)
{
    juce::String error;
    auto source = solvanehost::loadPlugin (kLv2Uri, 44100.0, 512, error);
    ASSERT_NE (source, nullptr) << error;
    auto plugin = solvanehost::loadPlugin (kLv2Uri, 44100.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;
    for (auto* p : { source.get(), plugin.get() })
        p->prepareToPlay (44100.0, 512);

    const auto params = plugin->getParameters();
    const int first = firstOurs (params);
    ASSERT_GE (params.size(), first + 1770);
    runOneBlock (*plugin);
    struct Case
    {
        int index;
        float fresh, restored;
    };
    // Reverb size, echo colour, amp sustain, a present flag, a matrix amount.
    const Case cases[] = { { 31, 0.5f, 0.9f }, { 68, 0.5f, 0.2f }, { 7, 0.5f, 0.75f }, { 120, 1.0f, 1.0f }, { 600, 0.0f, 0.4f } };
    for (const auto& c : cases)
        EXPECT_NEAR (params[first + c.index]->getValue(), c.fresh, 1e-6) << "fresh, parameter " << c.index;

    // The state of an instance the user changed, restored into this one.
    const auto sourceParams = source->getParameters();
    const int sourceFirst = firstOurs (sourceParams);
    for (const auto& c : cases)
        sourceParams[sourceFirst + c.index]->setValueNotifyingHost (c.restored);
    runOneBlock (*source);
    juce::MemoryBlock state;
    source->getStateInformation (state);
    plugin->setStateInformation (state.getData(), (int) state.getSize());
    runOneBlock (*plugin);
    for (const auto& c : cases)
        EXPECT_NEAR (params[first + c.index]->getValue(), c.restored, 1e-6) << "restored, parameter " << c.index;
    for (auto* p : { source.get(), plugin.get() })
        p->releaseResources();
}
