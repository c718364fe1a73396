// Voice rendering cost through the whole engine, and the wavetable build.
// Each benchmark renders 10 s of a fixed chord at 44.1 kHz in 512-sample
// blocks and reports nanoseconds per sample per voice.
#include "core/ParameterIds.h"
#include "engine/WaveTables.h"
#include "engine/SynthEngine.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
constexpr double kRate = 44100.0;
constexpr int kBlock = 512;
constexpr int kSeconds = 10;

struct Patch
{
    int voices;
    double unison;           // choice: 0 one layer, 0.01 two, 0.02 four
    double stackSize;        // 0 one copy, 1 ten copies
    bool everything = false; // oscillators 3 and 4, double ladder, every modulation row
};

// Oscillators 3 and 4 on (a two-point spline), the oversampled double ladder
// and every modulation row of the five sources in use.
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
}

void renderChord (benchmark::State& state, const Patch& patch)
{
    auto engine = std::make_unique<solvane::SynthEngine>();
    engine->prepare (kRate, kBlock);
    namespace param = solvane::param;
    engine->setParameter (param::unison, (float) patch.unison);
    engine->setParameter (param::osc1Count, (float) patch.stackSize);
    engine->setParameter (param::osc2Count, (float) patch.stackSize);
    engine->setParameter (param::ampSustain, 0.8f);
    if (patch.everything)
        switchEverythingOn (*engine);

    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer chord;
    for (int v = 0; v < patch.voices; ++v)
        chord.addEvent (juce::MidiMessage::noteOn (1, 36 + v, (juce::uint8) 100), 0);
    engine->process (buffer, chord, nullptr);

    const int blocks = (int) (kSeconds * kRate) / kBlock;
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
        samples / kRate * (double) state.iterations(), benchmark::Counter::kIsRate);
}

void OneVoicePlain (benchmark::State& state) { renderChord (state, { 1, 0.0, 0.0 }); }
void EightVoices (benchmark::State& state) { renderChord (state, { 8, 0.0, 0.0 }); }
void FortyEightVoicesFourLayersTenCopies (benchmark::State& state) { renderChord (state, { 48, 0.02, 1.0 }); }
void WorstCaseEverythingOn (benchmark::State& state) { renderChord (state, { 48, 0.02, 1.0, true }); }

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
BENCHMARK (WaveTableBuild)->Unit (benchmark::kMillisecond)->Iterations (5);
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
