#include "engine/spline/SplineOscillator.h"

#include "core/ParameterIds.h"
#include "core/TimeBase.h"
#include "engine/Lfo.h"

#include <algorithm>
#include <atomic>
#include <cmath>

// SSE2 is part of every x86-64 processor; AVX2 is chosen at run time.
#if defined(__GNUC__) && defined(__x86_64__)
 #define SOLVANE_SPLINE_AVX2 1
 #include <immintrin.h>
#else
 #define SOLVANE_SPLINE_AVX2 0
 #if defined(__SSE2__)
  #include <emmintrin.h>
 #endif
#endif

namespace solvane
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

// Oversampling: 1 up to note index 50, then one more step per 15 notes.
constexpr int kOversamplingFirstNote = 50;
constexpr int kOversamplingNotesPerStep = 15;
constexpr int kOversamplingAboveFirstNote = 2;

// Point modulation.
enum Axis
{
    kAxisOff = 0,
    kAxisHorizontal = 1,
    kAxisVertical = 2
};
enum Mode
{
    kSpeedRelativeToNote = 0,
    kSpeedRelativeToBeat = 1,
    kLfo1 = 2,
    kLfo2 = 3,
    kAmpEnvelope = 4,
    kFilterEnvelope = 5,
    kAmpEnvelopeInverted = 6,
    kFilterEnvelopeInverted = 7,
    kSpeedInHz = 8
};
enum Wave
{
    kSine = 0,
    kTriangle = 1,
    kSaw = 2,
    kReverseSaw = 3,
    kSquare = 4,
    kThisShape = 5,
    kCapturedShape = 6,
    kRandomHold = 7,
    kRandomGlide = 8
};
// What the editor stores for "1/2" under "speed relative to note": the group
// then flips between +depth and -depth on every cycle.
constexpr double kHalfSpeed = 0.5;
// A note-relative group at speed 0 still drifts, faster for later points.
constexpr double kIdleDriftPerPoint = 0.00002;
// Beat-relative speeds are stored as beats / 32; hertz speeds as sqrt(hz / 100).
constexpr double kBeatSpeedScale = 32.0;
constexpr double kHzSpeedScale = 100.0;
// A modulated level stays inside [-2, 2]; positions are not limited.
constexpr double kLevelBound = 2.0;

// Drawing.
constexpr int kQuadraticStepsPerSample = 15;
constexpr int kCubicStepsPerSample = 12;
constexpr double kWalkStartProgress = 0.000001;
// A linear segment parks its unused first control point just below-left of its end.
constexpr double kParkedControlOffset = 0.01;
// Limits the stretch a spline that ends far short of x = 1 may ask for, so the
// cycle length stays an exact integer however long such a note is held.
constexpr double kMaxCarry = 16777216.0;

// Exact path.
constexpr double kBendSmoothing = 0.0159;
constexpr double kBendInUse = 0.0001;
constexpr double kMaxReadSpeed = 16.0;
constexpr double kVibratoScale = 0.05;
// The read sum is bounded at 4, or at the largest level b samples can reach when
// b is above 2, so legitimate waveforms of high oversampled notes are never cut.
constexpr float kExactSumLimit = 4.0f;

// Pitch factor: floor(48 p81) - 24 semitones, plus or minus one from p82.
constexpr double kCoarseSteps = 48.0, kCoarseCentre = 24.0;
constexpr double kFineRange = 2.0;
constexpr double kVolumeForPitchRefresh = 0.005;

// Random values: a 15-bit generator, R = -1 + r / (32767 / 2).
constexpr double kRandomHalfRange = 32767.0 / 2.0;

std::atomic<int> serialCounter { 0 };

inline int normalisedKind (std::int32_t kind) noexcept
{
    switch (kind)
    {
        case SplinePoint::kKindStop:
        case SplinePoint::kKindLinear:
        case SplinePoint::kKindQuadratic:
        case SplinePoint::kKindCubic:
            return kind;
        default:
            return SplinePoint::kKindEnd;
    }
}

inline int groupsForKind (int kind) noexcept
{
    switch (kind)
    {
        case SplinePoint::kKindLinear: return 1;
        case SplinePoint::kKindQuadratic: return 2;
        case SplinePoint::kKindCubic: return 3;
        default: return 0;
    }
}

inline double& coordinate (SplinePoint& p, int group, bool vertical) noexcept
{
    switch (group)
    {
        case 0: return vertical ? p.y : p.x;
        case 1: return vertical ? p.c1y : p.c1x;
        default: return vertical ? p.c2y : p.c2x;
    }
}

