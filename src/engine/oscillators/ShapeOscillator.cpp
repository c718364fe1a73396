#include "engine/oscillators/ShapeOscillator.h"

#include "engine/VectorPath.h"
#include "engine/oscillators/PhaseWrap.h"
#include "engine/oscillators/SlotRows.h"

#include <algorithm>
#include <cmath>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
 #define SOLVANE_SHAPE_LANES 1
 #include <immintrin.h>
#else
 #define SOLVANE_SHAPE_LANES 0
#endif

namespace solvane
{
namespace
{
constexpr int kMask = WaveTables::kMask;
constexpr int kHalf = WaveTables::kLength / 2;
constexpr double kDetuneScale = 0.04;
constexpr double kPwmDepthScale = 0.99;
constexpr double kPwmLimit = 0.99;
constexpr double kPwmRateScale = 10.0;
// A stack of c copies is divided by 1 + 0.3 c (ten copies by 4).
constexpr double kStackGain = 0.3;
constexpr int kSlotShift = 3;

// A slot's phase increments, base x pitch x the slot's pitch modulation. An
// increment that is not a number ends the slot there: m shrinks to it and the
// result says the rest of the block is abandoned.
inline bool slotIncrements (double base, const double* pitch, double pitchMod, int& m, double* inc) noexcept
{
    for (int j = 0; j < m; ++j)
    {
        inc[j] = base * pitch[j] * pitchMod;
        if (std::isnan (inc[j]))
        {
            m = j;
            return true;
        }
    }
    return false;
}

// The copies of one stack over a slot of m samples, four at a time where there
// are four (their phase chains overlap), each sample's values added to sum in
// copy order. read (p, k, j): copy k's value at phase p in the slot's sample j.
template <class Read>
inline void addCopies (int c, int m, double* ph, const double* spread, const double* inc, double* sum, Read read) noexcept
{
    int k = 0;
    for (; k + 4 <= c; k += 4)
    {
        double p0 = ph[k], p1 = ph[k + 1], p2 = ph[k + 2], p3 = ph[k + 3];
        const double d0 = spread[k], d1 = spread[k + 1], d2 = spread[k + 2], d3 = spread[k + 3];
        for (int j = 0; j < m; ++j)
        {
            const double s0 = read (p0, k, j), s1 = read (p1, k + 1, j), s2 = read (p2, k + 2, j), s3 = read (p3, k + 3, j);
            sum[j] += s0;
            sum[j] += s1;
            sum[j] += s2;
            sum[j] += s3;
            p0 = wrapPhase (p0 + inc[j] * d0);
            p1 = wrapPhase (p1 + inc[j] * d1);
            p2 = wrapPhase (p2 + inc[j] * d2);
            p3 = wrapPhase (p3 + inc[j] * d3);
        }
        ph[k] = p0;
        ph[k + 1] = p1;
        ph[k + 2] = p2;
        ph[k + 3] = p3;
    }
    for (; k < c; ++k)
    {
        double p0 = ph[k];
        const double d0 = spread[k];
        for (int j = 0; j < m; ++j)
        {
            sum[j] += read (p0, k, j);
            p0 = wrapPhase (p0 + inc[j] * d0);
        }
        ph[k] = p0;
    }
}
} // namespace

#if SOLVANE_SHAPE_LANES
namespace
{
// The copies of a stack, four to a 256-bit register and the last one or two
// in a 128-bit register: each lane does what the plain loop does for its copy
// (read, step, wrap), so every value has the same bits; each sample then adds
// its copies in order 0, 1, 2, ... as the plain loop does, and the output
// stage is the same products in the same order.
constexpr int kWideMost = 2;                // full groups of four next to a narrow one
constexpr int kLanes = 4 * (kWideMost + 1); // room for every layout of up to ten copies
constexpr int kSlot = 1 << kSlotShift;

// Wide: groups of four lanes; Narrow: a last group of two.
template <int Wide, int Narrow>
struct Lanes
{
    __m256d p[Wide > 0 ? Wide : 1];
    __m256d d[Wide > 0 ? Wide : 1];
    __m128d q, dq;
    __m256d values[Wide > 0 ? Wide : 1][kSlot];
    __m128d narrowValues[kSlot];
};

template <int Wide, int Narrow>
__attribute__ ((target ("avx2"))) void storeLanes (const Lanes<Wide, Narrow>& L, double* ph, int copies) noexcept
{
    alignas (32) double lanes[kLanes];
    for (int g = 0; g < Wide; ++g)
        _mm256_store_pd (lanes + 4 * g, L.p[g]);
    if constexpr (Narrow > 0)
        _mm_store_pd (lanes + 4 * Wide, L.q);
    for (int k = 0; k < copies; ++k)
        ph[k] = lanes[k];
}

// The entry a switching cycle cannot hold depends on the phase: the value of
// a lane that reads it is taken from the table it belongs to.
template <int N>
__attribute__ ((target ("avx2"), always_inline)) inline void fixBoundary (const ShapeOscillator::MixedRead& r, const unsigned* at,
                                                                          const double* phases, double* v) noexcept
{
    for (int l = 0; l < N; ++l)
        if ((int) at[l] == r.boundary)
            v[l] = phases[l] < r.switchPoint ? r.a[r.boundary] : r.b[r.boundary];
}

// One step of the last one or two copies, which sit in a 128-bit register.
template <bool Switch, bool Checked>
__attribute__ ((target ("avx2"), always_inline)) inline void stepNarrow (const ShapeOscillator::MixedRead& r, __m128d& q, __m128d dq,
                                                                         __m128d step, __m128d& value) noexcept
{
    const double* const table = r.table;
    const __m128i index = _mm_cvttpd_epi32 (q);
    const auto low = (unsigned long long) _mm_cvtsi128_si64 (index);
    const unsigned at[2] = { (unsigned) low, (unsigned) (low >> 32) };
    __m128d v = _mm_set_pd (table[at[1]], table[at[0]]);
    if constexpr (Switch)
    {
        const __m128i atBoundary = _mm_cmpeq_epi32 (index, _mm_set1_epi32 (r.boundary));
        if ((_mm_movemask_epi8 (atBoundary) & 0xFF) != 0)
        {
            alignas (16) double pl[2], vl[2];
            _mm_store_pd (pl, q);
            _mm_store_pd (vl, v);
            fixBoundary<2> (r, at, pl, vl);
            v = _mm_load_pd (vl);
        }
    }
    value = v;
    q = wrapPhaseLanes<Checked> (_mm_add_pd (q, _mm_mul_pd (step, dq)));
}

// m steps of every copy: read the mixed cycle, then move on and wrap.
template <int Wide, int Narrow, bool Switch, bool Checked>
__attribute__ ((target ("avx2"), always_inline)) inline void stepCopies (const ShapeOscillator::MixedRead& r, Lanes<Wide, Narrow>& L,
                                                                         const double* inc, int m) noexcept
{
    const double* const table = r.table;
    for (int j = 0; j < m; ++j)
    {
        const __m256d step = _mm256_set1_pd (inc[j]);
 #pragma GCC unroll 3
        for (int g = 0; g < Wide; ++g)
        {
            const __m128i index = _mm256_cvttpd_epi32 (L.p[g]);
            // Four plain loads beat the gather instruction on the processors
            // measured; unsigned, as every phase is inside the cycle, so the
            // indexes need no sign extension.
            // Two indexes per move out of the vector unit, split in the
            // integer unit, which has more room than the moves.
            const auto low = (unsigned long long) _mm_cvtsi128_si64 (index);
            const auto high = (unsigned long long) _mm_extract_epi64 (index, 1);
            const unsigned at[4] = { (unsigned) low, (unsigned) (low >> 32), (unsigned) high, (unsigned) (high >> 32) };
            __m256d v = _mm256_set_pd (table[at[3]], table[at[2]], table[at[1]], table[at[0]]);
            if constexpr (Switch)
            {
                const __m128i atBoundary = _mm_cmpeq_epi32 (index, _mm_set1_epi32 (r.boundary));
                if (! _mm_testz_si128 (atBoundary, atBoundary))
                {
                    alignas (32) double pl[4], vl[4];
                    _mm256_store_pd (pl, L.p[g]);
                    _mm256_store_pd (vl, v);
                    fixBoundary<4> (r, at, pl, vl);
                    v = _mm256_load_pd (vl);
                }
            }
            L.values[g][j] = v;
            L.p[g] = wrapPhaseLanes<Checked> (_mm256_add_pd (L.p[g], _mm256_mul_pd (step, L.d[g])));
        }
        if constexpr (Narrow > 0)
            stepNarrow<Switch, Checked> (r, L.q, L.dq, _mm256_castpd256_pd128 (step), L.narrowValues[j]);
    }
}

// Four samples of one slot (h: first or second half): the sample registers
// (lanes = copies) turn into copy registers (lanes = samples), added in copy
// order onto acc. inLast: the copies in the last group, so every copy
// register stays a register (a loop over a runtime count would go through memory).
template <int Wide, int Narrow>
__attribute__ ((target ("avx2"), always_inline)) inline __m256d sumCopies (const Lanes<Wide, Narrow>& L, int h, int inLast) noexcept
{
    __m256d acc = _mm256_setzero_pd();
 #pragma GCC unroll 3
    for (int g = 0; g < Wide; ++g)
    {
        const __m256d* v = L.values[g] + 4 * h;
        const __m256d t0 = _mm256_unpacklo_pd (v[0], v[1]);
        const __m256d t1 = _mm256_unpackhi_pd (v[0], v[1]);
        const __m256d t2 = _mm256_unpacklo_pd (v[2], v[3]);
        const __m256d t3 = _mm256_unpackhi_pd (v[2], v[3]);
        const int inGroup = (Narrow > 0 || g < Wide - 1) ? 4 : inLast;
        acc = _mm256_add_pd (acc, _mm256_permute2f128_pd (t0, t2, 0x20));
        if (inGroup > 1)
            acc = _mm256_add_pd (acc, _mm256_permute2f128_pd (t1, t3, 0x20));
        if (inGroup > 2)
            acc = _mm256_add_pd (acc, _mm256_permute2f128_pd (t0, t2, 0x31));
        if (inGroup > 3)
            acc = _mm256_add_pd (acc, _mm256_permute2f128_pd (t1, t3, 0x31));
    }
    if constexpr (Narrow > 0)
    {
        const __m128d* v = L.narrowValues + 4 * h;
        acc = _mm256_add_pd (acc, _mm256_set_m128d (_mm_unpacklo_pd (v[2], v[3]), _mm_unpacklo_pd (v[0], v[1])));
        if (inLast > 1)
            acc = _mm256_add_pd (acc, _mm256_set_m128d (_mm_unpackhi_pd (v[2], v[3]), _mm_unpackhi_pd (v[0], v[1])));
    }
    return acc;
}

// A whole slot's increments (the products slotIncrements forms) and their
// lowest and highest, two registers at a time; false when the slot is short or
// holds a value that is not a number, which the plain helper then handles.
__attribute__ ((target ("avx2"), always_inline)) inline bool fullSlotIncrements (double base, const double* pitch, double pitchMod,
                                                                                 int m, double* inc, double& lowest,
                                                                                 double& highest) noexcept
{
    static_assert (kSlot == 8, "a slot is two registers");
    if (m != kSlot)
        return false;
    const __m256d b = _mm256_set1_pd (base), mod = _mm256_set1_pd (pitchMod);
    const __m256d i0 = _mm256_mul_pd (_mm256_mul_pd (b, _mm256_loadu_pd (pitch)), mod);
    const __m256d i1 = _mm256_mul_pd (_mm256_mul_pd (b, _mm256_loadu_pd (pitch + 4)), mod);
    if (_mm256_movemask_pd (_mm256_or_pd (_mm256_cmp_pd (i0, i0, _CMP_UNORD_Q), _mm256_cmp_pd (i1, i1, _CMP_UNORD_Q))) != 0)
        return false;
    _mm256_store_pd (inc, i0);
    _mm256_store_pd (inc + 4, i1);
    __m256d lo = _mm256_min_pd (i0, i1), hi = _mm256_max_pd (i0, i1);
    lo = _mm256_min_pd (lo, _mm256_permute2f128_pd (lo, lo, 0x01));
    hi = _mm256_max_pd (hi, _mm256_permute2f128_pd (hi, hi, 0x01));
    lo = _mm256_min_pd (lo, _mm256_permute_pd (lo, 0x5));
    hi = _mm256_max_pd (hi, _mm256_permute_pd (hi, 0x5));
    lowest = _mm256_cvtsd_f64 (lo);
    highest = _mm256_cvtsd_f64 (hi);
    return true;
}

// The stack's phases and spreads in lane order. Lanes past the stack step by
// the base increment from 0 and are never read back.
inline void laneArrays (const ShapeOscillator::LayerRun& run, const double* ph, double* lanes, double* spreadIn,
                        double& spreadLowest, double& spreadHighest) noexcept
{
    for (int k = 0; k < kLanes; ++k)
    {
        lanes[k] = k < run.copies ? ph[k] : 0.0;
        spreadIn[k] = k < run.copies ? run.spread[k] : 1.0;
    }
    spreadLowest = *std::min_element (spreadIn, spreadIn + kLanes);
    spreadHighest = *std::max_element (spreadIn, spreadIn + kLanes);
}

// A slot's increments and their range; true when a value that is not a number
// ends the block inside the slot (m then shrinks to it).
__attribute__ ((target ("avx2"), always_inline)) inline bool slotSteps (const ShapeOscillator::LayerRun& run, int start, double pitchMod, int& m,
                                                                        double* inc, double& lowest, double& highest) noexcept
{
    if (fullSlotIncrements (run.base, run.pitch + start, pitchMod, m, inc, lowest, highest))
        return false;
    const bool abandon = slotIncrements (run.base, run.pitch + start, pitchMod, m, inc);
    lowest = highest = inc[0];
    for (int j = 1; j < m; ++j)
    {
        lowest = std::min (lowest, inc[j]);
        highest = std::max (highest, inc[j]);
    }
    return abandon;
}

// When every phase is inside the cycle and every step lies in [0, cycle), one
// subtraction wraps each new phase into the cycle, and the check for the slow
// path can be left out of the slot.
inline bool plainSteps (int m, double lowest, double highest, double spreadLowest, double spreadHighest, bool phasesInside) noexcept
{
    return m > 0 && lowest >= 0.0 && spreadLowest >= 0.0 && highest * spreadHighest < ShapeOscillator::kCycle && phasesInside;
}

// Adds a slot's sums, times the level and the stack's gain, to dst.
template <int Wide, int Narrow>
__attribute__ ((target ("avx2"), always_inline)) inline void writeSlot (Lanes<Wide, Narrow>& L, double* dst, int m, int inLast,
                                                                        double level, double stackGain) noexcept
{
    const __m256d zero = _mm256_setzero_pd();
    const __m256d gain = _mm256_set1_pd (level), stack = _mm256_set1_pd (stackGain);
    if (m < kSlot)
    {
        for (int j = m; j < kSlot; ++j)
        {
            for (int g = 0; g < Wide; ++g)
                L.values[g][j] = zero;
            L.narrowValues[j] = _mm256_castpd256_pd128 (zero);
        }
    }
    for (int h = 0; h < 2; ++h)
    {
        const int j0 = 4 * h;
        const __m256d scaled = _mm256_mul_pd (_mm256_mul_pd (sumCopies (L, h, inLast), gain), stack);
        if (j0 + 4 <= m)
        {
            _mm256_storeu_pd (dst + j0, _mm256_add_pd (_mm256_loadu_pd (dst + j0), scaled));
        }
        else if (j0 < m)
        {
            alignas (32) double out[4];
            _mm256_store_pd (out, scaled);
            for (int l = 0; j0 + l < m; ++l)
                dst[j0 + l] += out[l];
        }
    }
}

template <int Wide, int Narrow, bool Switch>
__attribute__ ((target ("avx2"))) int layerInLanesAvx2 (const ShapeOscillator::LayerRun& run, double* ph) noexcept
{
    static_assert (4 * Wide + 2 * Narrow <= kLanes, "a stack fits the lanes");
    const int copies = run.copies;
    const int inLast = copies - 4 * (Narrow > 0 ? Wide : Wide - 1);
    const ShapeOscillator::MixedRead& r = run.read;

    Lanes<Wide, Narrow> L;
    alignas (32) double lanes[kLanes], spreadIn[kLanes];
    double spreadLowest = 0.0, spreadHighest = 0.0;
    laneArrays (run, ph, lanes, spreadIn, spreadLowest, spreadHighest);
    for (int g = 0; g < Wide; ++g)
    {
        L.p[g] = _mm256_load_pd (lanes + 4 * g);
        L.d[g] = _mm256_load_pd (spreadIn + 4 * g);
    }
    L.q = _mm_load_pd (lanes + 4 * Wide);
    L.dq = _mm_load_pd (spreadIn + 4 * Wide);

    const __m256d cycle = _mm256_set1_pd (ShapeOscillator::kCycle);
    const __m256d zero = _mm256_setzero_pd();

    for (int start = 0; start < run.n; start += kSlot)
    {
        const int slot = start >> kSlotShift;
        const double pitchMod = slotPitch (run.pitchRow, slot);
        const double level = slotLevel (run.levelParameter, run.levelRow, slot);
        int m = std::min (kSlot, run.n - start);
        const double firstPhase = Wide > 0 ? _mm256_cvtsd_f64 (L.p[0]) : _mm_cvtsd_f64 (L.q);
        if (std::isnan (firstPhase))
        {
            storeLanes (L, ph, copies);
            ph[0] = 0.0;
            return start;
        }
        alignas (32) double inc[kSlot];
        double lowest = 0.0, highest = 0.0;
        const bool abandon = slotSteps (run, start, pitchMod, m, inc, lowest, highest);

        __m256d inRange = _mm256_castsi256_pd (_mm256_set1_epi64x (-1));
        for (int g = 0; g < Wide; ++g)
            inRange = _mm256_and_pd (inRange, _mm256_and_pd (_mm256_cmp_pd (L.p[g], zero, _CMP_GE_OQ),
                                                             _mm256_cmp_pd (L.p[g], cycle, _CMP_LT_OQ)));
        bool phasesInside = _mm256_movemask_pd (inRange) == 0xF;
        if constexpr (Narrow > 0)
            phasesInside = phasesInside
                           && _mm_movemask_pd (_mm_and_pd (_mm_cmpge_pd (L.q, _mm256_castpd256_pd128 (zero)),
                                                           _mm_cmplt_pd (L.q, _mm256_castpd256_pd128 (cycle))))
                                  == 0x3;
        if (plainSteps (m, lowest, highest, spreadLowest, spreadHighest, phasesInside))
            stepCopies<Wide, Narrow, Switch, false> (r, L, inc, m);
        else
            stepCopies<Wide, Narrow, Switch, true> (r, L, inc, m);
        writeSlot (L, run.dst + start, m, inLast, level, run.stackGain);

        if (abandon)
        {
            storeLanes (L, ph, copies);
            return start + m;
        }
    }
    storeLanes (L, ph, copies);
    return run.n;
}

// The layout for a stack of copies: groups of four, and the last one or two
// copies in a narrow group (three or four fill a group of their own).
template <bool Switch>
int layerInLanesFor (const ShapeOscillator::LayerRun& run, double* ph) noexcept
{
    switch (run.copies)
    {
        case 2: return layerInLanesAvx2<0, 1, Switch> (run, ph);
        case 3:
        case 4: return layerInLanesAvx2<1, 0, Switch> (run, ph);
        case 5:
        case 6: return layerInLanesAvx2<1, 1, Switch> (run, ph);
        case 7:
        case 8: return layerInLanesAvx2<2, 0, Switch> (run, ph);
        default: return layerInLanesAvx2<2, 1, Switch> (run, ph);
    }
}
} // namespace
#endif

int ShapeOscillator::runLayerInLanes (const LayerRun& run, double* phasesOfLayer) noexcept
{
#if SOLVANE_SHAPE_LANES
    static_assert (kMaxCopies <= 4 * kWideMost + 2, "a stack fits the lanes");
    return run.read.boundary >= 0 ? layerInLanesFor<true> (run, phasesOfLayer) : layerInLanesFor<false> (run, phasesOfLayer);
#else
    // Never called: the lanes are only chosen where they exist.
    (void) phasesOfLayer;
    return run.n;
#endif
}

ShapeOscillator::ShapeOscillator (bool withSwitch) noexcept : hasSwitch (withSwitch)
{
    pitchSpread.fill (1.0);
    pwmSpread.fill (1.0);
}

ShapeOscillator::Shape ShapeOscillator::selectShape (const WaveTables& t, double x, int zone) noexcept
{
    constexpr double kThird = 1.0 / 3.0, kTwoThirds = 2.0 / 3.0;
    const auto z = (size_t) std::clamp (zone, 0, WaveTables::kZones - 1);
    Shape s;
    if (x >= kTwoThirds)
    {
        s = { t.square[z].data(), t.saw[z].data(), 2, 3.0 * (x - kTwoThirds) };
    }
    else if (x >= kThird)
    {
        s = { t.saw[z].data(), t.triangle[z].data(), 1, 3.0 * (x - kThird) };
    }
    else
    {
        s = { t.triangle[z].data(), t.sine.data(), 0, 3.0 * x };
    }
    return s;
}

int ShapeOscillator::copiesFor (double v) noexcept
{
    const int c = 1 + (int) std::floor (9.0f * (float) v);
    return std::clamp (c, 1, kMaxCopies);
}

void ShapeOscillator::configure (const WaveTables& tables, double shapeValue, int zone, bool switchOn,
                                 double countParameter, double detuneParameter, double depth, double speed,
                                 double sampleRate, bool pwmModulated) noexcept
{
    shape = selectShape (tables, shapeValue, zone);
    sine = tables.sine.data();
    const bool useSwitch = hasSwitch && switchOn;
    pwmDepth = depth;
    pwmActive = (shape.mode == 2 || useSwitch) && (depth > 0.0 || pwmModulated);
    if (useSwitch)
        kind = kSwitch;
    else if (shape.mode == 2)
        kind = pwmActive ? kPulse : kSawMinusSaw;
    else
        kind = kCrossfade;

    copies = copiesFor (countParameter);
    const double d = kDetuneScale * detuneParameter;
    for (int k = 0; k < kMaxCopies; ++k)
    {
        // Odd copies go up, even copies down, each by less than the one before;
        // the pulse-width LFOs spread the opposite way.
        const double spread = d / (k + 1);
        if (k == 0)
        {
            pitchSpread[(size_t) k] = 1.0;
            pwmSpread[(size_t) k] = 1.0;
        }
        else if ((k & 1) != 0)
        {
            pitchSpread[(size_t) k] = 1.0 + spread;
            pwmSpread[(size_t) k] = 1.0 - spread;
        }
        else
        {
            pitchSpread[(size_t) k] = 1.0 - spread;
            pwmSpread[(size_t) k] = 1.0 + spread;
        }
    }
    pwmIncrement = kPwmRateScale * speed * speed / sampleRate;
}

int ShapeOscillator::process (int n, const double* pitch, const double* baseIncrement, int layers,
                              const double* pitchRow, const double* levelRow, const double* pwmRow,
                              double levelParameter, double* left, double* right) noexcept
{
    if (! pwmActive)
    {
        switch (kind)
        {
            case kSwitch: return runLayers<kSwitch> (n, pitch, baseIncrement, layers, pitchRow, levelRow, levelParameter, left, right);
            case kSawMinusSaw: return runLayers<kSawMinusSaw> (n, pitch, baseIncrement, layers, pitchRow, levelRow, levelParameter, left, right);
            case kCrossfade: return runLayers<kCrossfade> (n, pitch, baseIncrement, layers, pitchRow, levelRow, levelParameter, left, right);
            default: break;
        }
    }
    if (kind == kPulse)
        return runPwmLayers<kPulse> (n, pitch, baseIncrement, layers, pitchRow, levelRow, pwmRow, levelParameter, left, right);
    return runPwmLayers<kSwitch> (n, pitch, baseIncrement, layers, pitchRow, levelRow, pwmRow, levelParameter, left, right);
}

template <ShapeOscillator::Kind K>
int ShapeOscillator::runLayers (int n, const double* pitch, const double* baseIncrement, int layers,
                                const double* pitchRow, const double* levelRow, double levelParameter, double* left,
                                double* right) noexcept
{
    layers = std::clamp (layers, 1, kMaxLayers);
    const double* mixed = nullptr;
    if (tableCache != nullptr)
    {
        constexpr auto blend = K == kCrossfade     ? ShapeTableCache::Blend::crossfade
                               : K == kSawMinusSaw ? ShapeTableCache::Blend::sawMinusSaw
                                                   : ShapeTableCache::Blend::switchAt;
        mixed = tableCache->find (blend, shape.a, shape.b, shape.fraction, (long) n * copies * layers);
    }
    if (mixed == nullptr)
        return runLayersReading<K, false> (n, pitch, baseIncrement, layers, pitchRow, levelRow, levelParameter, left, right, nullptr);
    return runLayersReading<K, true> (n, pitch, baseIncrement, layers, pitchRow, levelRow, levelParameter, left, right, mixed);
}

template <ShapeOscillator::Kind K, bool Mixed>
int ShapeOscillator::runLayersReading (int n, const double* pitch, const double* baseIncrement, int layers,
                                       const double* pitchRow, const double* levelRow, double levelParameter,
                                       double* left, double* right, const double* mixed) noexcept
{
    const double* A = shape.a;
    const double* B = shape.b;
    const double f = shape.fraction;
    const double switchPoint = ShapeTableCache::switchPointFor (f);
    const int boundary = ShapeTableCache::switchBoundary (switchPoint);
    const int c = copies;
    const double stackGain = 1.0 / (1.0 + kStackGain * c);
    constexpr int kSlotSize = 1 << kSlotShift;

    auto sampleAt = [&] (double p) noexcept {
        const int ip = (int) p;
        if constexpr (Mixed)
        {
            if constexpr (K == kSwitch)
                if (ip == boundary)
                    return p < switchPoint ? A[ip] : B[ip];
            return mixed[ip];
        }
        else if constexpr (K == kCrossfade)
            return (1.0 - f) * B[ip] + f * A[ip];
        else if constexpr (K == kSawMinusSaw)
            return B[ip] - f * B[(ip + kHalf) & kMask];
        else
            return p < switchPoint ? A[ip] : B[ip];
    };

    // A stack read from a mixed cycle runs its copies through vector lanes.
    bool lanes = false;
    MixedRead read;
    if constexpr (Mixed)
    {
        lanes = c >= 2 && vectorPath::avx2Enabled();
        read = { mixed, A, B, K == kSwitch ? boundary : -1, switchPoint };
    }

    const std::array<double, kMaxCopies> spread = pitchSpread;
    if (lanes)
    {
        for (int L = 0; L < layers; ++L)
        {
            LayerRun run;
            run.read = read;
            run.n = n;
            run.pitch = pitch;
            run.base = baseIncrement[L];
            run.pitchRow = pitchRow;
            run.levelRow = levelRow;
            run.levelParameter = levelParameter;
            run.stackGain = stackGain;
            run.spread = spread.data();
            run.copies = c;
            run.dst = (L & 1) == 0 ? left : right;
            const int done = runLayerInLanes (run, phases[(size_t) L].data());
            if (done < n)
                return done;
        }
        return n;
    }

    for (int L = 0; L < layers; ++L)
    {
        std::array<double, kMaxCopies> ph = phases[(size_t) L];
        const double base = baseIncrement[L];
        double* dst = (L & 1) == 0 ? left : right;

        // One 8-sample slot at a time (level and pitch modulation hold for a
        // slot); inside it the copies run four at a time, so four independent
        // phase chains keep the processor busy. Each sample still sums its
        // copies in order 0, 1, 2, ...
        for (int start = 0; start < n; start += kSlotSize)
        {
            const int slot = start >> kSlotShift;
            const double pitchMod = slotPitch (pitchRow, slot);
            const double level = slotLevel (levelParameter, levelRow, slot);
            int m = std::min (kSlotSize, n - start);
            if (std::isnan (ph[0]))
            {
                ph[0] = 0.0;
                phases[(size_t) L] = ph;
                return start;
            }
            double inc[kSlotSize];
            const bool abandon = slotIncrements (base, pitch + start, pitchMod, m, inc);

            if (c == 1)
            {
                // One copy: its value is the sum (0 + value, as the stack adds it).
                double p0 = ph[0];
                const double d0 = spread[0];
                for (int j = 0; j < m; ++j)
                {
                    const double one = 0.0 + sampleAt (p0);
                    dst[start + j] += one * level * stackGain;
                    p0 = wrapPhase (p0 + inc[j] * d0);
                }
                ph[0] = p0;
                if (abandon)
                {
                    phases[(size_t) L] = ph;
                    return start + m;
                }
                continue;
            }

            double sum[kSlotSize] = {};
            addCopies (c, m, ph.data(), spread.data(), inc, sum, [&] (double p, int, int) noexcept { return sampleAt (p); });
            for (int j = 0; j < m; ++j)
                dst[start + j] += sum[j] * level * stackGain;

            if (abandon)
            {
                phases[(size_t) L] = ph;
                return start + m;
            }
        }
        phases[(size_t) L] = ph;
    }
    return n;
}

template <ShapeOscillator::Kind K>
int ShapeOscillator::runPwmLayers (int n, const double* pitch, const double* baseIncrement, int layers,
                                   const double* pitchRow, const double* levelRow, const double* pwmRow,
                                   double levelParameter, double* left, double* right) noexcept
{
    const double* A = shape.a;
    const double* B = shape.b;
    const double f = shape.fraction;
    const int c = copies;
    const double stackGain = 1.0 / (1.0 + kStackGain * c);
    layers = std::clamp (layers, 1, kMaxLayers);
    constexpr int kSlotSize = 1 << kSlotShift;

    auto sampleAt = [&] (double p, double width, double q) noexcept {
        const int ip = (int) p;
        if constexpr (K == kPulse)
        {
            const double w = std::clamp (width + q, -kPwmLimit, kPwmLimit);
            return w - f * B[(int) (kHalf * w + kHalf + p) & kMask] + B[ip];
        }
        else
        {
            const double u = std::clamp (width + f + q, 0.0, 1.0);
            return p < kCycle * u ? A[ip] : B[ip];
        }
    };
    auto widthAt = [this] (double pwmPhase) noexcept {
        return pwmDepth * sine[(int) (kCycle * pwmPhase) & kMask] * kPwmDepthScale;
    };

    const std::array<double, kMaxCopies> spread = pitchSpread;
    // Widths per slot sample and copy: before (layer 0) and after (other layers) the move.
    double before[kSlotSize][kMaxCopies], after[kSlotSize][kMaxCopies];
    std::array<std::array<double, kMaxCopies>, kMaxLayers> ph = phases;

    for (int start = 0; start < n; start += kSlotSize)
    {
        const int slot = start >> kSlotShift;
        const double pitchMod = slotPitch (pitchRow, slot);
        const double level = slotLevel (levelParameter, levelRow, slot);
        const double q = pwmRow != nullptr ? pwmRow[slot] : 0.0;
        const int m = std::min (kSlotSize, n - start);

        // A pitch or phase that is not a number ends the block where it appears
        // (the voice then drops the block).
        for (int j = 0; j < m; ++j)
            for (int L = 0; L < layers; ++L)
                if (std::isnan (baseIncrement[L] * pitch[start + j] * pitchMod) || std::isnan (ph[(size_t) L][0]))
                {
                    if (std::isnan (ph[(size_t) L][0]))
                        ph[(size_t) L][0] = 0.0;
                    phases = ph;
                    return start + j;
                }

        for (int j = 0; j < m; ++j)
            for (int k = 0; k < c; ++k)
            {
                before[j][k] = widthAt (pwmPhases[(size_t) k]);
                double w = pwmPhases[(size_t) k] + pwmIncrement * pwmSpread[(size_t) k];
                if (w > 1.0)
                    w -= 1.0;
                pwmPhases[(size_t) k] = (w >= 0.0 && w <= 1.0) ? w : 0.0;
                after[j][k] = widthAt (pwmPhases[(size_t) k]);
            }

        for (int L = 0; L < layers; ++L)
        {
            auto& phase = ph[(size_t) L];
            const double (*width)[kMaxCopies] = L == 0 ? before : after;
            const double base = baseIncrement[L];
            double inc[kSlotSize];
            for (int j = 0; j < m; ++j)
                inc[j] = base * pitch[start + j] * pitchMod;

            double sum[kSlotSize] = {};
            addCopies (c, m, phase.data(), spread.data(), inc, sum,
                       [&] (double p, int k, int j) noexcept { return sampleAt (p, width[j][k], q); });
            double* dst = (L & 1) == 0 ? left : right;
            for (int j = 0; j < m; ++j)
                dst[start + j] += sum[j] * level * stackGain;
        }
    }
    phases = ph;
    return n;
}

} // namespace solvane
