#include "engine/oscillators/ShapeOscillator.h"

#include "engine/VectorPath.h"
#include "engine/oscillators/PhaseWrap.h"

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
} // namespace

#if SOLVANE_SHAPE_LANES
namespace
{
// The copies of a stack, four to a 256-bit register: each lane does what the
// plain loop does for its copy (read, step, wrap), so every value has the same
// bits; each sample then adds its copies in order 0, 1, 2, ... as the plain
// loop does, and the output stage is the same products in the same order.
__attribute__ ((target ("avx2"))) void storeLanes (const __m256d (&p)[3], double* lanes, double* ph, int copies) noexcept
{
    for (int g = 0; g < 3; ++g)
        _mm256_store_pd (lanes + 4 * g, p[g]);
    for (int k = 0; k < copies; ++k)
        ph[k] = lanes[k];
}

// m steps of every copy: read the mixed cycle, then move on and wrap. Checked:
// a step may leave the cycle by more than one subtraction brings back.
template <int Groups, bool Switch, bool Checked>
__attribute__ ((target ("avx2"), always_inline)) inline void stepCopies (const ShapeOscillator::MixedRead& r, __m256d (&p)[3],
                                                                         const __m256d (&d)[3], const double* inc, int m,
                                                                         __m256d (&values)[3][8]) noexcept
{
    const double* const table = r.table;
    const __m256d cycle = _mm256_set1_pd (ShapeOscillator::kCycle);
    const __m256d zero = _mm256_setzero_pd();
    for (int j = 0; j < m; ++j)
    {
        const __m256d step = _mm256_set1_pd (inc[j]);
 #pragma GCC unroll 3
        for (int g = 0; g < Groups; ++g)
        {
            const __m128i index = _mm256_cvttpd_epi32 (p[g]);
            // Four plain loads beat the gather instruction on the processors measured.
            alignas (16) int at[4];
            _mm_store_si128 (reinterpret_cast<__m128i*> (at), index);
            __m256d v = _mm256_set_pd (table[at[3]], table[at[2]], table[at[1]], table[at[0]]);
            if constexpr (Switch)
            {
                const __m128i atBoundary = _mm_cmpeq_epi32 (index, _mm_set1_epi32 (r.boundary));
                if (! _mm_testz_si128 (atBoundary, atBoundary))
                {
                    alignas (32) double pl[4], vl[4];
                    _mm256_store_pd (pl, p[g]);
                    _mm256_store_pd (vl, v);
                    for (int l = 0; l < 4; ++l)
                        if (at[l] == r.boundary)
                            vl[l] = pl[l] < r.switchPoint ? r.a[r.boundary] : r.b[r.boundary];
                    v = _mm256_load_pd (vl);
                }
            }
            values[g][j] = v;

            const __m256d x = _mm256_add_pd (p[g], _mm256_mul_pd (step, d[g]));
            // The subtraction runs beside the comparison, so the phase chain is shorter.
            __m256d y = _mm256_blendv_pd (x, _mm256_sub_pd (x, cycle), _mm256_cmp_pd (x, cycle, _CMP_GE_OQ));
            if constexpr (Checked)
            {
                const __m256d inside = _mm256_and_pd (_mm256_cmp_pd (y, zero, _CMP_GE_OQ), _mm256_cmp_pd (y, cycle, _CMP_LT_OQ));
                if (_mm256_movemask_pd (inside) != 0xF)
                {
                    alignas (32) double xl[4];
                    _mm256_store_pd (xl, x);
                    for (double& e : xl)
                        e = wrapPhase (e);
                    y = _mm256_load_pd (xl);
                }
            }
            p[g] = y;
        }
    }
}

template <int Groups, bool Switch>
__attribute__ ((target ("avx2"))) int layerInLanesAvx2 (const ShapeOscillator::LayerRun& run, double* ph) noexcept
{
    constexpr int kGroups = 3;
    constexpr int groups = Groups; // a constant, so the groups' registers stay registers
    constexpr int kLanes = 4 * kGroups;
    constexpr int kSlot = 1 << kSlotShift;
    static_assert (ShapeOscillator::kMaxCopies <= kLanes, "a stack fits the lanes");
    const int copies = run.copies;
    const ShapeOscillator::MixedRead& r = run.read;

    alignas (32) double lanes[kLanes], spreadIn[kLanes];
    for (int k = 0; k < kLanes; ++k)
    {
        // Lanes past the stack step by the base increment from 0 and are never read back.
        lanes[k] = k < copies ? ph[k] : 0.0;
        spreadIn[k] = k < copies ? run.spread[k] : 1.0;
    }
    const double spreadLowest = *std::min_element (spreadIn, spreadIn + kLanes);
    const double spreadHighest = *std::max_element (spreadIn, spreadIn + kLanes);
    __m256d p[kGroups], d[kGroups];
    for (int g = 0; g < kGroups; ++g)
    {
        p[g] = _mm256_load_pd (lanes + 4 * g);
        d[g] = _mm256_load_pd (spreadIn + 4 * g);
    }

    const __m256d cycle = _mm256_set1_pd (ShapeOscillator::kCycle);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d stackGain = _mm256_set1_pd (run.stackGain);
    __m256d values[kGroups][kSlot];

    for (int start = 0; start < run.n; start += kSlot)
    {
        const int slot = start >> kSlotShift;
        const double pitchMod = run.pitchRow != nullptr ? run.pitchRow[slot] : 1.0;
        const double level = run.levelRow != nullptr ? std::clamp (run.levelParameter + run.levelRow[slot], 0.0, 2.0)
                                                     : run.levelParameter;
        int m = std::min (kSlot, run.n - start);
        if (std::isnan (_mm256_cvtsd_f64 (p[0])))
        {
            storeLanes (p, lanes, ph, copies);
            ph[0] = 0.0;
            return start;
        }
        double inc[kSlot];
        const bool abandon = slotIncrements (run.base, run.pitch + start, pitchMod, m, inc);

        // When every phase is inside the cycle and every step lies in
        // [0, cycle), one subtraction wraps each new phase into the cycle, and
        // the check for the slow path can be left out of the slot.
        double lowest = inc[0], highest = inc[0];
        for (int j = 1; j < m; ++j)
        {
            lowest = std::min (lowest, inc[j]);
            highest = std::max (highest, inc[j]);
        }
        __m256d inRange = _mm256_castsi256_pd (_mm256_set1_epi64x (-1));
        for (int g = 0; g < groups; ++g)
            inRange = _mm256_and_pd (inRange, _mm256_and_pd (_mm256_cmp_pd (p[g], zero, _CMP_GE_OQ),
                                                             _mm256_cmp_pd (p[g], cycle, _CMP_LT_OQ)));
        const bool plainSteps = m > 0 && lowest >= 0.0 && spreadLowest >= 0.0 && highest * spreadHighest < ShapeOscillator::kCycle
                                && _mm256_movemask_pd (inRange) == 0xF;
        if (plainSteps)
            stepCopies<Groups, Switch, false> (r, p, d, inc, m, values);
        else
            stepCopies<Groups, Switch, true> (r, p, d, inc, m, values);

        // Four samples at a time: four sample registers (lanes = copies) turn
        // into four copy registers (lanes = samples), added in copy order.
        double* dst = run.dst + start;
        const __m256d gain = _mm256_set1_pd (level);
        if (m < kSlot)
            for (int g = 0; g < groups; ++g)
                for (int j = m; j < kSlot; ++j)
                    values[g][j] = zero;
        // Each half of the slot is one chain of additions; the copies' count
        // in the last group is a choice of four, so every copy register stays
        // a register (a loop over it would go through memory).
        const int inLastGroup = copies - 4 * (groups - 1);
        for (int h = 0; h < 2; ++h)
        {
            __m256d acc = zero;
 #pragma GCC unroll 3
            for (int g = 0; g < groups; ++g)
            {
                const __m256d* v = values[g] + 4 * h;
                const __m256d t0 = _mm256_unpacklo_pd (v[0], v[1]);
                const __m256d t1 = _mm256_unpackhi_pd (v[0], v[1]);
                const __m256d t2 = _mm256_unpacklo_pd (v[2], v[3]);
                const __m256d t3 = _mm256_unpackhi_pd (v[2], v[3]);
                const int inGroup = g < groups - 1 ? 4 : inLastGroup;
                acc = _mm256_add_pd (acc, _mm256_permute2f128_pd (t0, t2, 0x20));
                if (inGroup > 1)
                    acc = _mm256_add_pd (acc, _mm256_permute2f128_pd (t1, t3, 0x20));
                if (inGroup > 2)
                    acc = _mm256_add_pd (acc, _mm256_permute2f128_pd (t0, t2, 0x31));
                if (inGroup > 3)
                    acc = _mm256_add_pd (acc, _mm256_permute2f128_pd (t1, t3, 0x31));
            }
            const int j0 = 4 * h;
            const __m256d scaled = _mm256_mul_pd (_mm256_mul_pd (acc, gain), stackGain);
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

        if (abandon)
        {
            storeLanes (p, lanes, ph, copies);
            return start + m;
        }
    }
    storeLanes (p, lanes, ph, copies);
    return run.n;
}
} // namespace
#endif

int ShapeOscillator::runLayerInLanes (const LayerRun& run, double* phasesOfLayer) noexcept
{
#if SOLVANE_SHAPE_LANES
    const bool switching = run.read.boundary >= 0;
    switch ((run.copies + 3) / 4)
    {
        case 1: return switching ? layerInLanesAvx2<1, true> (run, phasesOfLayer) : layerInLanesAvx2<1, false> (run, phasesOfLayer);
        case 2: return switching ? layerInLanesAvx2<2, true> (run, phasesOfLayer) : layerInLanesAvx2<2, false> (run, phasesOfLayer);
        default: return switching ? layerInLanesAvx2<3, true> (run, phasesOfLayer) : layerInLanesAvx2<3, false> (run, phasesOfLayer);
    }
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
            const double pitchMod = pitchRow != nullptr ? pitchRow[slot] : 1.0;
            const double level = levelRow != nullptr ? std::clamp (levelParameter + levelRow[slot], 0.0, 2.0) : levelParameter;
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
            {
                int k = 0;
                for (; k + 4 <= c; k += 4)
                {
                    double p0 = ph[(size_t) k], p1 = ph[(size_t) k + 1], p2 = ph[(size_t) k + 2], p3 = ph[(size_t) k + 3];
                    const double d0 = spread[(size_t) k], d1 = spread[(size_t) k + 1], d2 = spread[(size_t) k + 2], d3 = spread[(size_t) k + 3];
                    for (int j = 0; j < m; ++j)
                    {
                        const double s0 = sampleAt (p0), s1 = sampleAt (p1), s2 = sampleAt (p2), s3 = sampleAt (p3);
                        sum[j] += s0;
                        sum[j] += s1;
                        sum[j] += s2;
                        sum[j] += s3;
                        p0 = wrapPhase (p0 + inc[j] * d0);
                        p1 = wrapPhase (p1 + inc[j] * d1);
                        p2 = wrapPhase (p2 + inc[j] * d2);
                        p3 = wrapPhase (p3 + inc[j] * d3);
                    }
                    ph[(size_t) k] = p0;
                    ph[(size_t) k + 1] = p1;
                    ph[(size_t) k + 2] = p2;
                    ph[(size_t) k + 3] = p3;
                }
                for (; k < c; ++k)
                {
                    double p0 = ph[(size_t) k];
                    const double d0 = spread[(size_t) k];
                    for (int j = 0; j < m; ++j)
                    {
                        sum[j] += sampleAt (p0);
                        p0 = wrapPhase (p0 + inc[j] * d0);
                    }
                    ph[(size_t) k] = p0;
                }
            }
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
        const double pitchMod = pitchRow != nullptr ? pitchRow[slot] : 1.0;
        const double level = levelRow != nullptr ? std::clamp (levelParameter + levelRow[slot], 0.0, 2.0) : levelParameter;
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
            int k = 0;
            for (; k + 4 <= c; k += 4)
            {
                double p0 = phase[(size_t) k], p1 = phase[(size_t) k + 1], p2 = phase[(size_t) k + 2], p3 = phase[(size_t) k + 3];
                const double d0 = spread[(size_t) k], d1 = spread[(size_t) k + 1], d2 = spread[(size_t) k + 2], d3 = spread[(size_t) k + 3];
                for (int j = 0; j < m; ++j)
                {
                    const double s0 = sampleAt (p0, width[j][k], q), s1 = sampleAt (p1, width[j][k + 1], q);
                    const double s2 = sampleAt (p2, width[j][k + 2], q), s3 = sampleAt (p3, width[j][k + 3], q);
                    sum[j] += s0;
                    sum[j] += s1;
                    sum[j] += s2;
                    sum[j] += s3;
                    p0 = wrapPhase (p0 + inc[j] * d0);
                    p1 = wrapPhase (p1 + inc[j] * d1);
                    p2 = wrapPhase (p2 + inc[j] * d2);
                    p3 = wrapPhase (p3 + inc[j] * d3);
                }
                phase[(size_t) k] = p0;
                phase[(size_t) k + 1] = p1;
                phase[(size_t) k + 2] = p2;
                phase[(size_t) k + 3] = p3;
            }
            for (; k < c; ++k)
            {
                double p0 = phase[(size_t) k];
                const double d0 = spread[(size_t) k];
                for (int j = 0; j < m; ++j)
                {
                    sum[j] += sampleAt (p0, width[j][k], q);
                    p0 = wrapPhase (p0 + inc[j] * d0);
                }
                phase[(size_t) k] = p0;
            }
            double* dst = (L & 1) == 0 ? left : right;
            for (int j = 0; j < m; ++j)
                dst[start + j] += sum[j] * level * stackGain;
        }
    }
    phases = ph;
    return n;
}

} // namespace solvane
