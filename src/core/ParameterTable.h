#pragma once
#include "core/ParameterIds.h"

namespace solvane
{
// The one table of what the 1770 parameters are called and where they start.
struct ParameterTable
{
    // The name string before the host's 8-character cut, or nullptr for "par N".
    static const char* nameString (int index) noexcept;
    // Default values exactly as the record stores them (single precision).
    static float defaultValue (int index) noexcept;
    // Value a freshly constructed engine holds in its live array.
    static double liveDefault (int index) noexcept { return (double) defaultValue (index); }
};
} // namespace solvane
