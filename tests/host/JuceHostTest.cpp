// The built plug-ins loaded through JUCE's own hosting code, as JUCE-based hosts load them.
#include "HostRender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>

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
    struct Case
    {
        int index;
        const char* name;
    };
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
    for (const juce::String& path : { juce::String (SOLVANE_VST3_BUNDLE), juce::String ("http://tamoaudio.invalid/plugins/SolvaneKV") })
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

// JUCE's VST3 host reads the version the bundle's factory announces.
TEST (JuceOtherFormats, Vst3VersionIsTheProjectVersion)
{
    auto l = load (SOLVANE_VST3_BUNDLE);
    ASSERT_NE (l.plugin, nullptr) << l.error;
    EXPECT_EQ (l.plugin->getPluginDescription().version, SOLVANE_PROJECT_VERSION);
}

namespace
{
const juce::String kLv2Uri ("http://tamoaudio.invalid/plugins/SolvaneKV");

juce::HostedAudioProcessorParameter* hosted (juce::AudioProcessorParameter* p)
{
    return dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
}

// The plug-in's own record of its parameters, out of the state an LV2 host
// saves: the framework's LV2 client stores the program image as base64 text
// under "<uri>:StateString"; the image starts with the 1770 parameters as
// little-endian floats.
std::vector<float> parametersInLv2State (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    const auto text = state.toString();
    const auto value = text.fromFirstOccurrenceOf ("StateString>", false, false)
                           .fromFirstOccurrenceOf ("\"", false, false)
                           .upToFirstOccurrenceOf ("\"", false, false);
    juce::MemoryBlock image;
    if (! image.fromBase64Encoding (value) || image.getSize() != 23758)
        return {};
    std::vector<float> values (1770);
    std::memcpy (values.data(), image.getData(), values.size() * sizeof (float));
    return values;
}
} // namespace

// JUCE's LV2 export turns parameter identifiers into URIs and replaces a
// leading digit; numeric identifiers made "12" and "22" one parameter.
TEST (JuceLv2Host, SeesEveryParameterOnceAndMovesOnlyTheOneAutomated)
{
    auto l = load (kLv2Uri);
    ASSERT_NE (l.plugin, nullptr) << l.error;
    // The host names a parameter "des:" and its URI; it adds the wrapper's
    // "enabled" port ("sym:enabled") as one more.
    const juce::String prefix = "des:" + kLv2Uri + ":";
    const auto params = l.plugin->getParameters();
    std::map<juce::String, juce::AudioProcessorParameter*> byId;
    int others = 0;
    for (auto* p : params)
    {
        ASSERT_NE (hosted (p), nullptr);
        if (hosted (p)->getParameterID().startsWith (prefix))
            byId[hosted (p)->getParameterID()] = p;
        else
            ++others;
    }
    EXPECT_EQ (byId.size(), 1770u) << "the host merged parameters that share an identifier";
    EXPECT_EQ (others, 1);

    // The identifiers hosts store in their projects, and what they name.
    auto byIndex = [&] (int index) -> juce::AudioProcessorParameter* {
        const auto it = byId.find (prefix + "p" + juce::String (index).paddedLeft ('0', 4));
        return it != byId.end() ? it->second : nullptr;
    };
    struct Named
    {
        int index;
        const char* name;
    };
    for (auto c : { Named { 0, "decimate" }, Named { 5, "amp atta" }, Named { 51, "osc morph mode" }, Named { 1000, "par 1000" } })
    {
        auto* p = byIndex (c.index);
        ASSERT_NE (p, nullptr) << c.index;
        EXPECT_EQ (p->getName (64), c.name) << c.index;
    }

    // Hosts list a plug-in's parameters in the order of their URIs: that is
    // the order of the indices, as VST2 and VST3 hosts list them (this host
    // puts its "enabled" parameter first).
    std::vector<juce::AudioProcessorParameter*> listed;
    for (auto* p : params)
        if (hosted (p)->getParameterID().startsWith (prefix))
            listed.push_back (p);
    int outOfPlace = 0;
    for (int i = 0; i < (int) listed.size(); ++i)
        if (listed[(size_t) i] != byIndex (i) && outOfPlace++ < 3)
            ADD_FAILURE() << "parameter " << i << " is listed as " << listed[(size_t) i]->getName (64);

    l.plugin->prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    auto runBlock = [&] {
        buffer.clear();
        l.plugin->processBlock (buffer, midi);
    };
    runBlock();
    auto before = parametersInLv2State (*l.plugin);
    ASSERT_EQ (before.size(), 1770u) << "no program image in the LV2 state";

    // Identifiers that used to collide: "2"; "12" and "22"; "102" and "202"; "1002".
    for (int index : { 2, 12, 22, 102, 202, 1002, 1769 })
    {
        SCOPED_TRACE ("parameter " + std::to_string (index));
        auto* p = byIndex (index);
        ASSERT_NE (p, nullptr);
        const float target = before[(size_t) index] < 0.5f ? 0.75f : 0.25f;
        p->setValueNotifyingHost (target); // reaches the plug-in with the next block
        runBlock();
        const auto after = parametersInLv2State (*l.plugin);
        ASSERT_EQ (after.size(), 1770u);
        std::vector<int> moved;
        for (int i = 0; i < 1770; ++i)
            if (after[(size_t) i] != before[(size_t) i])
                moved.push_back (i);
        EXPECT_EQ (moved, std::vector<int> { index });
        EXPECT_NEAR (after[(size_t) index], target, 1.0e-6);
        before = after;
    }
    l.plugin->releaseResources();
}