inline double coordinate (const SplinePoint& p, int group, bool vertical) noexcept
{
    return coordinate (const_cast<SplinePoint&> (p), group, vertical);
}

inline double triangle (double ph) noexcept
{
    // Starts at 0 and rises first, like the sine.
    if (ph < 0.25)
        return 4.0 * ph;
    if (ph < 0.75)
        return 2.0 - 4.0 * ph;
    return 4.0 * ph - 4.0;
}

inline bool hasAnyAxis (const SplinePoint& p) noexcept
{
    return p.group[0].axis != kAxisOff || p.group[1].axis != kAxisOff || p.group[2].axis != kAxisOff;
}

// The horizontal progress of a segment's curve is measured in its own width;
// a segment of no width has none.
inline double relativeToSegment (double value, double start, double width) noexcept
{
    return width != 0.0 ? (value - start) / width : 0.0;
}

// Lines are drawn several samples per division instruction. Each lane
// computes t = j / count and (1 - t) y0 + t y1 with the same correctly rounded
// operations in the same order as the scalar formula, so every sample is the
// one the scalar loop draws. Each returns how many samples it drew (a multiple
// of its width).
#if defined(__SSE2__)
int drawLineSse2 (double* out, int count, double y0, double y1) noexcept
{
    const __m128d n = _mm_set1_pd ((double) count), one = _mm_set1_pd (1.0), step = _mm_set1_pd (2.0);
    const __m128d from = _mm_set1_pd (y0), to = _mm_set1_pd (y1);
    __m128d index = _mm_set_pd (1.0, 0.0);
    int j = 0;
    for (; j + 1 < count; j += 2)
    {
        const __m128d t = _mm_div_pd (index, n);
        _mm_storeu_pd (out + j, _mm_add_pd (_mm_mul_pd (_mm_sub_pd (one, t), from), _mm_mul_pd (t, to)));
        index = _mm_add_pd (index, step);
    }
    return j;
}
#endif

#if SOLVANE_SPLINE_AVX2
// Never with FMA: a fused multiply-add rounds once where the formula rounds twice.
__attribute__ ((target ("avx2"))) int drawLineAvx2 (double* out, int count, double y0, double y1) noexcept
{
    const __m256d n = _mm256_set1_pd ((double) count), one = _mm256_set1_pd (1.0), step = _mm256_set1_pd (4.0);
    const __m256d from = _mm256_set1_pd (y0), to = _mm256_set1_pd (y1);
    __m256d index = _mm256_set_pd (3.0, 2.0, 1.0, 0.0);
    int j = 0;
    for (; j + 3 < count; j += 4)
    {
        const __m256d t = _mm256_div_pd (index, n);
        _mm256_storeu_pd (out + j, _mm256_add_pd (_mm256_mul_pd (_mm256_sub_pd (one, t), from), _mm256_mul_pd (t, to)));
        index = _mm256_add_pd (index, step);
    }
    return j;
}

bool cpuHasAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
}
#endif

// The horizontal progress of the two curve kinds as polynomials in the curve
// parameter, for one step or (with SSE2) two steps at once.
struct QuadraticProgress
{
    double a1, a2;
    double operator() (double t) const noexcept { return t * (a1 + a2 * t); }
#if defined(__SSE2__)
    __m128d operator() (__m128d t) const noexcept
    {
        return _mm_mul_pd (t, _mm_add_pd (_mm_set1_pd (a1), _mm_mul_pd (_mm_set1_pd (a2), t)));
    }
#endif
#if SOLVANE_SPLINE_AVX2
    __attribute__ ((target ("avx2"))) __m256d operator() (__m256d t) const noexcept
    {
        return _mm256_mul_pd (t, _mm256_add_pd (_mm256_set1_pd (a1), _mm256_mul_pd (_mm256_set1_pd (a2), t)));
    }
#endif
};

struct CubicProgress
{
    double a1, a2, a3;
    double operator() (double t) const noexcept { return t * (a1 + t * (a2 + t * a3)); }
#if defined(__SSE2__)
    __m128d operator() (__m128d t) const noexcept
    {
        const __m128d inner = _mm_add_pd (_mm_set1_pd (a2), _mm_mul_pd (t, _mm_set1_pd (a3)));
        return _mm_mul_pd (t, _mm_add_pd (_mm_set1_pd (a1), _mm_mul_pd (t, inner)));
    }
#endif
#if SOLVANE_SPLINE_AVX2
    __attribute__ ((target ("avx2"))) __m256d operator() (__m256d t) const noexcept
    {
        const __m256d inner = _mm256_add_pd (_mm256_set1_pd (a2), _mm256_mul_pd (t, _mm256_set1_pd (a3)));
        return _mm256_mul_pd (t, _mm256_add_pd (_mm256_set1_pd (a1), _mm256_mul_pd (t, inner)));
    }
#endif
};

