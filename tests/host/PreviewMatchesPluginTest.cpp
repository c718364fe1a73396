// The server's preview of a preset is the plug-in's own sound: solvane-preview
// renders a factory preset and writes its phrase as MIDI; the VST2 module,
// loaded through the framework's hosting code with the same preset, plays that
// MIDI; the decoded preview must match the module's render within the codec's
// error, sample for sample.
#include "HostRender.h"
#include "page/VorbisCodec.h"
#include "support/ChildProcess.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

namespace
{
constexpr double kRate = 44100.0;
constexpr int kBlock = 512;

std::vector<std::uint8_t> readAll (const juce::File& file)
{
    std::ifstream in (file.getFullPathName().toStdString(), std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

double rmsOf (const float* samples, std::size_t n)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        sum += (double) samples[i] * samples[i];
    return std::sqrt (sum / (double) n);
}

// Signal to error in dB of `heard` against `reference` over [from, to).
double snr (const std::vector<float>& reference, const float* heard, std::size_t from, std::size_t to)
{
    double signal = 0.0, error = 0.0;
    for (std::size_t i = from; i < to; ++i)
    {
        signal += (double) reference[i] * reference[i];
        error += ((double) heard[i] - reference[i]) * ((double) heard[i] - reference[i]);
    }
    return 10.0 * std::log10 (signal / std::max (error, 1.0e-30));
}
} // namespace

TEST (PreviewMatchesPlugin, TheDecodedPreviewIsTheModulesRenderOfThePhrase)
{
    // A chord (keys), a bass line and a melody, so three phrases are compared.
    for (const char* name : { "Felt_Keys", "Rubber_Pluck", "Supersaw_Lead" })
    {
        SCOPED_TRACE (name);
        TemporaryFolder folder;
        const auto preset = juce::File (SOLVANE_FACTORY_BANK).getChildFile (juce::String ("factory_") + name + ".SolvaneKVPreset");
        ASSERT_TRUE (preset.existsAsFile()) << preset.getFullPathName();
        const auto ogg = juce::File (folder.path()).getChildFile ("preview.ogg");
        const auto mid = juce::File (folder.path()).getChildFile ("phrase.mid");
        std::string output;
        ASSERT_EQ (ChildProcess::run ({ SOLVANE_PREVIEW_BINARY, preset.getFullPathName().toStdString(), ogg.getFullPathName().toStdString(),
                                        "--midi", mid.getFullPathName().toStdString() },
                                      {}, output),
                   0)
            << output;
        const auto preview = preview::decodeVorbis (readAll (ogg));
        ASSERT_TRUE (preview.ok) << preview.problem;
        ASSERT_EQ (preview.sampleRate, (int) kRate);

        juce::String error, presetName;
        auto plugin = solvanehost::loadPlugin (SOLVANE_VST2_MODULE, kRate, kBlock, error);
        ASSERT_NE (plugin, nullptr) << error;
        ASSERT_TRUE (solvanehost::loadPresetFile (*plugin, preset, presetName, error)) << error;
        juce::MidiMessageSequence phrase;
        ASSERT_TRUE (solvanehost::readMidiFile (mid, phrase, error)) << error;
        solvanehost::RenderSettings settings;
        settings.sampleRate = kRate;
        settings.blockSize = kBlock;
        // The phrase's notes end at 3 s; the preview lasts 6 s.
        settings.tailSeconds = 6.0 - phrase.getEndTime();
        const auto render = solvanehost::render (*plugin, phrase, settings);

        ASSERT_EQ ((std::size_t) render.audio.getNumSamples(), preview.left.size());
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& decoded = ch == 0 ? preview.left : preview.right;
            const float* module = render.audio.getReadPointer (ch);
            // The waveform over the whole preview...
            EXPECT_GT (snr (decoded, module, 0, decoded.size()), 18.0) << "channel " << ch;
            // ...and its loudness every 50 ms wherever the module is above
            // -60 dB, release included, where a codec's error is relatively
            // largest but stays within a decibel or two.
            const std::size_t slice = (std::size_t) (kRate / 20);
            int compared = 0;
            for (std::size_t at = 0; at + slice <= decoded.size(); at += slice)
            {
                const double heard = rmsOf (module + at, slice), kept = rmsOf (decoded.data() + at, slice);
                if (heard < 1.0e-3)
                    continue;
                ++compared;
                EXPECT_NEAR (20.0 * std::log10 (kept / heard), 0.0, 3.0) << "channel " << ch << " at " << (double) at / kRate << " s";
            }
            EXPECT_GT (compared, 20) << "channel " << ch;
        }
    }
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