// VST3 hosts keep the wrapper's parameter numbers in their projects and
// automation: each is the 31-multiplier hash of the identifier text with the
// top bit cleared, and the identifiers have always been the bare index.
TEST (JuceVst3Host, ParameterNumbersStayThoseHostsHaveStored)
{
    auto l = load (SOLVANE_VST3_BUNDLE);
    ASSERT_NE (l.plugin, nullptr) << l.error;
    const auto params = l.plugin->getParameters();
    ASSERT_GE (params.size(), 1770);
    auto hashOf = [] (const std::string& text) {
        std::uint32_t h = 0;
        for (char c : text)
            h = 31u * h + (std::uint32_t) (unsigned char) c;
        return h & 0x7fffffffu;
    };
    // The wrapper numbers its bypass and its 16 x 130 MIDI controller
    // parameters from 1770 on; the bare texts "80" to "99" hash into that
    // range, so those parameters were unreachable and take "p80" to "p99".
    auto storedNumber = [&] (int index) {
        const auto bare = hashOf (std::to_string (index));
        return bare >= 1770u && bare < 1770u + 1u + 16u * 130u ? hashOf ("p" + std::to_string (index)) : bare;
    };
    int mismatches = 0;
    std::set<juce::String> ids;
    for (int i = 0; i < 1770; ++i)
    {
        auto* p = hosted (params[i]);
        ASSERT_NE (p, nullptr);
        ids.insert (p->getParameterID());
        if (p->getParameterID() != juce::String (storedNumber (i)) && mismatches++ < 5)
            ADD_FAILURE() << "parameter " << i << " is number " << p->getParameterID() << ", hosts stored " << storedNumber (i);
    }
    EXPECT_EQ (mismatches, 0);
    EXPECT_EQ (ids.size(), 1770u);
    // No number is shared with a parameter the wrapper adds: a host setting
    // one of ours must reach ours.
    std::set<juce::String> all;
    for (auto* param : params)
        if (auto* p = hosted (param))
            all.insert (p->getParameterID());
    EXPECT_EQ ((int) all.size(), params.size());
    EXPECT_EQ (params[5]->getName (64), "amp atta");
    EXPECT_EQ (params[1000]->getName (64), "par 1000");
}

