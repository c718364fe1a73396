// Renders one fixed 8-voice chord through SolvaneKV and through the Linux
// synthesizers Debian packages as LV2, and prints the CPU seconds each needs
// per second of audio. Peers that are not installed are listed as missing.
#include "HostRender.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <unistd.h>
#include <vector>

namespace
{
struct Candidate
{
    juce::String name;
    juce::String location; // VST2 module path or LV2 URI
    std::vector<std::pair<int, float>> parameters;
};

struct Row
{
    juce::String name;
    bool loaded = false;
    juce::String error;
    double audioSeconds = 0.0, cpuSeconds = 0.0, peak = 0.0, rms = 0.0;
};

double processCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

// C major ninth over two octaves: eight notes held together, then released.
juce::MidiMessageSequence chord (double holdSeconds)
{
    juce::MidiMessageSequence midi;
    for (const int note : { 36, 48, 52, 55, 59, 62, 64, 67 })
    {
        auto on = juce::MidiMessage::noteOn (1, note, (juce::uint8) 100);
        on.setTimeStamp (0.0);
        auto off = juce::MidiMessage::noteOff (1, note);
        off.setTimeStamp (holdSeconds);
        midi.addEvent (on);
        midi.addEvent (off);
    }
    midi.updateMatchedPairs();
    return midi;
}

Row measure (const Candidate& c, const juce::MidiMessageSequence& midi, const solvanehost::RenderSettings& base, int repeats)
{
    Row row;
    row.name = c.name;
    auto plugin = solvanehost::loadPlugin (c.location, base.sampleRate, base.blockSize, row.error);
    if (plugin == nullptr)
        return row;
    row.loaded = true;
    auto settings = base;
    settings.parameters = c.parameters;

    row.cpuSeconds = 1.0e30;
    for (int r = 0; r < repeats; ++r)
    {
        const double before = processCpuSeconds();
        const auto result = solvanehost::render (*plugin, midi, settings);
        const double cpu = processCpuSeconds() - before;
        row.cpuSeconds = std::min (row.cpuSeconds, cpu); // the least disturbed run
        row.audioSeconds = result.audio.getNumSamples() / settings.sampleRate;
        row.peak = 0.0;
        row.rms = 0.0;
        for (const auto& ch : result.channels)
        {
            row.peak = std::max (row.peak, (double) ch.peak);
            row.rms = std::max (row.rms, ch.rms);
        }
    }
    return row;
}

int usage()
{
    std::cerr << "usage: solvane_compare [--vst2 PATH] [--rate HZ] [--block N] [--hold SECONDS] [--repeats N]\n";
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::String vst2 (SOLVANE_VST2_MODULE);
    solvanehost::RenderSettings settings;
    settings.tailSeconds = 1.0;
    double hold = 4.0;
    int repeats = 3;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (i + 1 >= argc)
            return usage();
        const juce::String value (argv[++i]);
        if (arg == "--vst2")
            vst2 = value;
        else if (arg == "--rate")
            settings.sampleRate = value.getDoubleValue();
        else if (arg == "--block")
            settings.blockSize = value.getIntValue();
        else if (arg == "--hold")
            hold = value.getDoubleValue();
        else if (arg == "--repeats")
            repeats = std::max (1, value.getIntValue());
        else
            return usage();
    }

    // SolvaneKV twice: its default sound, and with chorus, echo and reverb on.
    const std::vector<Candidate> candidates {
        { "SolvaneKV", vst2, {} },
        { "SolvaneKV + chorus/echo/reverb", vst2, { { 40, 0.5f }, { 41, 0.5f }, { 42, 0.3f }, { 43, 0.4f }, { 27, 0.3f }, { 30, 0.3f } } },
        { "synthv1", "http://synthv1.sourceforge.net/lv2", {} },
        // Debian 12 ships amsynth as VST2 and DSSI only, no LV2 bundle.
        { "amsynth (VST2)", "/usr/lib/vst/amsynth_vst.so", {} },
        { "zynaddsubfx", "http://zynaddsubfx.sourceforge.net", {} },
    };

    // Some peers print to standard output while they play: keep the table on
    // the real standard output and send everything else to standard error.
    FILE* table = fdopen (dup (STDOUT_FILENO), "w");
    std::fflush (stdout);
    dup2 (STDERR_FILENO, STDOUT_FILENO);
    if (table == nullptr)
        table = stderr;

    const auto midi = chord (hold);
    std::vector<Row> rows;
    for (const auto& c : candidates)
    {
        std::cerr << "rendering " << c.name << " ...\n";
        rows.push_back (measure (c, midi, settings, repeats));
    }
    if (rows.empty() || ! rows.front().loaded)
    {
        std::cerr << "solvane_compare: SolvaneKV did not load from " << vst2 << ": " << rows.front().error << "\n";
        return 1;
    }

    const double reference = rows.front().cpuSeconds / rows.front().audioSeconds;
    std::fprintf (table, "8-voice chord, %.1f s held + %.1f s tail, %.0f Hz, %d-sample blocks, best of %d runs\n", hold,
                  settings.tailSeconds, settings.sampleRate, settings.blockSize, repeats);
    std::fprintf (table, "%-32s %12s %14s %12s %8s %8s\n", "plug-in", "CPU s", "CPU s/audio s", "vs SolvaneKV", "peak", "rms");
    for (const auto& r : rows)
    {
        if (! r.loaded)
        {
            std::fprintf (table, "%-32s not available (%s)\n", r.name.toRawUTF8(), r.error.toRawUTF8());
            continue;
        }
        const double perSecond = r.cpuSeconds / r.audioSeconds;
        std::fprintf (table, "%-32s %12.4f %14.5f %11.2fx %8.3f %8.4f\n", r.name.toRawUTF8(), r.cpuSeconds, perSecond,
                      perSecond / reference, r.peak, r.rms);
    }
    std::fflush (table);
    return 0;
}
