#pragma once
// Reference "OH SNAP!" capture, typed from the written steps: step
// s = a when a = 1 - capture size exceeds 0.5, else 0.25 + 0.5 a; resample the
// 4096 ring samples before the latest into 4096 cells (cell floor(x), x += s,
// later writes winning); three copies; smooth the first copy with
// y = (2y + x) / 3; normalise by the first copy's peak; then for each zone z
// (note (z x 128) / 12, period T = rate / f) a one-pole low-pass with
// c = 0.8 T / 4096 (clamped to [0, 1]) and a second one with
// 1 - exp(-2 pi T / 44100), both over all three copies, cumulative from zone
// to zone, the middle copy becoming the zone's table.
#include <algorithm>
#include <cmath>
#include <vector>

namespace solvane::reference
{
inline std::vector<std::vector<double>> captureReference (const std::vector<float>& ring, int w, double captureSize,
                                                          double rate)
{
    const int size = (int) ring.size();
    const double a = 1.0 - captureSize;
    const double s = a > 0.5 ? a : 0.25 + 0.5 * a;
    std::vector<double> cycle (4096, 0.0);
    int index = (w + size - 4096) % size;
    for (double x = 0.0; x < 4096.0; x += s)
    {
        cycle[(size_t) (int) std::floor (x)] = ring[(size_t) index];
        index = (index + 1) % size;
    }
    std::vector<double> work (12288);
    for (int c = 0; c < 3; ++c)
        std::copy (cycle.begin(), cycle.end(), work.begin() + 4096 * c);
    double y = work[0];
    for (int i = 0; i < 4096; ++i)
        work[(size_t) i] = y = (2.0 * y + work[(size_t) i]) / 3.0;
    double peak = 0.0;
    for (int i = 0; i < 4096; ++i)
        peak = std::max (peak, std::fabs (work[(size_t) i]));
    const double g = peak > 0.0 ? 1.0 / peak : 1.0;
    for (auto& v : work)
        v *= g;
    std::vector<std::vector<double>> tables;
    for (int z = 0; z < 12; ++z)
    {
        const int m = (z * 128) / 12;
        const double f = 8.175798915643709 * std::pow (1.0594630943592953, m);
        const double T = rate / f;
        const double c = std::clamp (0.8 * T / 4096.0, 0.0, 1.0);
        double lp = 0.0;
        for (auto& v : work)
            v = lp = (1.0 - c) * lp + c * v;
        const double c2 = 1.0 - std::exp (-2.0 * 3.14159265358979323846 * T / 44100.0);
        lp = 0.0;
        for (auto& v : work)
            v = lp = lp + (v - lp) * c2;
        tables.emplace_back (work.begin() + 4096, work.begin() + 8192);
    }
    return tables;
}
} // namespace solvane::reference