// The fixed-step walk shared by both curve kinds: the curve parameter moves in
// equal steps, and a sample is emitted every time the horizontal progress has
// moved on by one sample width (twice when a step passes two widths). The
// progress after step k is X(t_k) plus the start offset, less the widths
// already emitted, so each step only compares X with the next threshold; the
// level is evaluated only where a sample is emitted. Steps are checked four at
// a time and looked at one by one only when one of the four reaches the threshold.
template <typename Progress, typename Level>
int walkCurve (double* out, int count, int stepsPerSample, const Progress& progressAt, const Level& levelAt) noexcept
{
    constexpr int kGroup = 4;
    const double width = 1.0 / (count + 1);
    const int steps = stepsPerSample * (count + 1);
    const double dt = width / stepsPerSample;
    int emitted = 0;
    double next = width - kWalkStartProgress;

    auto visit = [&] (int k, double x) noexcept {
        while (x >= next && emitted < count)
        {
            out[emitted++] = levelAt (k * dt);
            next = (emitted + 1) * width - kWalkStartProgress;
        }
    };

    int k = 1;
#if defined(__SSE2__)
    // Two steps per instruction: each lane holds k exactly and computes
    // k dt and the progress with the scalar formula's operations.
    const __m128d dtv = _mm_set1_pd (dt), two = _mm_set1_pd (2.0), four = _mm_set1_pd ((double) kGroup);
    __m128d kv = _mm_set_pd (2.0, 1.0);
    for (; k + kGroup - 1 <= steps && emitted < count; k += kGroup, kv = _mm_add_pd (kv, four))
    {
        const __m128d x01 = progressAt (_mm_mul_pd (kv, dtv));
        const __m128d x23 = progressAt (_mm_mul_pd (_mm_add_pd (kv, two), dtv));
        const __m128d threshold = _mm_set1_pd (next);
        if (_mm_movemask_pd (_mm_or_pd (_mm_cmpge_pd (x01, threshold), _mm_cmpge_pd (x23, threshold))) == 0)
            continue;
        double x[kGroup];
        _mm_storeu_pd (x, x01);
        _mm_storeu_pd (x + 2, x23);
        for (int j = 0; j < kGroup; ++j)
            visit (k + j, x[j]);
    }
#else
    for (; k + kGroup - 1 <= steps && emitted < count; k += kGroup)
    {
        double x[kGroup];
        for (int j = 0; j < kGroup; ++j)
            x[j] = progressAt ((k + j) * dt);
        if (std::max (std::max (x[0], x[1]), std::max (x[2], x[3])) < next)
            continue;
        for (int j = 0; j < kGroup; ++j)
            visit (k + j, x[j]);
    }
#endif
    for (; k <= steps && emitted < count; ++k)
        visit (k, progressAt (k * dt));

    // a curve whose progress falls short gets one more sample at its end level
    if (emitted < count)
        out[emitted++] = levelAt (steps * dt);
    return emitted;
}

#if SOLVANE_SPLINE_AVX2
// The same walk with the four steps of a group in one AVX2 register.
template <typename Progress, typename Level>
__attribute__ ((target ("avx2"))) int walkCurveAvx2 (double* out, int count, int stepsPerSample, const Progress& progressAt,
                                                     const Level& levelAt) noexcept
{
    constexpr int kGroup = 4;
    const double width = 1.0 / (count + 1);
    const int steps = stepsPerSample * (count + 1);
    const double dt = width / stepsPerSample;
    int emitted = 0;
    double next = width - kWalkStartProgress;

    auto visit = [&] (int k, double x) noexcept {
        while (x >= next && emitted < count)
        {
            out[emitted++] = levelAt (k * dt);
            next = (emitted + 1) * width - kWalkStartProgress;
        }
    };

    int k = 1;
    const __m256d dtv = _mm256_set1_pd (dt), four = _mm256_set1_pd ((double) kGroup);
    __m256d kv = _mm256_set_pd (4.0, 3.0, 2.0, 1.0);
    for (; k + kGroup - 1 <= steps && emitted < count; k += kGroup, kv = _mm256_add_pd (kv, four))
    {
        const __m256d x = progressAt (_mm256_mul_pd (kv, dtv));
        // ordered: a lane that is not a number never reaches the threshold, as in visit
        if (_mm256_movemask_pd (_mm256_cmp_pd (x, _mm256_set1_pd (next), _CMP_GE_OQ)) == 0)
            continue;
        double xs[kGroup];
        _mm256_storeu_pd (xs, x);
        for (int j = 0; j < kGroup; ++j)
            visit (k + j, xs[j]);
    }
    for (; k <= steps && emitted < count; ++k)
        visit (k, progressAt (k * dt));

    if (emitted < count)
        out[emitted++] = levelAt (steps * dt);
    return emitted;
}
#endif
} // namespace

