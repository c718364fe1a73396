/*
 * Measures rendered test audio with DSP of its own: the windowed amplitude at one frequency, the
 * frequency of the strongest partial, peak level, finiteness, decibel and cent conversions, and a
 * plain sine generator. strongestPartial finds a coarse peak with fft on a mean-removed,
 * Hann-windowed, zero-padded copy. It then calls amplitudeAt repeatedly to home in between the
 * neighbouring bins. No state is kept between calls.
 */
#pragma once
// Features of rendered audio for the DSP tests: level of one frequency,
// pitch of the strongest partial, peaks. Independent of the code under test.
#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace solvane::testfeatures
{
constexpr double kPi = 3.14159265358979323846;

inline double hann (std::size_t n, std::size_t size)
{
    // Symmetric window: 0 at n = 0 and n = size - 1, 1 at the middle; size must be at least 2,
    // since size 1 gives 0 / 0.
    return 0.5 - 0.5 * std::cos (2.0 * kPi * (double) n / (double) (size - 1));
}

// |sum x[n] w[n] e^(-j 2 pi f n / fs)| scaled so that a sine of amplitude A reads A.
inline double amplitudeAt (const std::vector<double>& x, double hz, double fs)
{
    std::complex<double> acc { 0.0, 0.0 };
    double windowSum = 0.0;
    const double w = 2.0 * kPi * hz / fs;
    for (std::size_t n = 0; n < x.size(); ++n)
    {
        const double win = hann (n, x.size());
        windowSum += win;
        acc += x[n] * win * std::polar (1.0, -w * (double) n);
    }
    // A real sine splits its energy between +hz and -hz, so |acc| is about A / 2 times the window
    // sum; doubling and dividing by that sum returns A.
    return 2.0 * std::abs (acc) / windowSum;
}

// In-place radix-2 transform with no scaling; a.size() must be a power of two.
inline void fft (std::vector<std::complex<double>>& a)
{
    const std::size_t n = a.size();
    // Bit-reversal reordering: j tracks i with its bits reversed, advanced by a carry that runs
    // from the top bit down; i < j swaps each pair once.
    for (std::size_t i = 1, j = 0; i < n; ++i)
    {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1)
    {
        const auto step = std::polar (1.0, -2.0 * kPi / (double) len);
        for (std::size_t i = 0; i < n; i += len)
        {
            std::complex<double> w { 1.0, 0.0 };
            for (std::size_t k = 0; k < len / 2; ++k)
            {
                // Butterfly: u + v and u - v with the twiddle w, which advances by e^(-2 pi j /
                // len) for each k.
                const auto u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

// Frequency of the strongest partial above minHz: the peak of a zero-padded
// FFT, refined by a golden-section search on the windowed spectrum.
inline double strongestPartial (const std::vector<double>& x, double fs, double minHz = 20.0)
{
    std::size_t size = 1;
    // Smallest power of two not below four times the length, e.g. 1000 samples give 4096, so bins
    // are four times finer than the signal alone gives.
    while (size < 4 * x.size())
        size <<= 1;
    std::vector<std::complex<double>> spectrum (size);
    // Removing the mean keeps DC leakage from outweighing a low partial near minHz.
    double mean = 0.0;
    for (double v : x)
        mean += v;
    mean /= (double) x.size();
    for (std::size_t n = 0; n < x.size(); ++n)
        spectrum[n] = (x[n] - mean) * hann (n, x.size());
    fft (spectrum);

    const double binHz = fs / (double) size;
    // First bin at or above minHz, e.g. fs 48000 and size 4096 give binHz of about 11.72, so minHz
    // 20 starts at bin 2.
    std::size_t best = (std::size_t) std::ceil (minHz / binHz);
    for (std::size_t k = best; k < size / 2; ++k)
        if (std::abs (spectrum[k]) > std::abs (spectrum[best]))
            best = k;

    // Brackets one bin either side of the peak; the search assumes the amplitude has a single
    // maximum in there.
    double lo = ((double) best - 1.0) * binHz, hi = ((double) best + 1.0) * binHz;
    const double golden = 0.5 * (std::sqrt (5.0) - 1.0);
    // Each step keeps 0.618 of the interval, so 40 steps shrink the two-bin bracket by about 4e-9.
    for (int it = 0; it < 40; ++it)
    {
        const double a = hi - golden * (hi - lo), b = lo + golden * (hi - lo);
        if (amplitudeAt (x, a, fs) > amplitudeAt (x, b, fs))
            hi = b;
        else
            lo = a;
    }
    return 0.5 * (lo + hi);
}

inline double cents (double hz, double reference)
{
    // 1200 per octave, e.g. 880 against 440 gives 1200.
    return 1200.0 * std::log2 (hz / reference);
}

inline double peak (const std::vector<double>& x)
{
    double p = 0.0;
    for (double v : x)
        p = std::max (p, std::abs (v));
    return p;
}

inline bool allFinite (const std::vector<double>& x)
{
    return std::all_of (x.begin(), x.end(), [] (double v) { return std::isfinite (v); });
}

inline double decibels (double ratio)
{
    // Amplitude ratio, so 0.5 gives about -6.02 dB.
    return 20.0 * std::log10 (ratio);
}

inline std::vector<double> sine (double hz, double amplitude, double fs, std::size_t n)
{
    std::vector<double> x (n);
    // Phase is computed from the index each sample rather than accumulated, so it does not drift.
    for (std::size_t i = 0; i < n; ++i)
        x[i] = amplitude * std::sin (2.0 * kPi * hz * (double) i / fs);
    return x;
}
} // namespace solvane::testfeatures
