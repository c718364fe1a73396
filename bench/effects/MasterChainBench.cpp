// CPU seconds per second of stereo audio for the master chain and its stages.
#include "core/ParameterIds.h"
#include "core/ParameterTable.h"
#include "core/TimeBase.h"
#include "engine/effects/MasterChain.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
using namespace solvane;

// Samples per process call; it sizes all four buffers and turns the iteration count into audio
// time in run.
constexpr int kBlock = 512;

// Bit flags that can be ORed together: kEverything is 1+2+4+8+16 = 31, so it switches all five
// stages on, while BM_Stage passes a single bit.
enum Stages
{
    kChorus = 1,
    kWarmEq = 2,
    kSaturator = 4,
    kEcho = 8,
    kReverb = 16,
    kEverything = 31
};

struct Bench
{
    std::vector<ParameterValue> parameters;
    DerivedSettings derived;
    TimeBase timeBase;
    std::unique_ptr<MasterChain> chain;
    std::vector<float> left, right, sourceLeft, sourceRight;

    // Every parameter starts at its live default before the chosen stages override a few. The
    // chain and the derived settings get parameters.data(), so the vector is sized once in the
    // initialiser list and never resized afterwards.
    Bench (double rate, int stages, int reverbType, int saturatorType)
        : parameters ((size_t) kNumParameters), left (kBlock), right (kBlock), sourceLeft (kBlock), sourceRight (kBlock)
    {
        for (int i = 0; i < kNumParameters; ++i)
            parameters[(size_t) i] = ParameterTable::liveDefault (i);
        timeBase.setRate (rate);
        derived.parameters = parameters.data();
        chain = std::make_unique<MasterChain> (parameters.data(), &derived, &timeBase);
        chain->prepare (rate, kBlock);

        auto set = [this] (int i, double v) { parameters[(size_t) i] = v; };
        if (stages & kChorus)
            for (const int i : { param::chorusMix, param::chorusMod, param::chorusRate, param::chorusTime })
                set (i, 0.6);
        if (stages & kWarmEq)
        {
            set (param::eqLow, 0.8);
            set (param::eqMid, 0.4);
            set (param::eqHigh, 0.7);
        }
        if (stages & kSaturator)
        {
            set (param::saturation, 0.6);
            // Choice parameters step by 0.01 per choice, so saturator type n is written as 0.01 *
            // n.
            set (param::saturationType, 0.01 * saturatorType);
        }
        if (stages & kEcho)
        {
            set (param::echoMix, 0.4);
            set (param::echoFeedback, 0.6);
        }
        if (stages & kReverb)
        {
            set (param::reverbMix, 0.4);
            set (param::reverbSize, 0.7);
            set (param::reverbColour, 0.7);
        }
        // Written whatever the stage bits are: type 1 becomes 0.01, and any other value becomes
        // 0.0.
        set (param::reverbType, reverbType == 1 ? 0.01 : 0.0);
        // These three calls come after every parameter write, so they act on the final settings
        // rather than on the defaults.
        chain->configureEcho (2.0);
        chain->recomputeReverbType();
        chain->initialiseSelectedReverb();

        // The fixed seed gives the same noise block in every run and benchmark, uniform in [-0.5,
        // 0.5).
        std::mt19937 random (7);
        std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
        for (int i = 0; i < kBlock; ++i)
        {
            sourceLeft[(size_t) i] = uniform (random);
            sourceRight[(size_t) i] = uniform (random);
        }
    }

    // silent: the chain is fed zeros from its start (an instance with its
    // effects on, waiting for its first note).
    void run (benchmark::State& state, double rate, bool silent = false)
    {
        if (silent)
        {
            std::fill (sourceLeft.begin(), sourceLeft.end(), 0.0f);
            std::fill (sourceRight.begin(), sourceRight.end(), 0.0f);
        }
        for (auto _ : state)
        {
            // fresh input each block, so denormals or silence never flatter the figure
            std::copy (sourceLeft.begin(), sourceLeft.end(), left.begin());
            std::copy (sourceRight.begin(), sourceRight.end(), right.begin());
            // The chain works in place, which is why each pass first copies the source back into
            // left and right.
            chain->process (left.data(), right.data(), kBlock, true);
            benchmark::DoNotOptimize (left.data());
            benchmark::DoNotOptimize (right.data());
        }
        // For example, 1000 iterations at 44100 Hz give 1000 * 512 / 44100 ≈ 11.6 s. kIsRate
        // divides that by the measured time and kInvert turns it over, so the counter reads
        // measured seconds per audio second.
        const double audioSeconds = (double) state.iterations() * kBlock / rate;
        state.counters["cpu_s_per_audio_s"] =
            benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        // Items here are samples per channel, so the reported items per second is the sample
        // throughput.
        state.SetItemsProcessed (state.iterations() * kBlock);
    }
};

// Arguments: sample rate, reverb type (0: ReverbOne, 1: ReverbTwo).
void BM_WholeChain (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    // The saturator type stays fixed here; only the rate and the reverb type vary.
    Bench bench (rate, kEverything, (int) state.range (1), Saturator::kTube2);
    bench.run (state, rate);
}
// Both reverb types at both rates: four cases.
BENCHMARK (BM_WholeChain)->ArgNames ({ "rate", "reverbTwo" })->Args ({ 44100, 0 })->Args ({ 44100, 1 })->Args ({ 96000, 0 })->Args ({ 96000, 1 });

// The whole chain on, fed silence from its start, at 44.1 kHz (reverb type).
void BM_WholeChainSilent (benchmark::State& state)
{
    Bench bench (44100.0, kEverything, (int) state.range (0), Saturator::kTube2);
    bench.run (state, 44100.0, true);
}
BENCHMARK (BM_WholeChainSilent)->ArgNames ({ "reverbTwo" })->Arg (0)->Arg (1);

// One stage at a time at 44.1 kHz (stage bit, saturator type).
void BM_Stage (benchmark::State& state)
{
    const int stage = (int) state.range (0);
    // The second argument doubles as the reverb type only for the reverb stage. It is always
    // passed as the saturator type, but it takes effect only when the saturator bit is set,
    // because the constructor writes saturationType under that bit alone.
    Bench bench (44100.0, stage, stage == kReverb ? (int) state.range (1) : 0, (int) state.range (1));
    bench.run (state, 44100.0);
}
BENCHMARK (BM_Stage)
    ->ArgNames ({ "stage", "variant" })
    ->Args ({ kChorus, 0 })
    ->Args ({ kWarmEq, 0 })
    ->Args ({ kSaturator, Saturator::kClassic1 })
    ->Args ({ kSaturator, Saturator::kTube2 })
    ->Args ({ kSaturator, Saturator::kCompressor })
    ->Args ({ kSaturator, Saturator::kVaruzTube })
    ->Args ({ kEcho, 0 })
    ->Args ({ kReverb, 0 })
    ->Args ({ kReverb, 1 });
} // namespace

// The benchmark library's own main runs every benchmark registered above.
BENCHMARK_MAIN();