// Values no host should send, through each format's own parameter path while
// a note sounds: the output stays finite, and once the valid value is back a
// fresh note sounds as it does where no bad value ever arrived.
TEST (JuceOtherFormats, BadParameterValuesNeverSilenceAnyFormatForGood)
{
    struct Format
    {
        juce::String path;
        bool lv2;
    };
    const Format formats[] = { { SOLVANE_VST2_MODULE, false }, { SOLVANE_VST3_BUNDLE, false }, { kLv2Uri, true } };
    // A parameter of each section: filter, amplitude envelope, oscillators,
    // echo, reverb, output, notes mode, eq, LFO, spline point, modulation
    // matrix, unison.
    const int indices[] = { 1, 7, 14, 26, 27, 31, 33, 37, 45, 64, 91, 583, 773 };
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), -0.5f, 1.7f };
    constexpr int block = 512;
    for (const auto& f : formats)
    {
        auto l = load (f.path, 44100.0, block);
        ASSERT_NE (l.plugin, nullptr) << f.path << ": " << l.error;
        const auto params = l.plugin->getParameters();
        std::map<int, juce::AudioProcessorParameter*> byIndex;
        for (auto* p : params)
        {
            const auto id = hosted (p) != nullptr ? hosted (p)->getParameterID() : juce::String();
            if (f.lv2 && id.startsWith ("des:" + kLv2Uri + ":p"))
                byIndex[id.fromLastOccurrenceOf (":p", false, false).getIntValue()] = p;
        }
        if (! f.lv2)
            for (int i = 0; i < 1770 && i < params.size(); ++i)
                byIndex[i] = params[i];

        l.plugin->prepareToPlay (44100.0, block);
        juce::AudioBuffer<float> buffer (2, block);
        // Renders blocks with a note-on in the first; returns the RMS of the
        // left channel over the last 20 blocks, or -1 when a sample was not finite.
        auto run = [&] (int blocks, int releasedKey, int pressedKey) {
            double sum = 0.0;
            bool finite = true;
            for (int b = 0; b < blocks; ++b)
            {
                juce::MidiBuffer midi;
                if (b == 0 && releasedKey >= 0)
                    midi.addEvent (juce::MidiMessage::noteOff (1, releasedKey), 0);
                if (b == 0 && pressedKey >= 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, pressedKey, (juce::uint8) 100), 0);
                buffer.clear();
                l.plugin->processBlock (buffer, midi);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < block; ++i)
                        finite = finite && std::isfinite (buffer.getSample (ch, i));
                if (b >= blocks - 20)
                    for (int i = 0; i < block; ++i)
                        sum += (double) buffer.getSample (0, i) * buffer.getSample (0, i);
            }
            return finite ? std::sqrt (sum / (20.0 * block)) : -1.0;
        };
        for (const int index : indices)
        {
            auto* p = byIndex[index];
            ASSERT_NE (p, nullptr) << f.path << " parameter " << index;
            const float valid = p->getValue();
            // The same steps without the bad value give the level to expect.
            run (10, -1, 57);
            p->setValueNotifyingHost (valid);
            const double expected = run (40, 57, 64);
            run (10, 64, -1);
            ASSERT_GT (expected, 0.001) << f.path << " parameter " << index;
            for (const float b : bad)
            {
                const std::string what = f.path.toStdString() + ", parameter " + std::to_string (index) + " sent "
                                         + std::to_string (b);
                run (10, -1, 57);
                p->setValue (b);
                EXPECT_GE (run (10, -1, -1), 0.0) << what << ": samples that are not finite";
                p->setValueNotifyingHost (valid);
                const double level = run (40, 57, 64);
                EXPECT_NEAR (level, expected, 0.3 * expected) << what;
                run (10, 64, -1);
            }
        }
        l.plugin->releaseResources();
    }
}

// Hosts that reset a parameter, or build a fresh instance from the declared
// defaults (LV2 hosts do), must land on the default program's values.
TEST (JuceOtherFormats, DeclaredDefaultsAreTheDefaultProgram)
{
    struct Case
    {
        int index;
        float value;
    };
    const Case cases[] = { { 1, 0.5f }, { 5, 0.01f }, { 18, 0.65f }, { 29, 0.05f }, { 36, 0.25f }, { 774, 0.3f }, { 772, 0.5f }, { 1000, 0.0f } };
    for (const juce::String& path : { juce::String (SOLVANE_VST3_BUNDLE), juce::String ("http://tamoaudio.invalid/plugins/SolvaneKV") })
    {
        auto l = load (path);
        ASSERT_NE (l.plugin, nullptr) << path << ": " << l.error;
        const auto params = l.plugin->getParameters();
        int first = 0;
        while (first < params.size() && params[first]->getName (64) != "decimate")
            ++first;
        ASSERT_GE (params.size(), first + 1770) << path;
        for (const auto& c : cases)
        {
            EXPECT_NEAR (params[first + c.index]->getDefaultValue(), c.value, 1e-6) << path << " parameter " << c.index;
            EXPECT_NEAR (params[first + c.index]->getValue(), c.value, 1e-6) << path << " parameter " << c.index;
        }
    }
}

// A host that reserves room for the plug-in's tail must be told one second in
// every format that can carry it.
TEST (JuceOtherFormats, TailLengthOfOneSecond)
{
    for (const juce::String& path : { juce::String (SOLVANE_VST2_MODULE), juce::String (SOLVANE_VST3_BUNDLE) })
    {
        auto l = load (path);
        ASSERT_NE (l.plugin, nullptr) << path << ": " << l.error;
        EXPECT_DOUBLE_EQ (l.plugin->getTailLengthSeconds(), 1.0) << path;
    }
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
