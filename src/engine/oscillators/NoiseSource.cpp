#include "engine/oscillators/NoiseSource.h"

#include "engine/VectorFour.h"
#include "engine/VectorPath.h"

#include <algorithm>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
 #define SOLVANE_NOISE_AVX2 1
#else
 #define SOLVANE_NOISE_AVX2 0
#endif

namespace solvane
{
namespace
{
constexpr int kSlot = 8;

// Two steps of the generator at once: s'' = A2 s + C2 (mod 2^32), so the
// even and the odd samples each follow a chain of their own, which the
// processor overlaps. The values are those of single steps, exactly.
constexpr std::uint32_t kTwoStepsMultiplier = NoiseSource::kMultiplier * NoiseSource::kMultiplier;
constexpr std::uint32_t kTwoStepsIncrement = NoiseSource::kMultiplier * NoiseSource::kIncrement + NoiseSource::kIncrement;

constexpr std::int32_t valueOf (std::uint32_t state) noexcept
{
    return (std::int32_t) ((state >> 16) & 0x7fffu);
}

typedef float FourFloats __attribute__ ((vector_size (16)));
typedef std::int32_t FourInts __attribute__ ((vector_size (16)));

// out[i] += (0.5 - R / 32767) x (level + row value) over m samples from
// `start` of the block: four samples to a vector value of the compiler's,
// the same conversions and operations per sample as one at a time.
__attribute__ ((always_inline)) inline void addNoise (double* out, const std::int32_t* values, int start, int m, double level,
                                                      const double* row) noexcept
{
    const float scale = (float) NoiseSource::kRandMax;
    int i = 0;
    for (; i + 4 <= m; i += 4)
    {
        // start and i are multiples of four: the four samples share a slot.
        const double amount = row != nullptr ? level + row[(start + i) / kSlot] : level;
        FourInts r;
        std::memcpy (&r, values + i, sizeof r);
        const FourFloats ratio = __builtin_convertvector(r, FourFloats) / scale;
        const Four centred = 0.5 - __builtin_convertvector(ratio, Four);
        Four x;
        loadFour (x, out + i);
        x += centred * amount;
        storeFour (out + i, x);
    }
    for (; i < m; ++i)
    {
        const double amount = row != nullptr ? level + row[(start + i) / kSlot] : level;
        out[i] += (0.5 - (double) ((float) values[i] / scale)) * amount;
    }
}

void addNoisePlain (double* out, const std::int32_t* values, int start, int m, double level, const double* row) noexcept
{
    addNoise (out, values, start, m, level, row);
}

#if SOLVANE_NOISE_AVX2
__attribute__ ((target ("avx2"))) void addNoiseAvx2 (double* out, const std::int32_t* values, int start, int m, double level,
                                                     const double* row) noexcept
{
    addNoise (out, values, start, m, level, row);
}
#endif
} // namespace

template <int C>
void NoiseSource::fill (NoiseSource* const (&g)[C], std::int32_t (&values)[C][kChunk], int m) noexcept
{
    std::uint32_t even[C], odd[C], last[C];
#pragma GCC unroll 2
    for (int c = 0; c < C; ++c)
    {
        last[c] = g[c]->state;
        even[c] = last[c] * kMultiplier + kIncrement;
        odd[c] = even[c] * kMultiplier + kIncrement;
    }
    // The chains in registers: the c loops are unrolled, the stores cannot
    // alias the locals.
    int j = 0;
    for (; j + 1 < m; j += 2)
#pragma GCC unroll 2
        for (int c = 0; c < C; ++c)
        {
            values[c][j] = valueOf (even[c]);
            values[c][j + 1] = valueOf (odd[c]);
            last[c] = odd[c];
            even[c] = even[c] * kTwoStepsMultiplier + kTwoStepsIncrement;
            odd[c] = odd[c] * kTwoStepsMultiplier + kTwoStepsIncrement;
        }
    for (int c = 0; c < C; ++c)
    {
        if (j < m)
        {
            values[c][j] = valueOf (even[c]);
            last[c] = even[c];
        }
        g[c]->state = last[c];
    }
}

template <int C>
void NoiseSource::run (NoiseSource* const (&g)[C], double* const (&out)[C], int n, double level, const double* row) noexcept
{
    alignas (16) std::int32_t values[C][kChunk];
#if SOLVANE_NOISE_AVX2
    const bool wide = vectorPath::avx2Enabled();
#endif
    for (int start = 0; start < n; start += kChunk)
    {
        const int m = std::min (kChunk, n - start);
        fill (g, values, m);
        for (int c = 0; c < C; ++c)
        {
#if SOLVANE_NOISE_AVX2
            if (wide)
            {
                addNoiseAvx2 (out[c] + start, values[c], start, m, level, row);
                continue;
            }
#endif
            addNoisePlain (out[c] + start, values[c], start, m, level, row);
        }
    }
}

void NoiseSource::process (int n, double level, const double* row, double* out) noexcept
{
    NoiseSource* const g[1] = { this };
    double* const o[1] = { out };
    run (g, o, n, level, row);
}

void NoiseSource::processPair (NoiseSource& left, NoiseSource& right, int n, double level, const double* row, double* outLeft,
                               double* outRight) noexcept
{
    NoiseSource* const g[2] = { &left, &right };
    double* const o[2] = { outLeft, outRight };
    run (g, o, n, level, row);
}
} // namespace solvane
