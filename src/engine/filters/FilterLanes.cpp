#include "engine/filters/FilterLanes.h"

#include "core/ParameterIds.h"
#include "engine/VectorPath.h"

#include <algorithm>
#include <cstddef>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
 #define SOLVANE_FILTER_LANES 1
 #include <immintrin.h>
#else
 #define SOLVANE_FILTER_LANES 0
#endif

namespace solvane
{
namespace
{
struct Lane
{
    VoiceFilter* filter = nullptr;
    double* x = nullptr;
    const double* cutoff = nullptr;
    const double* resonanceRow = nullptr;
};

// A voice's channels on their own: a stereo voice's two side by side.
void filterVoice (const FilterChannels& c) noexcept
{
    if (c.count == 2)
        VoiceFilter::processPair (*c.filter[0], *c.filter[1], c.type, c.samples[0], c.samples[1], c.n, c.cutoff, c.resonanceRow);
    else if (c.count == 1)
        c.filter[0]->process (c.type, c.samples[0], c.n, c.cutoff, c.resonanceRow);
}
} // namespace

// The one place outside VoiceFilter that touches its state: the lanes read a
// channel's state at the start of a stretch and write it back at the end.
struct FilterLanesAccess
{
    static constexpr int kInterval = VoiceFilter::kControlInterval;

    static const ParameterValue* parameters (const VoiceFilter& f) noexcept { return f.parameters; }

    // The two-pole runs four lanes of one AVX2 register; the ladders run two
    // SSE2 pairs whose chains overlap.
    static bool hasLanes (int type) noexcept
    {
        if (type == VoiceFilter::kLowPass12)
            return vectorPath::avx2Enabled();
        return type == VoiceFilter::kLadder || type == VoiceFilter::kDoubleLadder;
    }

#if SOLVANE_FILTER_LANES
    // clampUnit of VoiceFilter, lane by lane: a NaN stays a NaN.
    __attribute__ ((target ("avx2"), always_inline)) static inline __m256d clamp (__m256d v, __m256d lo, __m256d hi) noexcept
    {
        const __m256d below = _mm256_cmp_pd (v, lo, _CMP_LT_OQ);
        const __m256d above = _mm256_cmp_pd (v, hi, _CMP_GT_OQ);
        return _mm256_blendv_pd (_mm256_blendv_pd (v, hi, above), lo, below);
    }

