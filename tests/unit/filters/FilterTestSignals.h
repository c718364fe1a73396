#pragma once
// Signals, control rows and comparisons shared by the filter tests.
#include "engine/filters/VoiceFilter.h"

#include "core/ParameterIds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace filtertest
{
using namespace solvane;

inline constexpr int kSlotsPerBlock = 64;
inline constexpr int kMaxBlock = kSlotsPerBlock * VoiceFilter::kControlInterval;
// Host blocks of odd lengths, so control periods and follower periods straddle blocks.
inline constexpr int kBlockLengths[] = { 512, 13, 1, 200, 8, 37, 511, 96, 3, 260 };

inline std::uint64_t bitsOf (double v)
{
    std::uint64_t b = 0;
    std::memcpy (&b, &v, sizeof b);
    return b;
}

// Sample by sample on the bit patterns: -0 against +0 counts as different. Any
// NaN matches any NaN: which operand's NaN a commutative operation passes on
// (hence its sign and payload) is the compiler's choice even in scalar code.
inline ::testing::AssertionResult sameBits (const std::vector<double>& actual, const std::vector<double>& expected)
{
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << actual.size() << " samples against " << expected.size();
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (bitsOf (actual[i]) != bitsOf (expected[i]) && ! (std::isnan (actual[i]) && std::isnan (expected[i])))
            return ::testing::AssertionFailure() << "sample " << i << ": " << actual[i] << " against " << expected[i];
    return ::testing::AssertionSuccess();
}

enum class Signal
{
    noise,    // moderate noise, the filters' ordinary range
    loud,     // noise up to +-6 with bursts: every drive and state clamp engages
    zeros,    // runs of +0 and -0 between pulses: the signs of zeros must survive the clamps
    nonFinite // loud noise that ends in an infinity and a NaN
};

inline const char* signalName (Signal s)
{
    switch (s)
    {
        case Signal::noise: return "noise";
        case Signal::loud: return "loud";
        case Signal::zeros: return "zeros";
        case Signal::nonFinite: return "non-finite";
    }
    return "?";
}

inline std::vector<double> makeSignal (Signal s, int length, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> u (-1.0, 1.0);
    std::vector<double> x ((std::size_t) length);
    for (int i = 0; i < length; ++i)
    {
        double v = 0.0;
        switch (s)
        {
            case Signal::noise: v = 0.4 * u (rng); break;
            case Signal::loud: v = ((i / 300) % 3 == 0 ? 6.0 : 1.5) * u (rng); break;
            case Signal::zeros: v = i % 97 == 0 ? 0.8 * u (rng) : ((i / 5) % 2 == 0 ? -0.0 : 0.0); break;
            case Signal::nonFinite: v = 3.0 * u (rng); break;
        }
        x[(std::size_t) i] = v;
    }
    if (s == Signal::nonFinite)
    {
        x[(std::size_t) length - 40] = std::numeric_limits<double>::infinity();
        x[(std::size_t) length - 20] = std::numeric_limits<double>::quiet_NaN();
    }
    return x;
}

// Cutoff control slots over the whole signal: a sweep from closed to open and
// back, with exact 0 and 1 held for a while and random jumps in between.
inline std::vector<double> makeCutoff (int slots, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> u (0.0, 1.0);
    std::vector<double> c ((std::size_t) slots);
    for (int k = 0; k < slots; ++k)
    {
        const double sweep = 0.5 - 0.5 * std::cos (2.0 * 3.141592653589793 * k / 150.0);
        double v = sweep * sweep;
        if (k % 150 < 12)
            v = 0.0;
        else if (k % 150 >= 70 && k % 150 < 82)
            v = 1.0;
        else if (u (rng) < 0.1)
            v = u (rng);
        c[(std::size_t) k] = v;
    }
    return c;
}

// A resonance modulation row: mostly around 1, sometimes far above (a summed row), sometimes 0.
inline std::vector<double> makeResonanceRow (int slots, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> u (0.0, 1.0);
    std::vector<double> r ((std::size_t) slots);
    for (auto& v : r)
    {
        const double pick = u (rng);
        v = pick < 0.1 ? 0.0 : (pick < 0.25 ? 4.0 * u (rng) : 0.5 + u (rng));
    }
    return r;
}

struct Parameters
{
    std::unique_ptr<ParameterValue[]> values { new ParameterValue[kNumParameters] };

    Parameters (double resonance, double drive)
    {
        values[param::resonance] = resonance;
        values[param::overdrive] = drive;
    }
};

// Runs the signal through in host blocks, the way a voice calls its filters.
template <class Block>
void runBlocks (int length, Block block)
{
    int start = 0;
    for (int b = 0; start < length; ++b)
    {
        const int n = std::min (kBlockLengths[b % (int) std::size (kBlockLengths)], length - start);
        block (start, n);
        start += n;
    }
}

} // namespace filtertest
