// Cost of oscillators 1 and 2 at their heaviest: many voices, four unison
// layers of ten-copy stacks, pitch and level rows, read through the engine's
// cache of mixed cycles (as the voices do) or mixing per read.
#include "engine/WaveTables.h"
#include "engine/oscillators/ShapeOscillator.h"
#include "engine/oscillators/ShapeTableCache.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
using namespace solvane;

constexpr int kBlock = 256;
constexpr double kRate = 44100.0;
constexpr int kLayers = 4;

// Arguments: voices, copies per stack, cached (1) or mixed per read (0).
void shapeStack (benchmark::State& state)
{
    const int voices = (int) state.range (0);
    const double countParameter = ((double) state.range (1) - 1.0) / 9.0;
    const bool cached = state.range (2) != 0;
    WaveTables::buildShared();
    const auto& tables = WaveTables::shared();
    ShapeTableCache cache;

    std::vector<std::unique_ptr<ShapeOscillator>> oscillators;
    std::vector<std::array<double, kLayers>> bases;
    for (int v = 0; v < voices; ++v)
    {
        const int note = 36 + (v * 7) % 48;
        auto osc = std::make_unique<ShapeOscillator> (true);
        if (cached)
            osc->setTableCache (&cache);
        osc->configure (tables, 0.5, WaveTables::zoneForNote (note), false, countParameter, 0.6, 0.0, 0.0, kRate, false);
        oscillators.push_back (std::move (osc));
        std::array<double, kLayers> base {};
        for (int l = 0; l < kLayers; ++l)
            base[(size_t) l] = WaveTables::kLength * WaveTables::noteFrequency (note) * (1.0 + 0.003 * l) / kRate;
        bases.push_back (base);
    }

    // A slow vibrato in the pitch, a row of pitch and of level modulation.
    std::vector<double> pitch (kBlock), pitchRow (kBlock / 8), levelRow (kBlock / 8);
    for (int j = 0; j < kBlock; ++j)
        pitch[(size_t) j] = 1.0 + 0.002 * std::sin (0.01 * j);
    for (int s = 0; s < kBlock / 8; ++s)
    {
        pitchRow[(size_t) s] = 1.0 + 0.001 * s;
        levelRow[(size_t) s] = 0.1 - 0.002 * s;
    }
    std::vector<double> left (kBlock), right (kBlock);

    std::int64_t copySamples = 0;
    for (auto _ : state)
    {
        cache.beginBlock();
        for (int v = 0; v < voices; ++v)
        {
            oscillators[(size_t) v]->process (kBlock, pitch.data(), bases[(size_t) v].data(), kLayers, pitchRow.data(),
                                              levelRow.data(), nullptr, 0.5, left.data(), right.data());
        }
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        copySamples += (std::int64_t) voices * kLayers * oscillators[0]->getCopies() * kBlock;
    }
    state.counters["per copy-sample"] = benchmark::Counter ((double) copySamples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (shapeStack)->ArgNames ({ "voices", "copies", "cached" })->ArgsProduct ({ { 48 }, { 1, 5, 10 }, { 0, 1 } });
} // namespace