SplineOscillator::SplineOscillator() : SplineOscillator (nullptr) {}

SplineOscillator::SplineOscillator (double* cycleMemory)
{
    if (cycleMemory == nullptr)
    {
        ownCycle = ResidentBlock ((std::size_t) kCycleCapacity * sizeof (double));
        cycleMemory = ownCycle.doubles();
    }
    cycle = cycleMemory;
#if SOLVANE_SPLINE_AVX2
    wideInstructions = cpuHasAvx2();
#endif
    serialNumber = serialCounter.fetch_add (1, std::memory_order_relaxed);
    randomState = 0x9e3779b9u ^ (std::uint32_t) serialNumber;
    smoothingForOversampling[0] = 1.0f;
    for (int b = 1; b <= kMaxOversampling; ++b)
        smoothingForOversampling[(size_t) b] = 1.0f - std::exp (-(float) kPi / (float) b);
}

void SplineOscillator::prepare (const Links& l) noexcept
{
    links = l;
    lastGeneration = -1;
}

void SplineOscillator::setLfoSources (const Lfo* lfo1, const Lfo* lfo2, const Lfo* vibrato) noexcept
{
    lfoSource[0] = lfo1;
    lfoSource[1] = lfo2;
    vibratoLfo = vibrato;
}

void SplineOscillator::reset() noexcept
{
    position = 0.0;
    carry = 0.0;
    cycleLength = 0;
    glideActive = false;
    glideRatio = 1.0;
    bendTarget = 1.0;
    smoothedBend = 1.0;
    for (auto& point : groupState)
        for (auto& g : point)
            g = GroupState {};
}

int SplineOscillator::oversamplingForNote (int noteIndex, bool exactPath) noexcept
{
    int b = noteIndex <= kOversamplingFirstNote
                ? 1
                : (noteIndex - kOversamplingFirstNote) / kOversamplingNotesPerStep + kOversamplingAboveFirstNote;
    if (exactPath)
        ++b;
    return std::min (b, kMaxOversampling);
}

void SplineOscillator::setOversamplingFromNote (int noteIndex, bool pitchRowsModulated) noexcept
{
    oversampling = oversamplingForNote (noteIndex, pitchCanMove (pitchRowsModulated));
}

double SplineOscillator::pitchFactorFor (double coarse, double fine) noexcept
{
    const double semitones = std::floor (kCoarseSteps * coarse) - kCoarseCentre + kFineRange * (fine - 0.5);
    return std::pow (2.0, semitones / 12.0);
}

void SplineOscillator::refreshPitchFactor() noexcept
{
    const ParameterValue* p = links.parameters;
    if (p != nullptr && (double) p[param::osc4Level] > kVolumeForPitchRefresh)
        pitchFactor = pitchFactorFor (p[param::osc4NoteShift], p[param::osc4FineTune]);
}

void SplineOscillator::setGlide (bool active, double ratio, double step) noexcept
{
    glideActive = active;
    glideRatio = active ? ratio : 1.0;
    glideStep = step;
}

void SplineOscillator::setBend (double bend, double depth) noexcept
{
    bendTarget = bend;
    vibratoDepth = depth;
}

void SplineOscillator::setSamplesPerBeat (int samples) noexcept
{
    // The beat-relative point speed divides by it.
    samplesPerBeat = std::max (samples, 1);
}

bool SplineOscillator::pitchCanMove (bool pitchRowsModulated) const noexcept
{
    return std::abs (bendTarget - 1.0) > kBendInUse || std::abs (smoothedBend - 1.0) > kBendInUse
           || pitchRowsModulated || glideActive || (vibratoLfo != nullptr && vibratoDepth > 0.0);
}

bool SplineOscillator::usesExactPath (const BlockInputs& in) const noexcept
{
    return pitchCanMove (in.pitch != nullptr || in.overallPitch != nullptr);
}

