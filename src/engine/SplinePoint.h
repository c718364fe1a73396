#pragma once
#include <cstdint>

namespace solvane
{
// Oscillator 4's spline points in the form the voices read. The processor
// rebuilds them from the spline parameters at the start of an audio block, so
// voices never see them change mid-block.
struct SplinePointModulation
{
    std::int32_t axis = 0;
    double depth = 0;
    double speed = 0;
    std::int32_t wave = 0;
    std::int32_t mode = 0;
};

struct SplinePoint
{
    static constexpr int kKindStop = 0, kKindLinear = 1, kKindQuadratic = 2, kKindCubic = 3, kKindEnd = 10;
    static constexpr int kGroups = 3;

    double x = 0, c1x = 0, c2x = 0, y = 0, c1y = 0, c2y = 0;
    std::int32_t kind = kKindEnd;
    SplinePointModulation group[kGroups];
};

constexpr int kNumSplinePoints = 16;

// Bits 0-3 of the routing word count rebuilds; bit 4 says a point is modulated.
constexpr std::int32_t kRoutingGenerationMask = 0x0f;
constexpr std::int32_t kRoutingModulatedBit = 0x10;
} // namespace solvane
