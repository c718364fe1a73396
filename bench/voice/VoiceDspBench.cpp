// Cost per sample of the voice DSP blocks this folder measures. Each benchmark
// processes host-sized blocks and reports the time per sample ("per sample") and a
// real-time factor at 44.1 kHz for one channel ("x realtime").
#include "core/ParameterIds.h"
#include "engine/filters/Decimator.h"
#include "engine/filters/VoiceFilter.h"
#include "engine/spline/SplineOscillator.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
using namespace solvane;

constexpr int kBlock = 256;
constexpr double kRate = 44100.0;

void reportPerSample (benchmark::State& state, std::int64_t samples)
{
    state.SetItemsProcessed (samples);
    // shown as a time: the cost of one sample
    state.counters["per sample"] = benchmark::Counter ((double) samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x realtime"] = benchmark::Counter ((double) samples / kRate, benchmark::Counter::kIsRate);
}

// Host-sized blocks of a spline oscillator at a note's increment.
void playSpline (benchmark::State& state, SplineOscillator& osc, int note, const SplineOscillator::BlockInputs& inputs)
{
    const double increment = 4096.0 * 8.175798915643709 * std::pow (1.0594630943592953, note) / kRate;
    std::vector<double> out (kBlock, 0.0);
    std::int64_t samples = 0;
    for (auto _ : state)
    {
        osc.process (kBlock, out.data(), increment, 1.0, inputs);
        benchmark::DoNotOptimize (out.data());
        samples += kBlock;
    }
    state.counters["b"] = osc.getOversampling();
    reportPerSample (state, samples);
}

std::vector<double> noiseBlock (unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> u (-0.5, 0.5);
    std::vector<double> x (kBlock);
    for (auto& v : x)
        v = u (rng);
    return x;
}

// Arguments: filter type, overdrive on (1) or off (0).
void filterType (benchmark::State& state)
{
    const int type = (int) state.range (0);
    auto parameters = std::unique_ptr<ParameterValue[]> (new ParameterValue[kNumParameters]);
    parameters[param::resonance] = 0.7;
    parameters[param::overdrive] = state.range (1) != 0 ? 0.5 : 0.0;
    VoiceFilter filter;
    filter.prepare (parameters.get());

    const auto source = noiseBlock (1);
    std::vector<double> x (kBlock), slots (kBlock / 8);
    for (std::size_t i = 0; i < slots.size(); ++i)
        slots[i] = 0.2 + 0.3 * std::sin (0.1 * (double) i); // a sweeping cutoff: coefficients change every slot
    std::int64_t samples = 0;
    for (auto _ : state)
    {
        x = source;
        filter.process (type, x.data(), kBlock, slots.data(), nullptr);
        benchmark::DoNotOptimize (x.data());
        samples += kBlock;
    }
    reportPerSample (state, samples);
}
BENCHMARK (filterType)
    ->ArgNames ({ "type", "drive" })
    ->ArgsProduct ({ { 0, 1, 2, 3, 4, 5 }, { 0, 1 } });

// One stereo voice's two channels, as a voice with unison layers filters them.
// Arguments: filter type, overdrive on (1) or off (0), path: two single-channel
// calls (0) or one paired call (1). "per sample" is per stereo sample (both channels).
void filterStereoVoice (benchmark::State& state)
{
    const int type = (int) state.range (0);
    const bool paired = state.range (2) != 0;
    auto parameters = std::unique_ptr<ParameterValue[]> (new ParameterValue[kNumParameters]);
    parameters[param::resonance] = 0.7;
    parameters[param::overdrive] = state.range (1) != 0 ? 0.5 : 0.0;
    VoiceFilter left, right;
    left.prepare (parameters.get());
    right.prepare (parameters.get());

    const auto sourceLeft = noiseBlock (1), sourceRight = noiseBlock (3);
    std::vector<double> l (kBlock), r (kBlock), slots (kBlock / 8);
    for (std::size_t i = 0; i < slots.size(); ++i)
        slots[i] = 0.2 + 0.3 * std::sin (0.1 * (double) i);
    std::int64_t samples = 0;
    for (auto _ : state)
    {
        l = sourceLeft;
        r = sourceRight;
        if (paired)
        {
            VoiceFilter::processPair (left, right, type, l.data(), r.data(), kBlock, slots.data(), nullptr);
        }
        else
        {
            left.process (type, l.data(), kBlock, slots.data(), nullptr);
            right.process (type, r.data(), kBlock, slots.data(), nullptr);
        }
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
        samples += kBlock;
    }
    reportPerSample (state, samples);
}
BENCHMARK (filterStereoVoice)
    ->ArgNames ({ "type", "drive", "paired" })
    ->ArgsProduct ({ { 0, 1, 2, 3, 4, 5 }, { 0, 1 }, { 0, 1 } });

void decimatorMode (benchmark::State& state)
{
    auto parameters = std::unique_ptr<ParameterValue[]> (new ParameterValue[kNumParameters]);
    parameters[param::decimate] = 0.3;
    parameters[param::filterEffect] = (double) state.range (0) / 100.0;
    Decimator decimator;
    decimator.prepare (parameters.get());
    const auto source = noiseBlock (2);
    std::vector<double> x (kBlock), slots (kBlock / 8, 0.6);
    std::int64_t samples = 0;
    for (auto _ : state)
    {
        x = source;
        decimator.process (x.data(), kBlock, slots.data(), nullptr);
        benchmark::DoNotOptimize (x.data());
        samples += kBlock;
    }
    reportPerSample (state, samples);
}
BENCHMARK (decimatorMode)->ArgName ("mode")->DenseRange (0, 3);

// Arguments: note index, exact path (1) or plain path (0), point modulation on (1) or off (0).
void splineOscillator (benchmark::State& state)
{
    const int note = (int) state.range (0);
    const bool exact = state.range (1) != 0;
    const bool modulated = state.range (2) != 0;

    std::array<SplinePoint, kNumSplinePoints> points {};
    Relaxed<std::int32_t> routingWord { 1 | (modulated ? kRoutingModulatedBit : 0) };
    auto parameters = std::unique_ptr<ParameterValue[]> (new ParameterValue[kNumParameters]);
    parameters[param::osc4Level] = 0.5;
    parameters[param::osc4NoteShift] = 0.5;
    parameters[param::osc4FineTune] = 0.5;
    std::vector<double> captured (4096, 0.0);

    // a five-point spline with every segment kind
    const double xs[] = { 0.0, 0.2, 0.45, 0.7, 1.0 };
    const double ys[] = { 0.5, 0.9, 0.1, 0.8, 0.5 };
    const int kinds[] = { SplinePoint::kKindStop, SplinePoint::kKindQuadratic, SplinePoint::kKindCubic,
                          SplinePoint::kKindLinear, SplinePoint::kKindCubic };
    for (int k = 0; k < 5; ++k)
    {
        auto& p = points[(std::size_t) k];
        p.x = xs[k];
        p.y = ys[k];
        p.kind = kinds[k];
        if (k > 0)
        {
            p.c1x = xs[k - 1] + 0.3 * (xs[k] - xs[k - 1]);
            p.c2x = p.c1x + 0.4 * (xs[k] - xs[k - 1]);
            p.c1y = 1.0 - ys[k];
            p.c2y = ys[k - 1];
        }
        if (modulated && k > 0)
            p.group[0] = { 2, 0.2, 0.01, 0, 0 };
    }

    SplineOscillator osc;
    osc.prepare ({ points.data(), &routingWord, parameters.get(), captured.data() });
    osc.reset();
    osc.refreshPitchFactor();
    osc.setBend (exact ? 1.01 : 1.0, 0.0);
    osc.setOversamplingFromNote (note, false);

    playSpline (state, osc, note, {});
}
BENCHMARK (splineOscillator)
    ->ArgNames ({ "note", "exact", "modulated" })
    ->ArgsProduct ({ { 33, 69, 100, 115 }, { 0, 1 }, { 0, 1 } });

// The engine's heaviest use of oscillator 4: a two-point line (a rising saw)
// without point modulation, read by the exact path (the pitch rows move) or
// the plain path, at a low and a high note.
// Arguments: note index, exact path (1) or plain path (0).
void splineLine (benchmark::State& state)
{
    const int note = (int) state.range (0);
    const bool exact = state.range (1) != 0;

    std::array<SplinePoint, kNumSplinePoints> points {};
    points[0] = SplinePoint {};
    points[0].kind = SplinePoint::kKindLinear;
    points[1].x = 1.0;
    points[1].y = 1.0;
    points[1].kind = SplinePoint::kKindLinear;
    Relaxed<std::int32_t> routingWord { 1 };
    auto parameters = std::unique_ptr<ParameterValue[]> (new ParameterValue[kNumParameters]);
    parameters[param::osc4Level] = 0.5;
    parameters[param::osc4NoteShift] = 0.5;
    parameters[param::osc4FineTune] = 0.5;

    SplineOscillator osc;
    osc.prepare ({ points.data(), &routingWord, parameters.get(), nullptr });
    osc.reset();
    osc.refreshPitchFactor();
    osc.setOversamplingFromNote (note, exact);

    // a pitch row a little above 1 that moves every slot, as a modulated pitch does
    std::vector<double> pitchRow (kBlock / 8);
    for (std::size_t i = 0; i < pitchRow.size(); ++i)
        pitchRow[i] = 1.0 + 0.01 * std::sin (0.3 * (double) i);
    SplineOscillator::BlockInputs inputs;
    if (exact)
        inputs.pitch = pitchRow.data();
    playSpline (state, osc, note, inputs);
}
BENCHMARK (splineLine)->ArgNames ({ "note", "exact" })->ArgsProduct ({ { 36, 60, 83 }, { 0, 1 } });
} // namespace

BENCHMARK_MAIN();
