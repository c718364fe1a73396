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
        // The gain is always positive and finite and so is 1 / magnitude
        // here, so a plain comparison picks what std::fmin would; unlike
        // std::fmin (NaN rules) it compiles to one instruction, not a call.
        if (magnitude >= 1.0f)
        {
            ++clips;
            const float limit = 1.0f / magnitude;
            g = limit < g ? limit : g;
        }
        g = g < 1.0f ? g : 1.0f;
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
