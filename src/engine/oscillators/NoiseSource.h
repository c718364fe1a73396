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
    static constexpr std::uint32_t kMultiplier = 214013u, kIncrement = 2531011u;

    explicit NoiseSource (std::uint32_t seed = 1) noexcept : state (seed) {}

    // 0 .. 32767
    int next() noexcept
    {
        state = state * kMultiplier + kIncrement;
        return (int) ((state >> 16) & 0x7fffu);
    }

    // Adds n samples of (0.5 - R / 32767) x (level + row value) to out; row
    // holds one value per 8 samples, or is nullptr.
    void process (int n, double level, const double* row, double* out) noexcept;
    // The same for two generators into two buffers, in one pass: each
    // generator is a chain of multiplications, and several chains overlap.
    static void processPair (NoiseSource& left, NoiseSource& right, int n, double level, const double* row, double* outLeft,
                             double* outRight) noexcept;

private:
    // The generators' values for up to 64 samples, their even and odd
    // samples on chains of their own; then the samples, four at a time.
    static constexpr int kChunk = 64;
    template <int C>
    static void fill (NoiseSource* const (&g)[C], std::int32_t (&values)[C][kChunk], int m) noexcept;
    template <int C>
    static void run (NoiseSource* const (&g)[C], double* const (&out)[C], int n, double level, const double* row) noexcept;

    std::uint32_t state;
};
} // namespace solvane