void SplineOscillator::process (int n, double* destination, double baseIncrement, double amplitude, const BlockInputs& in) noexcept
{
    if (links.masterPoints == nullptr || destination == nullptr || n <= 0)
        return;

    const double length = kPhaseUnitsPerCycle / baseIncrement * oversampling / pitchFactor;
    if (! (length > 0.0 && length <= kCycleCapacity))
        return; // too long for the cycle buffer (or no pitch at all): silent for this block
    requestedLength = length;

    if (usesExactPath (in))
        processExact (n, destination, amplitude, in);
    else
        processPlain (n, destination, amplitude, in);
}

void SplineOscillator::processPlain (int n, double* destination, double amplitude, const BlockInputs& in) noexcept
{
    const double c = smoothingForOversampling[(size_t) oversampling];
    const int b = oversampling;
    const double perSample = 1.0 / b;
    const double* const cycleData = cycle;
    int pos = (int) position;
    int length = cycleLength;
    double y = smoothedSample;
    double a = amplitude;

    for (int start = 0; start < n; start += kControlInterval)
    {
        if (in.level != nullptr)
            a = amplitude * in.level[start / kControlInterval];
        const double gain = a * perSample, offset = 0.5 * a;
        const int end = std::min (start + kControlInterval, n);

        for (int i = start; i < end; ++i)
        {
            double sum = 0.0;
            int j = 0;
            for (;;)
            {
                for (; j < b && pos < length; ++j)
                {
                    y += c * (cycleData[pos] - y);
                    sum += y;
                    ++pos;
                }
                if (j == b)
                    break;
                pos = 0;
                if (! drawNextCycle (i, in))
                {
                    smoothedSample = y;
                    return;
                }
                length = cycleLength;
            }
            destination[i] += sum * gain - offset;
        }
    }
    position = pos;
    smoothedSample = y;
}

void SplineOscillator::processExact (int n, double* destination, double amplitude, const BlockInputs& in) noexcept
{
    // The read count is fixed for a note: each count gets its own loop with
    // the reads written out.
    switch (oversampling)
    {
        case 1: processExactWith<1> (n, destination, amplitude, in); break;
        case 2: processExactWith<2> (n, destination, amplitude, in); break;
        case 3: processExactWith<3> (n, destination, amplitude, in); break;
        case 4: processExactWith<4> (n, destination, amplitude, in); break;
        case 5: processExactWith<5> (n, destination, amplitude, in); break;
        case 6: processExactWith<6> (n, destination, amplitude, in); break;
        case 7: processExactWith<7> (n, destination, amplitude, in); break;
        case 8: processExactWith<8> (n, destination, amplitude, in); break;
        case 9: processExactWith<9> (n, destination, amplitude, in); break;
        default: processExactWith<kMaxOversampling> (n, destination, amplitude, in); break;
    }
}

template <int B>
void SplineOscillator::processExactWith (int n, double* destination, double amplitude, const BlockInputs& in) noexcept
{
    static_assert (B >= 1 && B <= kMaxOversampling, "a read count the oscillator can choose");
    constexpr double perSample = 1.0 / B;
    const float limit = std::max (kExactSumLimit, (float) (kLevelBound * B));
    const bool vibrato = vibratoLfo != nullptr && vibratoDepth > 0.0;
    double a = amplitude;
    double speed = 1.0;
    double reach = 0.0;
    const double* const cycleData = cycle;
    double pos = position;
    double length = cycleLength;

    for (int start = 0; start < n; start += kControlInterval)
    {
        const int slot = start / kControlInterval;
        if (in.level != nullptr)
            a = amplitude * in.level[slot];
        const double gain = a * perSample, offset = 0.5 * a;
        const int end = std::min (start + kControlInterval, n);

        // The slot's speed, after the glide's step for its first sample.
        advanceGlide();
        smoothedBend = kBendSmoothing * bendTarget + (1.0 - kBendSmoothing) * smoothedBend;
        const bool bendInUse = std::abs (bendTarget - 1.0) > kBendInUse || std::abs (smoothedBend - 1.0) > kBendInUse;
        speed = in.pitch != nullptr ? in.pitch[slot] : 1.0;
        if (in.overallPitch != nullptr)
            speed *= in.overallPitch[slot];
        if (glideActive)
            speed *= glideRatio;
        if (vibrato)
            speed *= 1.0 + vibratoDepth * kVibratoScale * lfoValue (*vibratoLfo, start, in.masterOffset);
        if (bendInUse)
            speed *= smoothedBend;
        speed = std::isnan (speed) ? 1.0 : std::clamp (speed, 0.0, kMaxReadSpeed);
        // How far a sample's reads can carry the position, with room to
        // spare for the rounding of the B additions.
        reach = B * speed + 1.0;

        for (int i = start;;)
        {
            // The reads stay in registers: the position, the cycle's length and
            // the running sum only go back to the members around a new cycle.
            // The index is formed at full width (the position is never
            // negative), which saves a sign extension per read.
            float sum = 0.0f;
            if (__builtin_expect (pos + reach < length, 1))
            {
                // Every read of this sample lies inside the cycle.
#pragma GCC unroll 10
                for (int j = 0; j < B; ++j)
                {
                    sum += (float) cycleData[(long) pos];
                    pos += speed;
                }
            }
            else
            {
                int j = 0;
                for (;;)
                {
                    for (; j < B && pos < length; ++j)
                    {
                        sum += (float) cycleData[(long) pos];
                        pos += speed;
                    }
                    if (j == B)
                        break;
                    position = pos;
                    if (! startNextCycles (i, in))
                        return;
                    pos = position;
                    length = cycleLength;
                }
            }
            sum = std::clamp (sum, -limit, limit);
            destination[i] += (double) sum * gain - offset;
            if (++i == end)
                break;
            advanceGlide();
        }
    }
    position = pos;
}

