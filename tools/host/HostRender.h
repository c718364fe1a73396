#pragma once
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace solvanehost
{
struct RenderSettings
{
    double sampleRate = 44100.0;
    int blockSize = 512;
    double tailSeconds = 2.0;
    // The host's transport, as a DAW's: tempo, then this long processed with
    // the transport stopped at the start, then, when jumpAfterSeconds is above
    // 0, this long played in silence from the start before the play position
    // jumps back to it; the MIDI then plays from the start.
    double bpm = 120.0;
    double idleSeconds = 0.0;
    double jumpAfterSeconds = 0.0;
    std::vector<std::pair<int, float>> parameters; // index, value set before rendering

    // A parameter moved in a straight line from one value to another over the
    // whole render (set before every block), as a host's automation lane would.
    struct Ramp
    {
        int index;
        float from, to;
    };
    std::vector<Ramp> ramps;
};

struct ChannelStats
{
    float peak = 0.0f;
    double rms = 0.0;
    bool finite = true;
};

struct RenderResult
{
    juce::AudioBuffer<float> audio;
    std::vector<ChannelStats> channels;
    double renderSeconds = 0.0;
};

// Formats JUCE can host here: VST2 (with our header fix), VST3 and LV2.
juce::AudioPluginFormatManager& formatManager();

// Loads the plug-in at a file path (VST2 .so, VST3 bundle) or an LV2 URI.
// Returns nullptr and fills error when nothing loads. Must run on the message thread.
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::String& fileOrIdentifier, double sampleRate,
                                                       int blockSize, juce::String& error);

// Renders the MIDI sequence (timestamps in seconds) plus the tail, block by block.
RenderResult render (juce::AudioPluginInstance& plugin, const juce::MidiMessageSequence& midi, const RenderSettings& settings);

// Reads every track of a standard MIDI file into one sequence with times in seconds.
bool readMidiFile (const juce::File& file, juce::MidiMessageSequence& out, juce::String& error);
bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate);

// Loads a ".SolvaneKVPreset" file (description + program image) into a hosted
// VST2 module through its chunk, as a host loads a preset, and checks that the
// module took it: the image it then reports holds the file's parameters.
// False with a reason in error otherwise; name receives the preset's name.
bool loadPresetFile (juce::AudioPluginInstance& plugin, const juce::File& file, juce::String& name, juce::String& error);

std::vector<ChannelStats> measure (const juce::AudioBuffer<float>& audio);
} // namespace solvanehost
