/*
 * Fills the table once, in a function-local static that C++ initialises thread-safely on first
 * call, and returns a pointer to its first entry.
 */
#include "engine/effects/EffectSineTable.h"

#include <array>
#include <cmath>

namespace solvane
{
const double* EffectSineTable::get() noexcept
{
    static const std::array<double, kSize> table = [] {
        std::array<double, kSize> t {};
        for (int k = 0; k < kSize; ++k)
            t[(size_t) k] = std::sin (2.0 * 3.14159265358979323846 * k / kSize);
        return t;
    }();
    return table.data();
}
} // namespace solvane
