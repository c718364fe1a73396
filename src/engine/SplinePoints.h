#pragma once
#include "core/DerivedSettings.h"
#include "engine/SplinePoint.h"

namespace solvane
{
// Oscillator 4's point records from the spline parameters (30 per point:
// existence flag, x, y, two control points, kind, then three modulation
// groups of axis, depth, mode, speed, wave). Every one of the 16 records is
// written. Returns whether any group moves a point.
bool buildSplinePoints (const ParameterValue* parameters, SplinePoint* points) noexcept;
} // namespace solvane
