#include "EngineTestSupport.h"
#include "engine/CapturedTableBank.h"
#include "engine/WaveformCapture.h"
#include "unit/reference/CaptureReference.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <memory>
#include <thread>

using solvane::CapturedTableBank;
using solvane::Relaxed;
using solvane::WaveformCapture;
using solvane::WaveTables;

namespace
{
constexpr int kRing = 176400;
using Tables = std::array<WaveTables::Table, WaveTables::kZones>;
} // namespace

TEST (WaveformCapture, CaptureSizeSetsTheStep)
{
    struct Case
    {
        double size, step;
    };
    const Case cases[] = { { 0.0, 1.0 }, { 0.25, 0.75 }, { 0.5, 0.5 }, { 0.75, 0.375 }, { 1.0, 0.25 } };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (WaveformCapture::stepFor (c.size), c.step) << c.size;
}

TEST (WaveformCapture, ResampleTakesTheSamplesBeforeTheLatest)
{
    // A ring holding its own index (mod 10000, to stay exact in floats).
    std::vector<Relaxed<float>> ring (kRing);
    for (int i = 0; i < kRing; ++i)
        ring[(size_t) i] = (float) (i % 10000);
    struct Case
    {
        int writeIndex;
        double step;
        int cell;
        int ringIndex;
    };
    const Case cases[] = {
        { 50000, 1.0, 0, 50000 - 4096 }, { 50000, 1.0, 4095, 49999 }, { 50000, 0.25, 0, 50000 - 4096 + 3 }, { 50000, 0.25, 10, 50000 - 4096 + 43 }, { 50000, 0.25, 4095, 50000 - 4096 + 16383 }, { 100, 1.0, 0, kRing - 3996 }, { 100, 1.0, 4000, 4 }, // wraps around the ring's end
    };
    for (const auto& c : cases)
    {
        std::vector<double> cycle (4096, -1.0);
        WaveformCapture::resample (ring.data(), kRing, c.writeIndex, c.step, cycle.data());
        EXPECT_EQ (cycle[(size_t) c.cell], (double) ((c.ringIndex % kRing) % 10000)) << c.writeIndex << " " << c.step << " " << c.cell;
    }
}

TEST (WaveformCapture, SilenceCapturesZeros)
{
    std::vector<Relaxed<float>> ring (kRing, Relaxed<float> (0.0f));
    auto tables = std::make_unique<Tables>();
    WaveformCapture::capture (ring.data(), kRing, 1234, 0.5, 44100.0, *tables);
    for (const auto& t : *tables)
        for (double v : t)
            ASSERT_EQ (v, 0.0);
}

TEST (WaveformCapture, SineIsNormalisedAndHigherZonesAreSmoother)
{
    // One 4096-sample square period: zone 0 keeps its edges, higher zones round them off.
    std::vector<Relaxed<float>> ring (kRing);
    const int w = 90000;
    for (int i = 0; i < kRing; ++i)
    {
        const int k = ((i - (w - 4095)) % 4096 + 4096) % 4096;
        ring[(size_t) i] = k < 2048 ? 0.3f : -0.3f;
    }
    auto tables = std::make_unique<Tables>();
    WaveformCapture::capture (ring.data(), kRing, w, 0.0, 44100.0, *tables);

    auto roughness = [] (const WaveTables::Table& t) {
        double s = 0.0;
        for (int k = 1; k < 4096; ++k)
            s += (t[(size_t) k] - t[(size_t) k - 1]) * (t[(size_t) k] - t[(size_t) k - 1]);
        return s;
    };
    double peak0 = 0.0;
    for (double v : (*tables)[0])
        peak0 = std::max (peak0, std::abs (v));
    EXPECT_NEAR (peak0, 1.0, 0.02); // normalised from 0.3
    for (int z = 1; z < 12; ++z)
        EXPECT_LT (roughness ((*tables)[(size_t) z]), roughness ((*tables)[(size_t) z - 1])) << z;
    for (const auto& t : *tables)
        for (double v : t)
            ASSERT_LE (std::abs (v), 1.0 + 1e-12);
}

