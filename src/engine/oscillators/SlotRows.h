#pragma once
#include <algorithm>

namespace solvane
{
// The oscillators' level and pitch modulation rows hold one value per 8
// samples. A slot's level is the level parameter plus the row's value, kept
// within [0, 2]; its pitch factor is the row's value, 1 without a row.
inline double slotLevel (double levelParameter, const double* levelRow, int slot) noexcept
{
    return levelRow != nullptr ? std::clamp (levelParameter + levelRow[slot], 0.0, 2.0) : levelParameter;
}

inline double slotPitch (const double* pitchRow, int slot) noexcept
{
    return pitchRow != nullptr ? pitchRow[slot] : 1.0;
}
} // namespace solvane
