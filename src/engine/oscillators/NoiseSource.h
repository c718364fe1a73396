#pragma once
#include <cstdint>

namespace solvane
{
// White noise from a 15-bit pseudo-random generator, drawn once per sample
// and channel.
class NoiseSource
{
public:
    static constexpr int kRandMax = 32767;

    explicit NoiseSource (std::uint32_t seed = 1) noexcept : state (seed) {}

    // 0 .. 32767
    int next() noexcept
    {
        state = state * 214013u + 2531011u;
        return (int) ((state >> 16) & 0x7fffu);
    }

    // Adds n samples of (0.5 - R / 32767) x (level + row value) to out; row
    // holds one value per 8 samples, or is nullptr.
    void process (int n, double level, const double* row, double* out) noexcept;
    // The same for two generators into two buffers, in one pass: each
    // generator is a chain of multiplications, and two chains overlap.
    static void processPair (NoiseSource& left, NoiseSource& right, int n, double level, const double* row, double* outLeft,
                             double* outRight) noexcept;

private:
    std::uint32_t state;
};
} // namespace solvane
