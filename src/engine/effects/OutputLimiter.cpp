#include "engine/effects/OutputLimiter.h"

#include <cmath>

namespace solvane
{
int OutputLimiter::process (float* samples, int n) noexcept
{
    int clips = 0;
    float g = gain;
    for (int i = 0; i < n; ++i)
    {
        float s = samples[i];
        if (! std::isfinite (s))
            s = 0.0f; // a broken sample must not poison the gain for ever
        const float magnitude = std::fabs (s);
        if (magnitude >= 1.0f)
        {
            ++clips;
            g = std::fmin (g, 1.0f / magnitude);
        }
        g = std::fmin (g, 1.0f);
        samples[i] = s * g;
        g = kRecovery * g + kRecoveryStep;
    }
    gain = g;
    return clips;
}

void MasterGain::gains (double volume, double pan, float& left, float& right) noexcept
{
    const double v2 = volume * volume;
    left = (float) (2.0 * (double) std::sqrt ((float) (1.0 - pan)) * v2);
    right = (float) (2.0 * (double) std::sqrt ((float) pan) * v2);
}
} // namespace solvane
