/*
 * Geometry queries for one spline point: which modulation groups it owns, how far sideways
 * modulation swings it, and the x range each element may occupy between its neighbours.
 */
#include "ui/EditorPoint.h"

bool EditorPoint::hasGroup (int g) const noexcept
{
    switch (g)
    {
        // Kinds kFirst and kEnd own no group.
        case 0: return kind >= kLinear && kind <= kCubic;
        case 1: return kind == kQuadratic || kind == kCubic;
        case 2: return kind == kCubic;
        default: return false;
    }
}

double EditorPoint::horizontalReach (int element) const noexcept
{
    const auto& g = groups[element];
    // Example: depth 0.2 on a 400 px wide editor gives 40 px either side.
    return hasGroup (element) && g.axis == ModulationGroup::horizontal ? g.depth * width * 0.5 : 0.0;
}

double EditorPoint::leftmost() noexcept
{
    return kind == kQuadratic || kind == kCubic ? lowX (kFirstControl) : lowX (kPointElement);
}

juce::Range<double> EditorPoint::freeInterval (int element) noexcept
{
    const double prevX = previous != nullptr ? previous->x : 0.0;
    switch (element)
    {
        case kFirstControl: return { prevX, kind == kCubic ? c2x : x };
        case kSecondControl: return { c1x, x };
        default:
        {
            const double lower = kind == kCubic ? c2x : (kind == kQuadratic ? c1x : prevX);
            // The right limit is the next segment's first element: its first control if it is a
            // curve, otherwise its point, or the editor width after the last point.
            const double upper = next != nullptr ? (next->kind == kQuadratic || next->kind == kCubic ? next->c1x : next->x) : width;
            return { lower, upper };
        }
    }
}
