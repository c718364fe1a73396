#include "engine/oscillators/NoiseSource.h"

namespace solvane
{
void NoiseSource::process (int n, double level, const double* row, double* out) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const double amount = row != nullptr ? level + row[i >> 3] : level;
        const double centred = 0.5 - (double) ((float) next() / (float) kRandMax);
        out[i] += centred * amount;
    }
}

void NoiseSource::processPair (NoiseSource& left, NoiseSource& right, int n, double level, const double* row, double* outLeft,
                               double* outRight) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const double amount = row != nullptr ? level + row[i >> 3] : level;
        const double l = 0.5 - (double) ((float) left.next() / (float) kRandMax);
        const double r = 0.5 - (double) ((float) right.next() / (float) kRandMax);
        outLeft[i] += l * amount;
        outRight[i] += r * amount;
    }
}
} // namespace solvane
