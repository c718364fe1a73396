#pragma once
#include "core/ParameterIds.h"
#include "core/ParameterTable.h"
#include "core/Relaxed.h"
#include "core/TimeBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace solvane::effecttest
{
// The rate a stage tested on its own runs at, as an instance would hand it over.
struct RateFor : TimeBase
{
    explicit RateFor (double rate) { setRate (rate); }
};

// A live parameter array holding the documented defaults.
inline std::vector<ParameterValue> defaultParameters()
{
    std::vector<ParameterValue> p ((size_t) kNumParameters);
    for (int i = 0; i < kNumParameters; ++i)
        p[(size_t) i] = ParameterTable::liveDefault (i);
    return p;
}

inline std::vector<float> impulse (int length, float height = 1.0f, int at = 0)
{
    std::vector<float> x ((size_t) length, 0.0f);
    x[(size_t) at] = height;
    return x;
}

inline std::vector<float> noise (int length, float amplitude, std::uint32_t seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-amplitude, amplitude);
    std::vector<float> x ((size_t) length);
    for (auto& v : x)
        v = uniform (random);
    return x;
}

inline std::vector<float> sine (int length, double cyclesPerSample, float amplitude)
{
    std::vector<float> x ((size_t) length);
    for (int i = 0; i < length; ++i)
        x[(size_t) i] = (float) (amplitude * std::sin (2.0 * 3.14159265358979323846 * cyclesPerSample * i));
    return x;
}

// Sum of squares over [from, to).
inline double energy (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to && i < x.size(); ++i)
        sum += (double) x[i] * x[i];
    return sum;
}

inline double rms (const std::vector<float>& x, size_t from, size_t to)
{
    return to > from ? std::sqrt (energy (x, from, to) / (double) (to - from)) : 0.0;
}

inline float peak (const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    float p = 0.0f;
    for (size_t i = from; i < to && i < x.size(); ++i)
        p = std::max (p, std::fabs (x[i]));
    return p;
}

inline size_t indexOfPeak (const std::vector<float>& x, size_t from, size_t to)
{
    size_t best = from;
    for (size_t i = from; i < to && i < x.size(); ++i)
        if (std::fabs (x[i]) > std::fabs (x[best]))
            best = i;
    return best;
}

inline bool allFinite (const std::vector<float>& x)
{
    for (const float v : x)
        if (! std::isfinite (v))
            return false;
    return true;
}

// Runs process(block, blockLength) over a whole signal in consecutive blocks.
template <typename Process>
void inBlocks (std::vector<float>& x, int blockLength, Process&& process)
{
    for (size_t done = 0; done < x.size(); done += (size_t) blockLength)
        process (x.data() + done, (int) std::min ((size_t) blockLength, x.size() - done));
}

template <typename Process>
void inBlocks (std::vector<float>& left, std::vector<float>& right, int blockLength, Process&& process)
{
    for (size_t done = 0; done < left.size(); done += (size_t) blockLength)
        process (left.data() + done, right.data() + done, (int) std::min ((size_t) blockLength, left.size() - done));
}
// Sample by sample within a tolerance relative to full scale (or to the
// sample, when it is louder); the caller states why its tolerance is enough.
inline ::testing::AssertionResult sameSamples (const std::vector<float>& actual, const std::vector<float>& expected,
                                               double tolerance)
{
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << actual.size() << " samples vs " << expected.size() << " from the reference";
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (! (std::fabs ((double) actual[i] - (double) expected[i]) <= tolerance * std::max (1.0, std::fabs ((double) expected[i]))))
            return ::testing::AssertionFailure() << "sample " << i << ": " << actual[i] << " vs reference " << expected[i];
    return ::testing::AssertionSuccess();
}

// Summed absolute difference: how far a block moved a signal.
inline double differenceFrom (const std::vector<float>& a, const std::vector<float>& b)
{
    double d = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        d += std::fabs ((double) a[i] - (double) b[i]);
    return d;
}
} // namespace solvane::effecttest
