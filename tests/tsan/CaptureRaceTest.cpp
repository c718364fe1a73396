// "oh snap" while audio runs: the audio thread keeps writing the output ring
// and reading the captured tables; the message thread captures from the ring
// and publishes new tables. Built with ThreadSanitizer, which fails the run on
// any data race.
#include "core/OscilloscopeFeed.h"
#include "engine/CapturedTableBank.h"
#include "engine/WaveformCapture.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

int main()
{
    using namespace solvane;
    auto feed = std::make_unique<OscilloscopeFeed>();
    feed->clear();
    auto bank = std::make_unique<CapturedTableBank>();
    std::atomic<bool> running { true };

    std::thread audio ([&] {
        constexpr int block = 256;
        double phase = 0.0, sink = 0.0;
        int w = 0;
        long blocks = 0;
        while (running || blocks < 50)
        {
            bank->acquireForBlock();
            for (int i = 0; i < block; ++i)
            {
                if (++w >= OscilloscopeFeed::kRingSize)
                    w = 0;
                feed->outputRing[w] = (float) std::sin (phase);
                phase += 0.05;
            }
            feed->writeIndex = w;
            // What oscillator 3 reads from the captured zone tables.
            for (int z = 0; z < CapturedTableBank::kZones; ++z)
                sink += bank->table (z)[(size_t) (blocks * 37 + z) % CapturedTableBank::kLength];
            ++blocks;
        }
        std::printf ("audio: %ld blocks, %s\n", blocks, std::isfinite (sink) ? "finite" : "NON-FINITE");
    });

    auto tables = std::make_unique<std::array<WaveTables::Table, WaveTables::kZones>>();
    for (int capture = 0; capture < 40; ++capture)
    {
        WaveformCapture::capture (feed->outputRing, OscilloscopeFeed::kRingSize, feed->writeIndex, 0.5, 44100.0, *tables);
        const double* pointers[WaveTables::kZones];
        for (int z = 0; z < WaveTables::kZones; ++z)
            pointers[z] = (*tables)[(size_t) z].data();
        bank->publish (pointers);
    }
    running = false;
    audio.join();
    return 0;
}