    // The feedback two-pole of four channels; each lane does what
    // VoiceFilter::runTwoPole does for its channel, operation for operation.
    template <bool Drive>
    __attribute__ ((target ("avx2"))) static void twoPole (const Lane* lanes, int n) noexcept
    {
        constexpr double kTwoPoleMaxControl = 0.995;
        constexpr double kTwoPoleMinCoefficient = 0.01;
        constexpr double kTwoPoleMaxResonance = 0.95;
        constexpr double kTwoPoleDriveLimit = 0.5, kTwoPoleDriveLimitPerDrive = 0.35;
        constexpr double kTwoPoleDriveFeedbackBoost = 0.05;
        constexpr double kSmoothingMaxCoefficient = 0.25;
        constexpr double kSmoothingMaxResonance = 0.8;

        const ParameterValue* p = lanes[0].filter->parameters;
        const double drive = p[param::overdrive];
        const double resonance = p[param::resonance];
        const bool smoothingAllowed = resonance < kSmoothingMaxResonance;
        const double limitValue = kTwoPoleDriveLimit - kTwoPoleDriveLimitPerDrive * drive;
        const __m256d limit = _mm256_set1_pd (limitValue);
        const __m256d negLimit = _mm256_set1_pd (-limitValue);
        const __m256d twoLimit = _mm256_set1_pd (2.0 * limitValue);
        const __m256d negTwoLimit = _mm256_set1_pd (-2.0 * limitValue);
        const __m256d feedbackBoost = _mm256_set1_pd (1.0 + kTwoPoleDriveFeedbackBoost * drive);
        const __m256d one = _mm256_set1_pd (1.0), minusOne = _mm256_set1_pd (-1.0);
        const __m256d half = _mm256_set1_pd (0.5);

        const VoiceFilter &f0 = *lanes[0].filter, &f1 = *lanes[1].filter, &f2 = *lanes[2].filter, &f3 = *lanes[3].filter;
        __m256d b0 = _mm256_set_pd (f3.b0, f2.b0, f1.b0, f0.b0), b1 = _mm256_set_pd (f3.b1, f2.b1, f1.b1, f0.b1);
        __m256d z0 = _mm256_set_pd (f3.z0, f2.z0, f1.z0, f0.z0), z1 = _mm256_set_pd (f3.z1, f2.z1, f1.z1, f0.z1);

        for (int start = 0; start < n; start += kInterval)
        {
            const int slot = start / kInterval;
            alignas (32) double g[4], fb[4], smooth[4];
            for (int l = 0; l < 4; ++l)
            {
                const double gl = std::min (std::max (std::min (lanes[l].cutoff[slot], kTwoPoleMaxControl), kTwoPoleMinCoefficient), 1.0);
                const double* row = lanes[l].resonanceRow;
                const double rr = row != nullptr ? std::min (std::max (resonance * row[slot], 0.0), 1.0) : resonance;
                const double rl = std::min (std::max (rr, 0.0), kTwoPoleMaxResonance);
                g[l] = gl;
                fb[l] = rl / (1.0 - gl) + rl;
                smooth[l] = gl < kSmoothingMaxCoefficient && smoothingAllowed ? 1.0 : 0.0;
            }
            const __m256d G = _mm256_load_pd (g), FB = _mm256_load_pd (fb);
            const __m256d smoothMask = _mm256_cmp_pd (_mm256_load_pd (smooth), one, _CMP_EQ_OQ);
            const bool anySmooth = _mm256_movemask_pd (smoothMask) != 0;
            const __m256d A = _mm256_add_pd (G, G); // 2 g
            const __m256d oneMinusA = _mm256_sub_pd (one, A);
            const __m256d W = _mm256_sub_pd (one, _mm256_mul_pd (_mm256_set1_pd (4.0), G));
            const __m256d oneMinusW = _mm256_sub_pd (one, W);
            const int end = std::min (start + kInterval, n);

            for (int i = start; i < end; ++i)
            {
                const __m256d x = _mm256_set_pd (lanes[3].x[i], lanes[2].x[i], lanes[1].x[i], lanes[0].x[i]);
                if constexpr (Drive)
                {
                    const __m256d d = clamp (_mm256_sub_pd (b0, b1), negLimit, limit);
                    b0 = clamp (_mm256_add_pd (b0, _mm256_mul_pd (G, _mm256_add_pd (_mm256_sub_pd (x, b0), _mm256_mul_pd (_mm256_mul_pd (d, FB), feedbackBoost)))),
                                negTwoLimit, twoLimit);
                    b1 = clamp (_mm256_add_pd (b1, _mm256_mul_pd (G, _mm256_sub_pd (b0, b1))), negTwoLimit, twoLimit);
                }
                else
                {
                    b0 = clamp (_mm256_add_pd (b0, _mm256_mul_pd (G, _mm256_add_pd (_mm256_sub_pd (x, b0), _mm256_mul_pd (FB, _mm256_sub_pd (b0, b1))))),
                                minusOne, one);
                    b1 = clamp (_mm256_add_pd (b1, _mm256_mul_pd (G, _mm256_sub_pd (b0, b1))), minusOne, one);
                }
                __m256d y = b1;
                if (anySmooth)
                {
                    // z1 = (y + z0) a 0.5 + (1 - a) z1; z0 = y; y = (1 - w) y + w z1, in the lanes that smooth
                    const __m256d nz1 = _mm256_add_pd (_mm256_mul_pd (_mm256_mul_pd (_mm256_add_pd (y, z0), A), half), _mm256_mul_pd (oneMinusA, z1));
                    const __m256d ny = _mm256_add_pd (_mm256_mul_pd (oneMinusW, y), _mm256_mul_pd (W, nz1));
                    z1 = _mm256_blendv_pd (z1, nz1, smoothMask);
                    z0 = _mm256_blendv_pd (z0, y, smoothMask);
                    y = _mm256_blendv_pd (y, ny, smoothMask);
                }
                alignas (32) double out[4];
                _mm256_store_pd (out, y);
                for (int l = 0; l < 4; ++l)
                    lanes[l].x[i] = out[l];
            }
        }

        alignas (32) double s0[4], s1[4], s2[4], s3[4];
        _mm256_store_pd (s0, b0);
        _mm256_store_pd (s1, b1);
        _mm256_store_pd (s2, z0);
        _mm256_store_pd (s3, z1);
        for (int l = 0; l < 4; ++l)
        {
            lanes[l].filter->b0 = s0[l];
            lanes[l].filter->b1 = s1[l];
            lanes[l].filter->z0 = s2[l];
            lanes[l].filter->z1 = s3[l];
        }
    }
#endif

