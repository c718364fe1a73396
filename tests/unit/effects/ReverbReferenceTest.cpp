// Both reverbs against references typed separately from the formulas and
// tables (unit/reference/ReverbReference.h): the same set-up and signal, in
// host-sized blocks, compared sample by sample on both channels.
#include "engine/effects/ReverbOne.h"
#include "engine/effects/ReverbTwo.h"

#include "unit/effects/EffectTestSupport.h"
#include "unit/reference/ReverbReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using namespace solvane;
using namespace solvane::effecttest;

// Outputs are single precision, computed in double on both sides: a sample
// may round one float step apart (6e-8 at full scale), and the long recursive
// lines carry such steps along. 1e-5 absolute covers that; a one-percent
// change of a delay, gain or coefficient changes the tail by far more.
constexpr double kTolerance = 1.0e-5;

double tailEnergy (const std::vector<float>& x, int from)
{
    double e = 0.0;
    for (std::size_t i = (std::size_t) from; i < x.size(); ++i)
        e += (double) x[i] * x[i];
    return e;
}

// A few bursts of noise and an impulse, then silence so the tail rings alone.
std::vector<float> burstSignal (int length, std::uint32_t seed)
{
    auto x = noise (length, 0.8f, seed);
    for (int i = 0; i < length; ++i)
        if (! (i < 2000 || (i > 9000 && i < 9500)))
            x[(size_t) i] = 0.0f;
    x[20000] = 1.0f;
    return x;
}

const int kBlockSizes[] = { 256, 31, 512, 64, 7, 300, 1024 };
} // namespace

TEST (ReverbReference, ReverbTwoFollowsItsFormulasSampleBySample)
{
    struct Case
    {
        double rate, mix, size, colour;
    };
    const Case cases[] = { { 44100.0, 0.5, 0.5, 0.5 }, { 48000.0, 1.0, 1.0, 0.0 }, { 96000.0, 0.3, 0.1, 1.0 }, { 32000.0, 0.7, 0.8, 0.3 } };
    for (const auto& c : cases)
    {
        auto reverb = std::make_unique<ReverbTwo>();
        reverb->setup (c.rate);
        reference::ReverbTwoReference ref;
        ref.setup (c.rate);
        const int length = 60000;
        const auto input = burstSignal (length, 17);
        auto actualL = input, actualR = std::vector<float> ((size_t) length, 0.25f), expectedL = input, expectedR = actualR;
        int start = 0, block = 0;
        while (start < length)
        {
            const int n = std::min (kBlockSizes[block++ % 7], length - start);
            reverb->process (actualL.data() + start, actualR.data() + start, n, c.mix, c.size, c.colour);
            ref.process (expectedL.data() + start, expectedR.data() + start, n, c.mix, c.size, c.colour);
            start += n;
        }
        const std::string what = "rate " + std::to_string (c.rate) + ", size " + std::to_string (c.size) + ", colour "
                                 + std::to_string (c.colour);
        EXPECT_TRUE (sameSamples (actualL, expectedL, kTolerance)) << what << " (left)";
        EXPECT_TRUE (sameSamples (actualR, expectedR, kTolerance)) << what << " (right)";
        EXPECT_GT (tailEnergy (actualL, 21000), 1.0e-4) << what << ": the tail must ring";
    }
}

TEST (ReverbReference, ReverbOneFollowsItsFormulasSampleBySample)
{
    struct Case
    {
        double rate, mix, size, colour;
    };
    // Rates up to 48 kHz: at higher rates the longest combs would pass the
    // 4096-sample cap of the written tables, which the engine's longer rings
    // no longer need (its own tests cover the scaled delays there).
    const Case cases[] = { { 44100.0, 0.5, 0.5, 0.5 }, { 48000.0, 1.0, 0.95, 0.1 }, { 44100.0, 0.3, 0.2, 0.9 }, { 32000.0, 0.7, 0.85, 0.3 }, { 44100.0, 0.6, 0.6, 0.495 } };
    for (const auto& c : cases)
    {
        auto reverb = std::make_unique<ReverbOne>();
        reverb->setup (c.size, c.colour, c.rate);
        reference::ReverbOneReference ref;
        ref.setup (c.size, c.colour, c.rate);
        const int length = 60000;
        const auto input = burstSignal (length, 23);
        auto actualL = input, actualR = std::vector<float> ((size_t) length, 0.25f), expectedL = input, expectedR = actualR;
        int start = 0, block = 0;
        while (start < length)
        {
            const int n = std::min (kBlockSizes[block++ % 7], length - start);
            reverb->process (actualL.data() + start, actualR.data() + start, n, c.mix);
            ref.process (expectedL.data() + start, expectedR.data() + start, n, c.mix);
            start += n;
        }
        const std::string what = "rate " + std::to_string (c.rate) + ", size " + std::to_string (c.size) + ", colour "
                                 + std::to_string (c.colour);
        EXPECT_TRUE (sameSamples (actualL, expectedL, kTolerance)) << what << " (left)";
        EXPECT_TRUE (sameSamples (actualR, expectedR, kTolerance)) << what << " (right)";
        EXPECT_GT (tailEnergy (actualL, 21000), 1.0e-4) << what << ": the tail must ring";
    }
}