bool SplineOscillator::startNextCycles (int blockSample, const BlockInputs& in) noexcept
{
    while (position >= cycleLength)
    {
        position -= cycleLength;
        if (! drawNextCycle (blockSample, in))
            return false;
    }
    return true;
}

double SplineOscillator::lfoValue (const Lfo& lfo, int s, int masterOffset) noexcept
{
    const int at = (lfo.oneShot != 0 ? 0 : masterOffset) + s;
    return at < lfo.getCapacity() ? lfo.getBuffer()[at] : 0.0;
}

void SplineOscillator::advanceGlide() noexcept
{
    if (! glideActive)
        return;
    if (glideRatio < 1.0)
    {
        glideRatio += glideStep;
        if (glideRatio >= 1.0)
            glideActive = false;
    }
    else
    {
        glideRatio -= glideStep;
        if (glideRatio <= 1.0)
            glideActive = false;
    }
    if (! glideActive)
        glideRatio = 1.0;
}

double SplineOscillator::nextRandom() noexcept
{
    randomState = randomState * 214013u + 2531011u;
    const int r = (int) ((randomState >> 16) & 0x7fffu);
    return -1.0 + r / kRandomHalfRange;
}

void SplineOscillator::switchOff() noexcept
{
    cycleLength = 0;
    position = 0.0;
    if (links.parameters != nullptr)
        links.parameters[param::osc4Level] = 0.0;
}

bool SplineOscillator::drawNextCycle (int blockSample, const BlockInputs& in) noexcept
{
    int length = (int) requestedLength;
    carry += requestedLength - length;
    const int whole = (int) carry;
    length += whole;
    carry -= whole;

    const std::int32_t word = links.routingWord != nullptr ? links.routingWord->get() : 0;
    if ((word & kRoutingGenerationMask) != lastGeneration)
    {
        std::copy (links.masterPoints, links.masterPoints + kNumSplinePoints, work.begin());
        lastGeneration = word & kRoutingGenerationMask;
    }
    if ((word & kRoutingModulatedBit) != 0)
        applyPointModulation (length, blockSample, in);

    int drawn = 0;
    bool stopped = false;
    for (int i = 1; i < kNumSplinePoints; ++i)
    {
        const int kind = normalisedKind (work[(size_t) i].kind);
        if (kind == SplinePoint::kKindEnd)
            break;
        if (kind == SplinePoint::kKindStop)
        {
            stopped = true;
            break;
        }
        const int room = kCycleCapacity - drawn;
        if (room <= 0)
            break; // modulated or disordered positions can ask for more than the buffer holds
        const double span = (work[(size_t) i].x - work[(size_t) i - 1].x) * length;
        const int count = ! (span >= 1.0) ? 1 : (span >= room ? room : (int) span);

        double* out = cycle + drawn;
        if (kind == SplinePoint::kKindLinear)
            drawn += drawLinear (out, count, i);
        else if (kind == SplinePoint::kKindQuadratic)
            drawn += drawQuadratic (out, count, i);
        else
            drawn += drawCubic (out, count, i);
    }

    // A spline that stops short of x = 1 asks for the missing samples next time,
    // until its drawn cycles have the right period.
    if (! stopped && drawn < length)
        carry = std::min (carry + (length - drawn), kMaxCarry);

    cycleLength = drawn;
    if (drawn == 0)
    {
        switchOff();
        return false;
    }
    return true;
}