    // Four channels of one type; false when that type has no lanes here.
    // (Eight ladder channels at once, as four pairs, measured half as fast:
    // their stages no longer fit the registers.)
    static bool runFour (int type, const Lane* lanes, int n) noexcept
    {
        if (type == VoiceFilter::kLadder || type == VoiceFilter::kDoubleLadder)
            return VoiceFilter::processQuad ({ lanes[0].filter, lanes[1].filter, lanes[2].filter, lanes[3].filter }, type,
                                             { lanes[0].x, lanes[1].x, lanes[2].x, lanes[3].x }, n,
                                             { lanes[0].cutoff, lanes[1].cutoff, lanes[2].cutoff, lanes[3].cutoff },
                                             { lanes[0].resonanceRow, lanes[1].resonanceRow, lanes[2].resonanceRow,
                                               lanes[3].resonanceRow });
#if SOLVANE_FILTER_LANES
        if (type == VoiceFilter::kLowPass12)
        {
            if (parameters (*lanes[0].filter)[param::overdrive] > 0.0)
                twoPole<true> (lanes, n);
            else
                twoPole<false> (lanes, n);
            return true;
        }
#else
        (void) type, (void) lanes, (void) n;
#endif
        return false;
    }
};

void filterSideBySide (const FilterChannels* voices, int count) noexcept
{
    if (count <= 0)
        return;
    const int type = voices[0].type;
    const int n = voices[0].n;
    bool together = FilterLanesAccess::hasLanes (type) && n > 0;
    const ParameterValue* shared = nullptr;
    for (int v = 0; v < count && together; ++v)
        for (int ch = 0; ch < voices[v].count && together; ++ch)
        {
            const auto* p = FilterLanesAccess::parameters (*voices[v].filter[(std::size_t) ch]);
            if (shared == nullptr)
                shared = p;
            together = p != nullptr && p == shared && voices[v].type == type && voices[v].n == n && voices[v].cutoff != nullptr;
        }

    if (! together)
    {
        for (int v = 0; v < count; ++v)
            filterVoice (voices[v]);
        return;
    }

    Lane lanes[4];
    int voiceOf[4] = {};
    int filled = 0;
    for (int v = 0; v < count; ++v)
    {
        const FilterChannels& c = voices[v];
        for (int ch = 0; ch < c.count; ++ch)
        {
            voiceOf[filled] = v;
            lanes[filled++] = { c.filter[(std::size_t) ch], c.samples[(std::size_t) ch], c.cutoff, c.resonanceRow };
            if (filled == 4)
            {
                if (! FilterLanesAccess::runFour (type, lanes, n))
                    for (const Lane& each : lanes)
                        each.filter->process (type, each.x, n, each.cutoff, each.resonanceRow);
                filled = 0;
            }
        }
    }
    // Fewer than four left over: a voice's two channels as a pair, a single channel alone.
    for (int k = 0; k < filled; ++k)
    {
        if (k + 1 < filled && voiceOf[k + 1] == voiceOf[k])
        {
            VoiceFilter::processPair (*lanes[k].filter, *lanes[k + 1].filter, type, lanes[k].x, lanes[k + 1].x, n,
                                      lanes[k].cutoff, lanes[k].resonanceRow);
            ++k;
        }
        else
        {
            lanes[k].filter->process (type, lanes[k].x, n, lanes[k].cutoff, lanes[k].resonanceRow);
        }
    }
}
} // namespace solvane
