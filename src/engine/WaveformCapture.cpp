/*
 * capture takes the newest cycle from the output ring, repeats it kCopies times, smooths and
 * normalises it, then filterZones fills all twelve tables; zonesFromCycle skips those steps and
 * uses a stored cycle as zone 0 unchanged. filterZones filters the same buffer zone after zone, so
 * each table carries the filtering of every zone below it.
 */
#include "engine/WaveformCapture.h"

#include <algorithm>
#include <cmath>

namespace solvane
{
namespace
{
constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kReferenceRate = 44100.0;
// First low-pass: its coefficient grows with the zone's period.
constexpr double kPeriodCoefficient = 0.8;
} // namespace

double WaveformCapture::stepFor (double captureSize) noexcept
{
    const double a = 1.0 - captureSize;
    // Capture size 0 gives 1, 0.6 gives 0.25 + 0.5 * 0.4 = 0.45, and 1 gives 0.25; both branches
    // give 0.5 at 0.5.
    return a > 0.5 ? a : 0.25 + 0.5 * a;
}

void WaveformCapture::resample (const Relaxed<float>* ring, int ringSize, int writeIndex, double step, double* cycle) noexcept
{
    if (! (step > 0.0))
        return;
    // Wrapped twice so a negative remainder becomes a ring index: writeIndex 100 in 8192 slots
    // starts at 4196.
    int r = ((writeIndex - kCycle) % ringSize + ringSize) % ringSize;
    for (double x = 0.0; x < kCycle; x += step)
    {
        cycle[(int) x] = (double) ring[r].get();
        if (++r >= ringSize)
            r = 0;
    }
}

void WaveformCapture::capture (const Relaxed<float>* ring, int ringSize, int writeIndex, double captureSize, double sampleRate,
                               std::array<WaveTables::Table, WaveTables::kZones>& out)
{
    const double s = stepFor (captureSize);

    std::vector<double> cycle ((size_t) kCycle, 0.0);
    resample (ring, ringSize, writeIndex, s, cycle.data());

    // 3. Three copies in a row, so the filters below settle before the middle one.
    std::vector<double> work ((size_t) (kCycle * kCopies));
    for (int c = 0; c < kCopies; ++c)
        std::copy (cycle.begin(), cycle.end(), work.begin() + c * kCycle);

    // 4. Smooth the first copy.
    double y = work[0];
    for (int i = 0; i < kCycle; ++i)
    {
        y = (2.0 * y + work[(size_t) i]) / 3.0;
        work[(size_t) i] = y;
    }

    // 5. Normalise by the first copy's peak.
    double peak = 0.0;
    for (int i = 0; i < kCycle; ++i)
        peak = std::max (peak, std::abs (work[(size_t) i]));
    // An all-zero cycle keeps gain 1 instead of dividing by zero.
    const double gain = peak > 0.0 ? 1.0 / peak : 1.0;
    for (auto& v : work)
        v *= gain;

    filterZones (work, 0, sampleRate, out);
}

void WaveformCapture::zonesFromCycle (const double* cycle, double sampleRate,
                                      std::array<WaveTables::Table, WaveTables::kZones>& out)
{
    std::copy (cycle, cycle + kCycle, out[0].begin());
    std::vector<double> work ((size_t) (kCycle * kCopies));
    for (int c = 0; c < kCopies; ++c)
        std::copy (cycle, cycle + kCycle, work.begin() + c * kCycle);
    filterZones (work, 1, sampleRate, out);
}

void WaveformCapture::filterZones (std::vector<double>& work, int firstZone, double sampleRate,
                                   std::array<WaveTables::Table, WaveTables::kZones>& out)
{
    for (int z = firstZone; z < WaveTables::kZones; ++z)
    {
        const double period = sampleRate / WaveTables::noteFrequency (WaveTables::zoneNote (z));
        // At 44100 Hz zone 0 gives c above 1, clamped to 1 (no filtering), zone 1 (about 14.6 Hz)
        // about 0.59, and zone 11 (7040 Hz, period 6.3) about 0.0012.
        const double c = std::clamp (kPeriodCoefficient * period / kCycle, 0.0, 1.0);
        double y = 0.0;
        for (auto& v : work)
        {
            y = (1.0 - c) * y + c * v;
            v = y;
        }
        const double c2 = 1.0 - std::exp (-kTwoPi * period / kReferenceRate);
        y = 0.0;
        for (auto& v : work)
        {
            y = y + (v - y) * c2;
            v = y;
        }
        // Both filters start from y = 0, so the first copy absorbs that rise and the middle copy
        // is the one taken.
        std::copy (work.begin() + kCycle, work.begin() + 2 * kCycle, out[(size_t) z].begin());
    }
}
} // namespace solvane