void SplineOscillator::useWideInstructions (bool use) noexcept
{
#if SOLVANE_SPLINE_AVX2
    wideInstructions = use && cpuHasAvx2();
#else
    (void) use;
#endif
}

int SplineOscillator::drawLinear (double* out, int count, int point) noexcept
{
    SplinePoint& p = work[(size_t) point];
    const double y0 = work[(size_t) point - 1].y, y1 = p.y;
    // The wide loops leave at most three samples to the scalar loop below.
#if SOLVANE_SPLINE_AVX2
    int j = wideInstructions ? drawLineAvx2 (out, count, y0, y1) : drawLineSse2 (out, count, y0, y1);
#elif defined(__SSE2__)
    int j = drawLineSse2 (out, count, y0, y1);
#else
    int j = 0;
#endif
    for (; j < count; ++j)
    {
        const double t = (double) j / count;
        out[j] = (1.0 - t) * y0 + t * y1;
    }
    // The first control point has no use on a line: park it and stop its modulation.
    p.c1x = p.x - kParkedControlOffset;
    p.c1y = p.y - kParkedControlOffset;
    p.group[1].axis = kAxisOff;
    return count;
}

int SplineOscillator::drawQuadratic (double* out, int count, int point) const noexcept
{
    const SplinePoint& s = work[(size_t) point - 1];
    const SplinePoint& p = work[(size_t) point];
    const double widthX = p.x - s.x;
    const double r = relativeToSegment (p.c1x, s.x, widthX);
    const double y0 = s.y, yc = p.c1y, y1 = p.y;

    // X(t) = 2 t (1 - t) r + t^2, level the Bezier through the control point
    const double a1 = 2.0 * r, a2 = 1.0 - 2.0 * r;
    const QuadraticProgress progress { a1, a2 };
    const auto level = [=] (double t) noexcept {
        const double u = 1.0 - t;
        return u * u * y0 + 2.0 * t * u * yc + t * t * y1;
    };
#if SOLVANE_SPLINE_AVX2
    if (wideInstructions)
        return walkCurveAvx2 (out, count, kQuadraticStepsPerSample, progress, level);
#endif
    return walkCurve (out, count, kQuadraticStepsPerSample, progress, level);
}

int SplineOscillator::drawCubic (double* out, int count, int point) const noexcept
{
    const SplinePoint& s = work[(size_t) point - 1];
    const SplinePoint& p = work[(size_t) point];
    const double widthX = p.x - s.x;
    // The second control point's progress is measured from the first control
    // point, not from the segment start: that is how these curves have always sounded.
    const double p1 = relativeToSegment (p.c1x, s.x, widthX);
    const double p2 = relativeToSegment (p.c2x, p.c1x, widthX);
    const double y0 = s.y, ya = p.c1y, yb = p.c2y, y1 = p.y;

    // X(t) = 3 (1 - t)^2 t P1 + 3 (1 - t) t^2 P2 + t^3, as a polynomial in t
    const double a1 = 3.0 * p1, a2 = 3.0 * p2 - 6.0 * p1, a3 = 3.0 * p1 - 3.0 * p2 + 1.0;
    const CubicProgress progress { a1, a2, a3 };
    const auto level = [=] (double t) noexcept {
        const double u = 1.0 - t;
        return u * u * u * y0 + 3.0 * u * u * t * ya + 3.0 * u * t * t * yb + t * t * t * y1;
    };
#if SOLVANE_SPLINE_AVX2
    if (wideInstructions)
        return walkCurveAvx2 (out, count, kCubicStepsPerSample, progress, level);
#endif
    return walkCurve (out, count, kCubicStepsPerSample, progress, level);
}

void SplineOscillator::applyPointModulation (int length, int blockSample, const BlockInputs& in) noexcept
{
    for (int k = 0; k < kNumSplinePoints; ++k)
    {
        const SplinePoint& master = links.masterPoints[k];
        if (normalisedKind (master.kind) == SplinePoint::kKindEnd)
            break;
        if (! hasAnyAxis (master))
            continue;

        SplinePoint& w = work[(size_t) k];
        if (w.kind != master.kind || w.group[0].axis != master.group[0].axis)
            w = master;

        const int groups = groupsForKind (normalisedKind (master.kind));
        for (int g = 0; g < groups; ++g)
            if (w.group[g].axis != kAxisOff)
                modulateGroup (k, g, length, blockSample, in);
    }
}