TEST (CapturedTableBank, ReadersNeverSeeAHalfWrittenSet)
{
    // The writer publishes sets whose every value is the capture's number; the
    // audio thread checks each set it takes is whole.
    auto bank = std::make_unique<CapturedTableBank>();
    std::atomic<bool> done { false };
    std::atomic<int> torn { 0 }, seen { 0 };

    std::thread audio ([&] {
        while (! done.load())
        {
            bank->acquireForBlock();
            const double first = bank->table (0)[0];
            for (int z = 0; z < 12; ++z)
                for (int k = 0; k < 4096; k += 97)
                    if (bank->table (z)[k] != first)
                        torn.fetch_add (1);
            if (first > 0.0)
                seen.fetch_add (1);
        }
    });

    auto source = std::make_unique<Tables>();
    for (int capture = 1; capture <= 300; ++capture)
    {
        for (auto& t : *source)
            t.fill ((double) capture);
        const double* pointers[12];
        for (int z = 0; z < 12; ++z)
            pointers[z] = (*source)[(size_t) z].data();
        bank->publish (pointers);
    }
    // Let the audio thread take the last one.
    for (int i = 0; i < 1000 && bank->table (0)[0] != 300.0; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    done = true;
    audio.join();
    EXPECT_EQ (torn.load(), 0);
    EXPECT_GT (seen.load(), 0);
    bank->acquireForBlock();
    EXPECT_EQ (bank->table (11)[4095], 300.0);
}

TEST (CapturedTableBank, ProcessorCaptureReachesOscillator3)
{
    // Play a note, capture the output, then switch oscillator 3 to the
    // captured wave: it sounds (the tables are no longer the plain sine).
    enginetest::HeadlessSynth synth;
    synth.plainOscillator1 (1.0);
    synth.render (44100, { { 0, enginetest::noteOn (57) } });
    auto& proc = synth.proc();
    const auto& before = proc.getCapturedTableBank().activeSet();
    const double sineAt100 = WaveTables::shared().sine[100];
    EXPECT_DOUBLE_EQ (before[0][100], sineAt100);

    proc.captureWaveform();
    synth.render (512);
    const auto& after = proc.getCapturedTableBank().activeSet();
    EXPECT_NE (after[0][100], sineAt100);
    // Zone 0 went into the program, too.
    EXPECT_FLOAT_EQ (proc.getCurrentProgramRecord().waveform[100], (float) after[0][100]);
    EXPECT_EQ (proc.getEngine()->getCapturedTable (0)[100], after[0][100]);
}

// The whole capture against a reference typed from its steps, for a ring of
// mixed tones and noise, capture sizes on both sides of the step's bend and
// several rates: every cell of every zone.
TEST (WaveformCapture, EveryZoneFollowsTheWrittenStepsCellByCell)
{
    constexpr int kRing = 176400;
    std::mt19937 rng (8);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    std::vector<float> values ((size_t) kRing);
    for (int i = 0; i < kRing; ++i)
        values[(size_t) i] = 0.6f * (float) std::sin (0.021 * i) + 0.3f * (float) std::sin (0.17 * i) + 0.1f * u (rng);
    std::vector<solvane::Relaxed<float>> ring ((size_t) kRing);
    for (int i = 0; i < kRing; ++i)
        ring[(size_t) i] = values[(size_t) i];
    struct Case
    {
        int w;
        double size, rate;
    };
    const Case cases[] = { { 175000, 0.0, 44100.0 }, { 100, 0.3, 48000.0 }, { 90000, 0.8, 96000.0 }, { 4095, 1.0, 44100.0 } };
    for (const auto& c : cases)
    {
        std::array<solvane::WaveTables::Table, solvane::WaveTables::kZones> out {};
        solvane::WaveformCapture::capture (ring.data(), kRing, c.w, c.size, c.rate, out);
        const auto expected = solvane::reference::captureReference (values, c.w, c.size, c.rate);
        for (int z = 0; z < 12; ++z)
            for (int k = 0; k < 4096; ++k)
                // The same operations in the same order in double precision.
                ASSERT_NEAR (out[(size_t) z][(size_t) k], expected[(size_t) z][(size_t) k], 1e-12)
                    << "w " << c.w << " size " << c.size << " zone " << z << " cell " << k;
    }
}
