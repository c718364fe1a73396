#pragma once
#include <cmath>

namespace solvane
{
// Keeps a table phase in [0, 4096). The common case is one subtraction; the
// slow path covers increments of a cycle or more and negative pitch factors
// (both reachable with strong pitch modulation), which would otherwise read
// outside the table. A phase that is not a number stays one, for the caller
// to detect.
inline double wrapPhase (double p) noexcept
{
    constexpr double kCycle = 4096.0;
    if (p >= kCycle)
        p -= kCycle;
    if (p >= 0.0 && p < kCycle)
        return p;
    if (std::isnan (p))
        return p;
    if (std::isinf (p))
        return 0.0;
    p = std::fmod (p, kCycle);
    if (p < 0.0)
        p += kCycle;
    return p < kCycle ? p : 0.0;
}
} // namespace solvane