void SplineOscillator::modulateGroup (int k, int g, int length, int s, const BlockInputs& in) noexcept
{
    SplinePoint& w = work[(size_t) k];
    const SplinePointModulation& group = w.group[g];
    if (group.axis != kAxisHorizontal && group.axis != kAxisVertical)
        return; // no coordinate to move
    const bool vertical = group.axis == kAxisVertical;
    const double base = coordinate (links.masterPoints[k], g, vertical);
    const double depth = group.depth;
    const double speed = group.speed;
    GroupState& state = groupState[(size_t) k][(size_t) g];
    double value = 0.0;

    switch (group.mode)
    {
        case kSpeedRelativeToNote:
        case kSpeedRelativeToBeat:
        case kSpeedInHz:
        {
            if (group.mode == kSpeedRelativeToNote && speed == kHalfSpeed)
            {
                state.alternation = state.alternation > 0.0 ? -1.0 : 1.0;
                value = state.alternation * depth + base;
                break;
            }

            double& ph = state.phase;
            if (group.mode == kSpeedRelativeToNote)
                ph += speed != 0.0 ? speed : length * kIdleDriftPerPoint * k;
            else if (group.mode == kSpeedRelativeToBeat)
                ph += kBeatSpeedScale * speed / oversampling * length / samplesPerBeat;
            else
                ph += kHzSpeedScale * speed * speed / oversampling * length / TimeBase::rateOf (links.timeBase);

            bool wrapped = false;
            if (ph > 1.0)
            {
                ph -= 1.0;
                wrapped = true;
                if (ph > 1.0) // a step of more than a whole turn keeps only its fraction
                    ph -= std::floor (ph);
            }

            switch (group.wave)
            {
                case kSine: value = std::sin (2.0 * kPi * ph) * depth + base; break;
                case kTriangle: value = triangle (ph) * depth + base; break;
                case kSaw: value = (2.0 * (1.0 - ph) - 1.0) * depth + base; break;
                case kReverseSaw: value = (2.0 * ph - 1.0) * depth + base; break;
                case kSquare: value = ph >= 0.5 ? base - depth : base + depth; break;
                case kThisShape:
                {
                    double shape = 0.0;
                    if (cycleLength > 0)
                        shape = cycle[(size_t) std::clamp ((int) (cycleLength * ph), 0, cycleLength - 1)];
                    value = shape * depth + base;
                    break;
                }
                case kCapturedShape:
                {
                    const int index = (int) (kCapturedTableSize * ph) % kCapturedTableSize;
                    const double shape = links.capturedTable != nullptr ? links.capturedTable[std::max (index, 0)] : 0.0;
                    value = shape * depth + base;
                    break;
                }
                case kRandomHold:
                    if (wrapped)
                        state.random = nextRandom();
                    value = state.random * depth + base;
                    break;
                case kRandomGlide:
                    if (wrapped)
                    {
                        state.previousRandom = state.random;
                        state.random = nextRandom() * depth;
                    }
                    value = (1.0 - ph) * state.previousRandom + ph * state.random + base;
                    break;
                default:
                    return; // no such wave: the coordinate stays where it is
            }
            break;
        }
        case kLfo1:
        case kLfo2:
        {
            const Lfo* lfo = lfoSource[group.mode - kLfo1];
            if (lfo == nullptr)
                return;
            value = lfoValue (*lfo, s, in.masterOffset) * depth + base;
            break;
        }
        case kAmpEnvelope:
        case kFilterEnvelope:
        case kAmpEnvelopeInverted:
        case kFilterEnvelopeInverted:
        {
            const bool amp = group.mode == kAmpEnvelope || group.mode == kAmpEnvelopeInverted;
            const double* envelope = amp ? in.ampEnvelope : in.filterEnvelope;
            if (envelope == nullptr)
                return;
            const double e = envelope[amp ? s / 8 : s / 16];
            const bool inverted = group.mode == kAmpEnvelopeInverted || group.mode == kFilterEnvelopeInverted;
            value = 2.0 * depth * (inverted ? 0.5 - e : e - 0.5) + base;
            break;
        }
        default:
            return; // no such mode
    }

    if (vertical)
        value = std::clamp (value, -kLevelBound, kLevelBound);
    coordinate (w, g, vertical) = value;
}
} // namespace solvane
