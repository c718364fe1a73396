// Host automation on one thread while the audio thread renders: every value
// that crosses must be a whole-word relaxed access. Built with ThreadSanitizer,
// which fails the run on any data race.
#include "core/ParameterIds.h"
#include "core/Solvane.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <thread>

int main()
{
    solvane::Solvane engine;
    engine.getTimeBase().setRate (48000.0);
    auto* params = engine.getParameters();
    auto& derived = engine.getDerivedSettings();
    for (auto* lfo : { &engine.getMasterLfo1(), &engine.getMasterLfo2() })
        lfo->prepare (256);

    std::atomic<bool> running { true };
    std::thread automation ([&] {
        std::mt19937 random (1234);
        std::uniform_int_distribution<int> index (0, solvane::kNumParameters - 1);
        std::uniform_real_distribution<float> value (-0.2f, 1.2f);
        const int hot[] = { 5, 6, 8, 9, 10, 12, 25, 36, 37, 38, 53, 54, 56, 58, 59, 63, 64, 70, 84 };
        for (int i = 0; i < 200000; ++i)
        {
            const int k = (i % 3 == 0) ? hot[(size_t) i % std::size (hot)] : index (random);
            engine.setParameter (k, value (random));
        }
        running = false;
    });

    // A host taking the state on its message thread while automation runs.
    std::atomic<long> states { 0 };
    std::thread saver ([&] {
        while (running)
        {
            void* chunk = nullptr;
            if (engine.getChunk (&chunk, false) > 0)
                states.fetch_add (1);
            delete[] static_cast<std::uint8_t*> (chunk);
        }
    });

    double sink = 0.0;
    long blocks = 0;
    while (running)
    {
        // What the block path does with the values every block.
        for (int i = 0; i < solvane::kNumParameters; ++i)
        {
            const double v = params[i];
            if (! (v >= 0.0))
                params[i] = 0.0;
            else if (v > 1.0)
                params[i] = 1.0;
        }
        engine.getMasterLfo1().renderBlock (256);
        engine.getMasterLfo2().renderBlock (256);
        sink += engine.getMasterLfo1().getBuffer()[255] + engine.getMasterLfo2().getBuffer()[0];
        sink += derived.ampAttackCoefficient + derived.filterReleaseCoefficient + derived.noteShift + derived.notesMode
                + derived.filterType + engine.octaveRatio;
        ++blocks;
    }
    automation.join();
    saver.join();
    std::printf ("%ld blocks rendered and %ld states taken while automating; %s\n", blocks, states.load(),
                 std::isfinite (sink) ? "finite" : "NON-FINITE");
    return std::isfinite (sink) && blocks > 0 && states.load() > 0 ? 0 : 1;
}
