// Renders one fixed 8-voice chord through SolvaneKV and through the Linux
// synthesizers Debian packages as LV2, and prints the CPU seconds each needs
// per second of audio (median of interleaved runs). Peers that are not
// installed are listed as missing.
#include "HostRender.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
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

// Runs of one candidate on its own loaded instance; the caller interleaves
// the candidates so that a burst of load on the machine hits them all alike.
struct Contender
{
    Candidate candidate;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    Row row;
    std::vector<double> cpuRuns;
};

void renderOnce (Contender& c, const juce::MidiMessageSequence& midi, const solvanehost::RenderSettings& base)
{
    auto settings = base;
    settings.parameters = c.candidate.parameters;
    const double before = processCpuSeconds();
    const auto result = solvanehost::render (*c.plugin, midi, settings);
    c.cpuRuns.push_back (processCpuSeconds() - before);
    c.row.audioSeconds = result.audio.getNumSamples() / settings.sampleRate;
    c.row.peak = 0.0;
    c.row.rms = 0.0;
    for (const auto& ch : result.channels)
    {
        c.row.peak = std::max (c.row.peak, (double) ch.peak);
        c.row.rms = std::max (c.row.rms, ch.rms);
    }
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

int usage()
{
    std::cerr << "usage: solvane_compare [--vst2 PATH] [--rate HZ] [--block N] [--hold SECONDS] [--repeats N] [--json FILE]\n";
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
    int repeats = 5;
    juce::String jsonPath;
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
        else if (arg == "--json")
            jsonPath = value;
        else
            return usage();
    }

    // SolvaneKV twice: its default sound, and a heavier patch of its own: four
    // unison layers, 5-copy stacks on oscillators 1 and 2, the ladder filter,
    // chorus, echo and reverb.
    const std::vector<Candidate> candidates {
        { "SolvaneKV", vst2, {} },
        { "SolvaneKV heavier", vst2, { { 773, 0.02f }, { 15, 0.45f }, { 21, 0.45f }, { 38, 0.01f }, { 40, 0.5f }, { 41, 0.5f }, { 42, 0.3f }, { 43, 0.4f }, { 27, 0.3f }, { 30, 0.3f } } },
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
    std::vector<Contender> contenders;
    for (const auto& c : candidates)
    {
        Contender k { c, nullptr, {}, {} };
        k.row.name = c.name;
        k.plugin = solvanehost::loadPlugin (c.location, settings.sampleRate, settings.blockSize, k.row.error);
        k.row.loaded = k.plugin != nullptr;
        contenders.push_back (std::move (k));
    }
    if (! contenders.front().row.loaded)
    {
        std::cerr << "solvane_compare: SolvaneKV did not load from " << vst2 << ": " << contenders.front().row.error << "\n";
        return 1;
    }
    for (int r = 0; r < repeats; ++r)
        for (auto& c : contenders)
            if (c.row.loaded)
            {
                std::cerr << "rendering " << c.row.name << " (run " << r + 1 << " of " << repeats << ") ...\n";
                renderOnce (c, midi, settings);
            }
    std::vector<Row> rows;
    for (auto& c : contenders)
    {
        if (c.row.loaded)
            c.row.cpuSeconds = median (c.cpuRuns);
        rows.push_back (c.row);
    }

    const double reference = rows.front().cpuSeconds / rows.front().audioSeconds;
    std::fprintf (table, "8-voice chord, %.1f s held + %.1f s tail, %.0f Hz, %d-sample blocks, median of %d interleaved runs\n", hold,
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

    if (jsonPath.isNotEmpty())
    {
        juce::Array<juce::var> list;
        for (const auto& r : rows)
        {
            auto* o = new juce::DynamicObject();
            o->setProperty ("name", r.name);
            o->setProperty ("loaded", r.loaded);
            if (r.loaded)
            {
                o->setProperty ("cpu_seconds", r.cpuSeconds);
                o->setProperty ("audio_seconds", r.audioSeconds);
                o->setProperty ("cpu_per_audio_second", r.cpuSeconds / r.audioSeconds);
                o->setProperty ("peak", r.peak);
            }
            else
            {
                o->setProperty ("error", r.error);
            }
            list.add (juce::var (o));
        }
        auto* root = new juce::DynamicObject();
        root->setProperty ("sample_rate", settings.sampleRate);
        root->setProperty ("block_size", settings.blockSize);
        root->setProperty ("runs", repeats);
        root->setProperty ("rows", list);
        if (! juce::File (jsonPath).replaceWithText (juce::JSON::toString (juce::var (root))))
        {
            std::cerr << "solvane_compare: cannot write " << jsonPath << "\n";
            return 1;
        }
    }
    return 0;
}
