// Voice rendering cost through the whole engine, the engine at rest, its
// construction and the allocations the audio thread makes. The rendering
// benchmarks play 10 s of a fixed chord in 512-sample blocks and report
// nanoseconds per sample per voice and the real-time factor on one core.
#include "core/ParameterIds.h"
#include "engine/SynthEngine.h"
#include "engine/WaveTables.h"
#include "support/CountingAllocator.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <string>
#include <cstdlib>
#include <memory>
#include <new>

#include <sys/resource.h>

namespace
{
constexpr int kBlock = 512;
constexpr int kSeconds = 10;

struct Patch
{
    int voices;
    double unison;           // choice: 0 one layer, 0.01 two, 0.02 four
    double stackSize;        // 0 one copy, 1 ten copies
    bool everything = false; // oscillators 3 and 4, double ladder, every modulation row, every effect
    double rate = 44100.0;
};

// Oscillators 3 and 4 on (a two-point spline), the oversampled double ladder,
// every modulation row of the five sources in use and the whole master chain
// (chorus, warm eq, the costliest saturator, echo and reverb).
void switchEverythingOn (solvane::SynthEngine& p)
{
    namespace param = solvane::param;
    p.setParameter (param::osc3Level, 0.4f);
    p.setParameter (param::osc4Level, 0.4f);
    p.setParameter (param::filterType, 0.03f);
    const int first = param::splineFirst, block = param::splineBlockSize;
    p.setParameter (first + 1, 0.0f);
    p.setParameter (first + 2, 0.0f);
    p.setParameter (first + 7, 0.01f);
    p.setParameter (first + block + 1, 1.0f);
    p.setParameter (first + block + 2, 1.0f);
    p.setParameter (first + block + 7, 0.01f);
    p.setParameter (first + 2 * block + 7, 0.1f);
    for (int source = 0; source < 5; ++source)
        for (int row = 0; row < 16; ++row)
            p.setParameter (param::modMatrixFirst + row + 20 * source, 0.15f);
    p.setParameter (param::decimate, 0.1f);

    for (const int i : { param::chorusMix, param::chorusMod, param::chorusRate, param::chorusTime })
        p.setParameter (i, 0.5f);
    p.setParameter (param::eqLow, 0.7f);
    p.setParameter (param::eqMid, 0.4f);
    p.setParameter (param::eqHigh, 0.6f);
    p.setParameter (param::saturation, 0.3f);
    p.setParameter (param::saturationType, 0.03f); // "tube 2"
    p.setParameter (param::echoMix, 0.3f);
    p.setParameter (param::reverbMix, 0.3f);
}

// A prepared engine set up for the patch, before its chord.
std::unique_ptr<solvane::SynthEngine> patchEngine (const Patch& patch)
{
    auto engine = std::make_unique<solvane::SynthEngine>();
    engine->prepare (patch.rate, kBlock);
    namespace param = solvane::param;
    engine->setParameter (param::unison, (float) patch.unison);
    engine->setParameter (param::osc1Count, (float) patch.stackSize);
    engine->setParameter (param::osc2Count, (float) patch.stackSize);
    engine->setParameter (param::ampSustain, 0.8f);
    if (patch.everything)
        switchEverythingOn (*engine);
    return engine;
}

juce::MidiBuffer chordOf (const Patch& patch)
{
    juce::MidiBuffer chord;
    for (int v = 0; v < patch.voices; ++v)
        chord.addEvent (juce::MidiMessage::noteOn (1, 36 + v, (juce::uint8) 100), 0);
    return chord;
}

std::unique_ptr<solvane::SynthEngine> startChord (const Patch& patch, juce::AudioBuffer<float>& buffer)
{
    auto engine = patchEngine (patch);
    juce::MidiBuffer chord = chordOf (patch);
    engine->process (buffer, chord, nullptr);
    return engine;
}

void renderChord (benchmark::State& state, const Patch& patch)
{
    juce::AudioBuffer<float> buffer (2, kBlock);
    auto engine = startChord (patch, buffer);

    const int blocks = (int) (kSeconds * patch.rate) / kBlock;
    juce::MidiBuffer none;
    for (auto _ : state)
    {
        for (int b = 0; b < blocks; ++b)
        {
            engine->process (buffer, none, nullptr);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }
    }
    const double samples = (double) blocks * kBlock;
    state.counters["ns_per_sample_per_voice"] = benchmark::Counter (
        samples * patch.voices * (double) state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_factor"] = benchmark::Counter (
        samples / patch.rate * (double) state.iterations(), benchmark::Counter::kIsRate);
}

const Patch kWorstCase { 48, 0.02, 1.0, true };

void OneVoicePlain (benchmark::State& state) { renderChord (state, { 1, 0.0, 0.0 }); }
void EightVoices (benchmark::State& state) { renderChord (state, { 8, 0.0, 0.0 }); }
void FortyEightVoicesFourLayersTenCopies (benchmark::State& state) { renderChord (state, { 48, 0.02, 1.0 }); }
void WorstCaseEverythingOn (benchmark::State& state) { renderChord (state, kWorstCase); }
void WorstCaseEverythingOn96k (benchmark::State& state)
{
    auto patch = kWorstCase;
    patch.rate = 96000.0;
    renderChord (state, patch);
}

// The default patch prepared and never played: what an idle instance in a
// host's project costs, as a percentage of one core.
void SilenceDefaultPatch (benchmark::State& state)
{
    constexpr double rate = 44100.0;
    auto engine = std::make_unique<solvane::SynthEngine>();
    engine->prepare (rate, kBlock);
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer none;
    const int blocks = (int) (kSeconds * rate) / kBlock;
    for (auto _ : state)
    {
        for (int b = 0; b < blocks; ++b)
        {
            engine->process (buffer, none, nullptr);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }
    }
    // CPU time over audio time, times 100.
    const double audioSeconds = (double) blocks * kBlock / rate * (double) state.iterations();
    state.counters["cpu_percent_of_core"] =
        benchmark::Counter (audioSeconds / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// What a host meets when it loads the first instance: a fresh process, no wave
// tables yet, no memory the allocator has handed out before. Each iteration
// starts this program again with kInstantiateOnce and takes the time it reports.
constexpr const char* kInstantiateOnce = "--instantiate-once";

// CPU seconds (user and system, so the page faults of first-touched memory
// count) of the whole process: on a loaded machine the wall clock mostly
// measures the other programs.
double processCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

// Page faults the process has taken so far. Each first touch of a fresh page
// costs a fault, and on a virtual machine most of an instance's start-up time
// goes there; the count does not depend on the load of the machine.
long processMinorFaults()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

struct InstantiationCost
{
    double seconds = 0.0;
    long faults = 0;
};

InstantiationCost instantiateOnce()
{
    const double start = processCpuSeconds();
    const long faultsBefore = processMinorFaults();
    auto engine = std::make_unique<solvane::SynthEngine>();
    engine->prepare (44100.0, kBlock);
    const double end = processCpuSeconds();
    const long faultsAfter = processMinorFaults();
    benchmark::DoNotOptimize (engine.get());
    return { end - start, faultsAfter - faultsBefore };
}

void InstantiationFreshProcess (benchmark::State& state)
{
    // Resolved here: inside popen's shell /proc/self/exe would be the shell.
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    const std::string command = "'" + self.toStdString() + "' " + kInstantiateOnce;
    long faults = 0;
    for (auto _ : state)
    {
        double seconds = -1.0;
        long childFaults = 0;
        if (FILE* child = popen (command.c_str(), "r"))
        {
            if (std::fscanf (child, "%lf %ld", &seconds, &childFaults) != 2)
                seconds = -1.0;
            if (pclose (child) != 0)
                seconds = -1.0;
        }
        if (seconds < 0.0)
        {
            state.SkipWithError ("the instantiating child process failed");
            break;
        }
        state.SetIterationTime (seconds);
        faults += childFaults;
    }
    state.counters["page faults"] = benchmark::Counter ((double) faults, benchmark::Counter::kAvgIterations);
}

// Later instances of the same process, beside a first one that stays: the
// tables are built, and after the first iteration the allocator hands out
// memory it has seen before.
void InstantiationLaterInstance (benchmark::State& state)
{
    auto first = std::make_unique<solvane::SynthEngine>();
    first->prepare (44100.0, kBlock);
    const long faultsBefore = processMinorFaults();
    for (auto _ : state)
    {
        auto engine = std::make_unique<solvane::SynthEngine>();
        engine->prepare (44100.0, kBlock);
        benchmark::DoNotOptimize (engine.get());
    }
    state.counters["page faults"] =
        benchmark::Counter ((double) (processMinorFaults() - faultsBefore), benchmark::Counter::kAvgIterations);
}

// Operator new calls on the audio thread while the worst case plays, from the
// block that starts the chord on.
void AllocationsWorstCase (benchmark::State& state)
{
    juce::AudioBuffer<float> buffer (2, kBlock);
    long allocations = 0, blocks = 0;
    for (auto _ : state)
    {
        auto engine = patchEngine (kWorstCase);
        juce::MidiBuffer chord = chordOf (kWorstCase);
        juce::MidiBuffer none;

        const long before = allocation::count.load();
        allocation::counting = true;
        engine->process (buffer, chord, nullptr);
        for (int b = 0; b < 200; ++b)
            engine->process (buffer, none, nullptr);
        allocation::counting = false;
        allocations += allocation::count.load() - before;
        blocks += 201;
    }
    state.counters["allocations"] = (double) allocations;
    state.counters["allocations_per_block"] = (double) allocations / (double) blocks;
}

void WaveTableBuild (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto tables = solvane::WaveTables::create();
        benchmark::DoNotOptimize (tables.get());
    }
}

BENCHMARK (OneVoicePlain)->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK (EightVoices)->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK (FortyEightVoicesFourLayersTenCopies)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (WorstCaseEverythingOn)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (WorstCaseEverythingOn96k)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (SilenceDefaultPatch)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (InstantiationFreshProcess)->Unit (benchmark::kMillisecond)->Iterations (5)->UseManualTime();
BENCHMARK (InstantiationLaterInstance)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (AllocationsWorstCase)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (WaveTableBuild)->Unit (benchmark::kMillisecond)->Iterations (5);
} // namespace

int main (int argc, char** argv)
{
    if (argc == 2 && std::strcmp (argv[1], kInstantiateOnce) == 0)
    {
        const auto cost = instantiateOnce();
        std::printf ("%.9f %ld\n", cost.seconds, cost.faults);
        return 0;
    }
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
