/*
 * Fills all 16 spline point records from the flat parameter array, each point reading its own
 * block of parameters, and returns true when any modulation group has a nonzero axis.
 */
#include "engine/SplinePoints.h"

#include "core/ParameterIds.h"

namespace solvane
{
bool buildSplinePoints (const ParameterValue* parameters, SplinePoint* points) noexcept
{
    bool modulated = false;
    for (int k = 0; k < kNumSplinePoints; ++k)
    {
        const int b = param::splineFirst + param::splineBlockSize * k;
        auto& point = points[k];
        // Offset b holds the existence flag, which is not copied, so the point's values start at b
        // + 1.
        point.x = parameters[b + 1];
        point.y = parameters[b + 2];
        point.c1x = parameters[b + 3];
        point.c1y = parameters[b + 4];
        point.c2x = parameters[b + 5];
        point.c2y = parameters[b + 6];
        point.kind = decodeChoiceFloat (parameters[b + 7]);
        for (int g = 0; g < SplinePoint::kGroups; ++g)
        {
            // Groups start after the kind at b + 7 and take five values each, e.g. group 2 starts
            // at b + 18.
            const int o = b + 8 + 5 * g;
            auto& group = point.group[g];
            group.axis = decodeChoiceFloat (parameters[o]);
            group.depth = parameters[o + 1];
            group.mode = decodeChoiceFloat (parameters[o + 2]);
            group.speed = parameters[o + 3];
            group.wave = decodeChoiceFloat (parameters[o + 4]);
            // Once one group has a nonzero axis the result stays true, but every remaining record
            // is still filled.
            modulated = modulated || group.axis != 0;
        }
    }
    return modulated;
}
} // namespace solvane
