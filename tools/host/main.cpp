// solvane-host: renders a MIDI file through a VST2, VST3 or LV2 plug-in into a WAV file.
#include "HostRender.h"

#include <iostream>

namespace
{
int usage()
{
    std::cerr << "usage: solvane-host PLUGIN MIDI-FILE OUT.wav [--rate HZ] [--block N] [--tail SECONDS] [--bpm BPM] [--idle SECONDS] [--jump SECONDS] [--preset FILE] [--param INDEX=VALUE]... [--ramp INDEX=FROM:TO]...\n"
                 "  PLUGIN is a VST2 module (.so), a VST3 bundle (.vst3) or an LV2 plug-in URI\n"
                 "  --bpm sets the host's tempo (120)\n"
                 "  --idle processes blocks with the transport stopped for SECONDS before playing\n"
                 "  --jump plays SECONDS of silence from the start, then jumps back to the start and plays the MIDI\n"
                 "  --preset loads a .SolvaneKVPreset file (VST2 module only) before the parameters are set\n";
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    if (argc < 4)
        return usage();

    const juce::String pluginPath (argv[1]);
    // Relative paths are resolved against the working directory, while the plug-in argument stays
    // a raw string because it may be an LV2 URI rather than a file.
    const juce::File midiPath = juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]);
    const juce::File outPath = juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]);
    // Settings start at their defaults (tempo 120 per the usage text) and each option below
    // overwrites one field.
    solvanehost::RenderSettings settings;
    juce::File presetPath;

    for (int i = 4; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        // An option given as the last argument has no value, so it falls through to the final else
        // and prints usage.
        const bool hasValue = i + 1 < argc;
        if (arg == "--rate" && hasValue)
            settings.sampleRate = juce::String (argv[++i]).getDoubleValue();
        else if (arg == "--block" && hasValue)
            settings.blockSize = juce::String (argv[++i]).getIntValue();
        else if (arg == "--tail" && hasValue)
            settings.tailSeconds = juce::String (argv[++i]).getDoubleValue();
        else if (arg == "--bpm" && hasValue)
            settings.bpm = juce::String (argv[++i]).getDoubleValue();
        else if (arg == "--idle" && hasValue)
            settings.idleSeconds = juce::String (argv[++i]).getDoubleValue();
        else if (arg == "--jump" && hasValue)
            settings.jumpAfterSeconds = juce::String (argv[++i]).getDoubleValue();
        else if (arg == "--preset" && hasValue)
            presetPath = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else if (arg == "--param" && hasValue)
        {
            // Only text after the first '=' is the value, e.g. "3=0.5" gives index 3 and value
            // 0.5; several --param options accumulate in order.
            const juce::String spec (argv[++i]);
            if (! spec.containsChar ('='))
                return usage();
            settings.parameters.emplace_back (spec.upToFirstOccurrenceOf ("=", false, false).getIntValue(),
                                              spec.fromFirstOccurrenceOf ("=", false, false).getFloatValue());
        }
        else if (arg == "--ramp" && hasValue)
        {
            const juce::String spec (argv[++i]);
            // "2=0.1:0.9" gives index 2 ramping from 0.1 to 0.9; without '=' this is empty, so the
            // check below fails either way.
            const auto values = spec.fromFirstOccurrenceOf ("=", false, false);
            if (! spec.containsChar ('=') || ! values.containsChar (':'))
                return usage();
            settings.ramps.push_back ({ spec.upToFirstOccurrenceOf ("=", false, false).getIntValue(),
                                        values.upToFirstOccurrenceOf (":", false, false).getFloatValue(),
                                        values.fromFirstOccurrenceOf (":", false, false).getFloatValue() });
        }
        else
            return usage();
    }
    // The negated forms like !(x >= 0.0) also reject NaN, since every comparison with NaN is
    // false; the tail has no upper bound.
    if (settings.sampleRate < 8000.0 || settings.sampleRate > 384000.0 || settings.blockSize < 1 || settings.blockSize > 65536
        || ! (settings.tailSeconds >= 0.0) || ! (settings.bpm >= 1.0 && settings.bpm <= 999.0)
        || ! (settings.idleSeconds >= 0.0 && settings.idleSeconds <= 3600.0)
        || ! (settings.jumpAfterSeconds >= 0.0 && settings.jumpAfterSeconds <= 3600.0))
    {
        // Exit code 2 marks bad arguments, matching usage(), while 1 is for file or plug-in
        // failures.
        std::cerr << "solvane-host: sample rate, block size, tail, tempo, idle or jump time out of range\n";
        return 2;
    }

    juce::MidiMessageSequence midi;
    juce::String error;
    if (! solvanehost::readMidiFile (midiPath, midi, error))
    {
        std::cerr << "solvane-host: " << error << "\n";
        return 1;
    }

    auto plugin = solvanehost::loadPlugin (pluginPath, settings.sampleRate, settings.blockSize, error);
    if (plugin == nullptr)
    {
        std::cerr << "solvane-host: cannot load " << pluginPath << ": " << error << "\n";
        return 1;
    }

    // A default-constructed File means no --preset was given, so the plug-in keeps its own state.
    if (presetPath != juce::File())
    {
        juce::String name;
        if (! solvanehost::loadPresetFile (*plugin, presetPath, name, error))
        {
            std::cerr << "solvane-host: " << error << "\n";
            return 1;
        }
        // Progress goes to stdout and errors to stderr, so the report lines can be captured
        // separately.
        std::cout << "preset \"" << name << "\" loaded from " << presetPath.getFileName() << "\n";
    }

    const auto result = solvanehost::render (*plugin, midi, settings);
    // The plug-in is released as soon as rendering ends; the result holds its own audio buffer for
    // the write.
    plugin.reset();
    if (! solvanehost::writeWav (outPath, result.audio, settings.sampleRate))
    {
        std::cerr << "solvane-host: cannot write " << outPath.getFullPathName() << "\n";
        return 1;
    }

    // Duration is samples over rate, e.g. 96000 samples at 48000 Hz prints 2.00 s.
    const double seconds = result.audio.getNumSamples() / settings.sampleRate;
    juce::String line;
    bool silent = true, finite = true;
    // Output is SILENT only if every channel's peak is exactly 0, and any channel with non-finite
    // samples marks the whole render non-finite.
    for (size_t ch = 0; ch < result.channels.size(); ++ch)
    {
        const auto& s = result.channels[ch];
        line << "ch" << (int) ch + 1 << " peak " << juce::String (s.peak, 4) << " rms " << juce::String (s.rms, 4) << "  ";
        silent = silent && s.peak == 0.0f;
        finite = finite && s.finite;
    }
    line << "| " << juce::String (seconds, 2) << " s of audio rendered in " << juce::String (result.renderSeconds, 3) << " s";
    if (silent)
        line << " | SILENT";
    if (! finite)
        line << " | NON-FINITE SAMPLES";
    std::cout << line << "\n";
    // Exit code 3 flags non-finite samples only; silent output still exits 0.
    return finite ? 0 : 3;
}
