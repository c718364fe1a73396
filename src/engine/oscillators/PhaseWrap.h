#pragma once
#include <cmath>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
 #define SOLVANE_PHASE_LANES 1
 #include <immintrin.h>
#else
 #define SOLVANE_PHASE_LANES 0
#endif

namespace solvane
{
// Keeps a table phase in [0, 4096). The common case is one subtraction; the
// slow path covers increments of a cycle or more and negative pitch factors
// (both reachable with strong pitch modulation), which would otherwise read
// outside the table. A phase that is not a number stays one, for the caller
// to detect.
inline double wrapPhase (double p) noexcept
{
    constexpr double kCycle = 4096.0;
    if (p >= kCycle)
        p -= kCycle;
    if (p >= 0.0 && p < kCycle)
        return p;
    if (std::isnan (p))
        return p;
    if (std::isinf (p))
        return 0.0;
    p = std::fmod (p, kCycle);
    if (p < 0.0)
        p += kCycle;
    return p < kCycle ? p : 0.0;
}

#if SOLVANE_PHASE_LANES
// wrapPhase for four (or two) phases in a vector register, with the same bits:
// one subtraction, run beside its comparison so the phase chain stays short.
// Checked: a lane that one subtraction cannot bring inside the cycle takes
// wrapPhase; unchecked, the caller has proved that one always suffices.
template <bool Checked>
__attribute__ ((target ("avx2"), always_inline)) inline __m256d wrapPhaseLanes (__m256d x) noexcept
{
    const __m256d cycle = _mm256_set1_pd (4096.0);
    __m256d y = _mm256_blendv_pd (x, _mm256_sub_pd (x, cycle), _mm256_cmp_pd (x, cycle, _CMP_GE_OQ));
    if constexpr (Checked)
    {
        const __m256d inside = _mm256_and_pd (_mm256_cmp_pd (y, _mm256_setzero_pd(), _CMP_GE_OQ), _mm256_cmp_pd (y, cycle, _CMP_LT_OQ));
        if (_mm256_movemask_pd (inside) != 0xF)
        {
            alignas (32) double xl[4];
            _mm256_store_pd (xl, x);
            for (double& e : xl)
                e = wrapPhase (e);
            y = _mm256_load_pd (xl);
        }
    }
    return y;
}

template <bool Checked>
__attribute__ ((target ("avx2"), always_inline)) inline __m128d wrapPhaseLanes (__m128d x) noexcept
{
    const __m128d cycle = _mm_set1_pd (4096.0);
    __m128d y = _mm_blendv_pd (x, _mm_sub_pd (x, cycle), _mm_cmpge_pd (x, cycle));
    if constexpr (Checked)
    {
        const __m128d inside = _mm_and_pd (_mm_cmpge_pd (y, _mm_setzero_pd()), _mm_cmplt_pd (y, cycle));
        if (_mm_movemask_pd (inside) != 0x3)
        {
            alignas (16) double xl[2];
            _mm_store_pd (xl, x);
            for (double& e : xl)
                e = wrapPhase (e);
            y = _mm_load_pd (xl);
        }
    }
    return y;
}
#endif
} // namespace solvane
