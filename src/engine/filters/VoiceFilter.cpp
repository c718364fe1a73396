/*
 * Runs one of a table of filter algorithms over a block, chosen by a type code through typeTable,
 * with each algorithm written once as a template over a channel set. The channel set supplies
 * loads, stores, state access and follower calls: Mono handles one filter on doubles, Stereo two
 * filters in the two lanes of an SSE2 register, and Group four, eight or sixteen filters from any
 * voices, each lane with its own cutoff slots and resonance row. Every algorithm copies its filter
 * state into locals, walks the block in slots of eight samples, computes that slot's coefficients
 * once, and writes the state back after the last sample. The lane types perform per lane the same
 * IEEE operations the double code performs, so grouping changes how many channels run at once and
 * not the arithmetic.
 */
#include "engine/filters/VoiceFilter.h"

#include "core/ParameterIds.h"
#include "engine/VectorPath.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif
// The AVX-512 group is not in the Windows build: its compiler keeps the stack
// 16-byte aligned and spills 64-byte registers with aligned moves.
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && ! defined(__clang__)
 #define SOLVANE_FILTER_AVX2 1
 #include <immintrin.h>
 #if defined(__x86_64__) && ! defined(_WIN32)
  // Defined only on 64-bit non-Windows GCC builds; where it stays undefined, the #if tests below
  // read it as 0 and processSixteen returns false.
  #define SOLVANE_FILTER_AVX512 1
 #endif
#else
 // Other compilers and targets get no eight-channel region, so processOcto returns false and the
 // FilterLanes callers fall back to groups of four.
 #define SOLVANE_FILTER_AVX2 0
#endif

namespace solvane
{
namespace
{
// Samples per control slot: slot k covers samples 8k to 8k + 7, so n = 20 uses slots 0, 1 and 2,
// the last for four samples only.
constexpr int kInterval = VoiceFilter::kControlInterval;

// Low-cutoff smoothing: an extra averaging low-pass that blends in below a
// quarter of the control range, unless the resonance is high.
constexpr double kSmoothingMaxCoefficient = 0.25;
// Compared with the block's base resonance in settingsFrom, so a resonance row never switches the
// smoothing on or off.
constexpr double kSmoothingMaxResonance = 0.8;

// Type 0: the feedback two-pole.
constexpr double kTwoPoleMaxControl = 0.995;
constexpr double kTwoPoleMinCoefficient = 0.01; // what lets sound through at cutoff 0
// Caps the two-pole's resonance: with g at its largest, 0.995, fb reaches 0.95 / 0.005 + 0.95 =
// 190.95.
constexpr double kTwoPoleMaxResonance = 0.95;
// The driven two-pole clamps its feedback difference to ±(0.5 - 0.35 od) and its states to twice
// that: at od = 1 these are ±0.15 and ±0.3.
constexpr double kTwoPoleDriveLimit = 0.5, kTwoPoleDriveLimitPerDrive = 0.35;
// Scales the driven feedback by 1 + 0.05 od, so by 1.05 at od = 1.
constexpr double kTwoPoleDriveFeedbackBoost = 0.05;

// Types 2 and 4: state-variable filter, F = 2 sin(f * 0.25 * 1.570796).
constexpr double kSvfMaxControl = 0.995;
// With the control capped at 0.995, F = 2 sin(0.995 × 0.3927) ≈ 0.762 is the largest frequency
// coefficient either state-variable filter uses.
constexpr double kSvfQuarterTurn = 0.25 * 1.570796;
// High-pass damping q = 1 - 0.95 r runs from 1 at resonance 0 to 0.05 at resonance 1; drive then
// multiplies it by 1 + od.
constexpr double kHighPassDamping = 0.95;
// The driven high-pass clamps its damped band feedback and its band state to ±(0.8 - 0.7 od), for
// example ±0.45 at od = 0.5.
constexpr double kHighPassDriveLimit = 0.8, kHighPassDriveLimitPerDrive = 0.7;
// Band-pass damping q = 2 - 1.95 r, from 2 at resonance 0 down to 0.05 at resonance 1.
constexpr double kBandPassBaseDamping = 2.0, kBandPassDamping = 1.95;
// The driven band-pass limit is 1 - 0.75 √od: at od = 0.25 it is 0.625.
constexpr double kBandPassDriveLimitPerRootDrive = 0.75;
// The driven band state is bent by t / (|t| + 1), with t = ((envelope + 2.5) od + 0.5) × band, and
// is then scaled by 1 / (2.5 od + 0.5).
constexpr double kBandPassShaperEnvelopeOffset = 2.5, kBandPassShaperGain = 2.5, kBandPassShaperBias = 0.5;
// The band-pass output is scaled by 1 / (r + 0.5): 2 at resonance 0, about 0.667 at resonance 1.
constexpr double kBandPassOutputOffset = 0.5;

// Types 1 and 3: the ladders, each input sample run twice through the stages.
constexpr int kLadderPasses = 2;
// Bounds for the stage coefficient c only; the feedback amount is computed from the unclamped
// scaled control.
constexpr double kLadderMinCoefficient = 0.002, kLadderMaxCoefficient = 0.995;
constexpr double kLadderExtraStageShare = 0.95; // the resonant extra stage is a little slower
// The driven ladder passes this limit to its follower, which caps the envelope and with it the
// fed-back sample: ±0.2 at od = 0.5, ±0.1 at od = 1.
constexpr double kLadderLimit = 0.3, kLadderLimitPerDrive = 0.2;
// The driven feedback input u gains t / (|t| + 1), with t = 6 od × driveAmount × u, so the added
// term stays within ±1 whatever u is.
constexpr double kLadderShaperGain = 6.0;

// Worked for the four-stage voicing at cutoff 0.5: c = 0.35 and K = 1.5 × 0.65 + 1.7 = 2.675, so
// resonance 0.5 feeds back 1.3375 times the last main stage.
struct LadderVoicing
{
    double controlScale;  // c = scale * f
    double feedbackSlope; // K = slope * (1 - c) + base
    double feedbackBase;
    bool lowCutoffSmoothing;
};
// At cutoff 1 the four-stage feedback falls to 1.5 × 0.3 + 1.7 = 2.15; this voicing alone takes
// the low-cutoff smoothing.
constexpr LadderVoicing kLadder4 { 0.7, 1.5, 1.7, true };
// The eight-stage voicing scales the control by 0.85 with a flatter feedback: at cutoff 0.5, c =
// 0.425 and K = 0.35 × 0.575 + 1.4 = 1.60125.
constexpr LadderVoicing kLadder8 { 0.85, 0.35, 1.4, false };

template <int Stages>
constexpr const LadderVoicing& voicingFor() noexcept
{
    // Any stage count other than 4 gets the eight-stage voicing; only 4 and 8 are instantiated in
    // this file.
    return Stages == 4 ? kLadder4 : kLadder8;
}

// Type 5: zero-delay-feedback ladder with a rational tanh(v)/v gain per stage.
constexpr double kPi = 3.14159265358979323846;
// k = 3.78 r in runZeroDelayLadder: about 3.78 at full resonance and 0 at resonance 0.
constexpr double kZdfFeedbackPerResonance = 0.85 * 4.444444444444445;

template <class V>
inline V saturationGain (V v) noexcept
{
    const V v2 = v * v;
    // Equals 1 at v = 0 (945 / 945) and falls toward 1/15 as |v| grows; only even powers of v
    // appear, so its sign does not matter.
    return ((v2 + 105.0) * v2 + 945.0) / ((15.0 * v2 + 420.0) * v2 + 945.0);
}

inline double clampUnit (double v, double lo, double hi) noexcept
{
    // A NaN fails both tests and comes back unchanged; lo is tested first, so lo wins if lo
    // exceeds hi.
    return v < lo ? lo : (v > hi ? hi : v);
}

inline double magnitude (double v) noexcept
{
    // The double form of the magnitude the lane types define, so the algorithm templates can call
    // magnitude on any Value.
    return std::abs (v);
}

#if defined(__SSE2__)
// Two channels side by side, left in the low lane. Each operator is the one
// IEEE operation per lane, so a lane computes bit for bit what the same
// expression computes on doubles; a double operand is used in both lanes.
// Nothing here may fuse a multiply and an add.
struct Lanes
{
    // The low lane holds the left channel and the high lane the right, as Stereo's load and get
    // arrange it.
    __m128d v;

    Lanes() noexcept = default;
    Lanes (__m128d x) noexcept : v (x) {}
    // A double broadcasts to both lanes, which lets the algorithms' double constants and per-slot
    // settings combine with Lanes values.
    Lanes (double x) noexcept : v (_mm_set1_pd (x)) {}
};

inline Lanes operator+ (Lanes a, Lanes b) noexcept { return _mm_add_pd (a.v, b.v); }
inline Lanes operator- (Lanes a, Lanes b) noexcept { return _mm_sub_pd (a.v, b.v); }
inline Lanes operator* (Lanes a, Lanes b) noexcept { return _mm_mul_pd (a.v, b.v); }
inline Lanes operator/ (Lanes a, Lanes b) noexcept { return _mm_div_pd (a.v, b.v); }
inline Lanes& operator+= (Lanes& a, Lanes b) noexcept { return a = a + b; }
// a sign flip, as negation is on doubles (0 - x would turn -0 into +0)
inline Lanes operator- (Lanes a) noexcept { return _mm_xor_pd (a.v, _mm_set1_pd (-0.0)); }

inline Lanes magnitude (Lanes a) noexcept
{
    // Clearing the sign bit gives |a| in each lane, as std::abs does on doubles, with a NaN kept
    // NaN.
    return _mm_andnot_pd (_mm_set1_pd (-0.0), a.v);
}

// v < lo ? lo : (v > hi ? hi : v) in each lane, zeros' signs and NaN included:
// MINPD (a, b) is a < b ? a : b. Values mostly lie inside the limits; the
// branch lets the feedback chain run on without waiting for the clamp, as the
// scalar code's branches do.
inline Lanes clampUnit (Lanes v, Lanes lo, Lanes hi) noexcept
{
    const __m128d below = _mm_cmplt_pd (v.v, lo.v);
    // Fast path: no lane is below lo and none above hi, so v returns as is; a NaN lane fails both
    // comparisons and takes this path too.
    if (_mm_movemask_pd (_mm_or_pd (below, _mm_cmplt_pd (hi.v, v.v))) == 0)
        return v;
    const __m128d capped = _mm_min_pd (hi.v, v.v);
    // Example with v = (1.5, -2), lo = -1, hi = 1: below = (no, yes) and capped = (1, -2), so the
    // result is (1, -1).
    return _mm_or_pd (_mm_and_pd (below, lo.v), _mm_andnot_pd (below, capped));
}

inline double lowLane (__m128d v) noexcept
{
    return _mm_cvtsd_f64 (v);
}

inline double highLane (__m128d v) noexcept
{
    // Copies the high lane down and reads it, giving the right channel's value.
    return _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v));
}

// Four channels as two independent pairs: the chains of the two halves
// overlap in the processor, which is what a latency-bound filter needs.
struct Lanes4
{
    // Channels 0 and 1 sit in lo, 2 and 3 in hi; each operator issues two independent SSE2
    // instructions, one per half.
    Lanes lo, hi;

    Lanes4() noexcept = default;
    Lanes4 (Lanes a, Lanes b) noexcept : lo (a), hi (b) {}
    // Broadcasts one double to all four channels.
    Lanes4 (double x) noexcept : lo (x), hi (x) {}
};

inline Lanes4 operator+ (Lanes4 a, Lanes4 b) noexcept { return { a.lo + b.lo, a.hi + b.hi }; }
inline Lanes4 operator- (Lanes4 a, Lanes4 b) noexcept { return { a.lo - b.lo, a.hi - b.hi }; }
inline Lanes4 operator* (Lanes4 a, Lanes4 b) noexcept { return { a.lo * b.lo, a.hi * b.hi }; }
inline Lanes4 operator/ (Lanes4 a, Lanes4 b) noexcept { return { a.lo / b.lo, a.hi / b.hi }; }
inline Lanes4& operator+= (Lanes4& a, Lanes4 b) noexcept { return a = a + b; }
inline Lanes4 operator- (Lanes4 a) noexcept { return { -a.lo, -a.hi }; }
inline Lanes4 magnitude (Lanes4 a) noexcept { return { magnitude (a.lo), magnitude (a.hi) }; }
inline Lanes4 clampUnit (Lanes4 v, Lanes4 lo, Lanes4 hi) noexcept
{
    // Each half takes its own fast path, so a clamp that bites in one pair does not slow the
    // other.
    return { clampUnit (v.lo, lo.lo, hi.lo), clampUnit (v.hi, lo.hi, hi.hi) };
}

// What a group of channels needs of its lane type: packing, unpacking, the
// samples of one index across the channels' buffers, and the period's peak.
template <class V>
struct LaneOps;

template <>
struct LaneOps<Lanes4>
{
    // _mm_set_pd takes the high lane first: v[0] lands in lo's low lane and v[3] in hi's high
    // lane, the order unpack reads back.
    static Lanes4 pack (const double (&v)[4]) noexcept { return { _mm_set_pd (v[1], v[0]), _mm_set_pd (v[3], v[2]) }; }
    static void unpack (Lanes4 v, double (&out)[4]) noexcept
    {
        out[0] = lowLane (v.lo.v);
        out[1] = highLane (v.lo.v);
        out[2] = lowLane (v.hi.v);
        out[3] = highLane (v.hi.v);
    }
    static Lanes4 load (double* const (&x)[4], int i) noexcept
    {
        // The four channels live in separate buffers, so index i is gathered by two scalar loads
        // per pair.
        return { _mm_loadh_pd (_mm_load_sd (x[0] + i), x[1] + i), _mm_loadh_pd (_mm_load_sd (x[2] + i), x[3] + i) };
    }
    static void store (double* const (&x)[4], int i, Lanes4 v) noexcept
    {
        // Each lane goes back to its own buffer at index i.
        _mm_storel_pd (x[0] + i, v.lo.v);
        _mm_storeh_pd (x[1] + i, v.lo.v);
        _mm_storel_pd (x[2] + i, v.hi.v);
        _mm_storeh_pd (x[3] + i, v.hi.v);
    }
    // MAXPD (m, p) = m > p ? m : p, as the follower keeps its peak (see Stereo).
    static Lanes4 raisePeak (Lanes4 peak, Lanes4 in) noexcept
    {
        // With the magnitude as first operand a NaN input compares false and leaves the peak as it
        // was.
        return { _mm_max_pd (magnitude (in.lo).v, peak.lo.v), _mm_max_pd (magnitude (in.hi).v, peak.hi.v) };
    }
};
#endif

// The low-cutoff smoothing, with its two states, in the channels whose bit is
// set in smooth (what a channel set's select picks).
template <class Channels, class V>
__attribute__ ((always_inline)) inline void lowCutoffSmoothing (V& y, V g, V& z0, V& z1, unsigned smooth) noexcept
{
    const V a = 2.0 * g;
    // An averaging one-pole on y and the previous y (z0), with coefficient a = 2g, whose state is
    // z1.
    const V nz1 = (y + z0) * a * 0.5 + (1.0 - a) * z1;
    // w = 1 - 4g is the smoothed signal's share; smoothing is only chosen for g below 0.25, so w
    // stays positive, and at g = 0.1 the output is 0.4 y plus 0.6 of the smoothed value.
    const V w = 1.0 - 4.0 * g;
    const V ny = (1.0 - w) * y + w * nz1;
    // A channel whose bit is clear keeps z0 and z1 unchanged, so they hold what it left the last
    // time it smoothed.
    z1 = Channels::select (smooth, nz1, z1);
    z0 = Channels::select (smooth, y, z0);
    y = Channels::select (smooth, ny, y);
}
} // namespace

// One filter on one buffer.
struct VoiceFilter::Mono
{
    using Value = double;

    // The filter whose fields get and set reach through member pointers; the algorithms name a
    // field once and each channel set reads it its own way.
    VoiceFilter& filter;
    double* x;

    double load (int i) const noexcept { return x[i]; }
    void store (int i, double v) noexcept { x[i] = v; }

    // One control setting for every channel.
    static constexpr bool kControlPerChannel = false;
    // One shared setting makes smooth either all bits or none, so any nonzero mask chooses a.
    static double select (unsigned lanes, double a, double b) noexcept { return lanes != 0 ? a : b; }

    double get (double VoiceFilter::*field) const noexcept { return filter.*field; }
    void set (double VoiceFilter::*field, double v) noexcept { filter.*field = v; }
    template <std::size_t N>
    double get (std::array<double, N> VoiceFilter::*field, int k) const noexcept
    {
        return (filter.*field)[(std::size_t) k];
    }
    template <std::size_t N>
    void set (std::array<double, N> VoiceFilter::*field, int k, double v) noexcept
    {
        (filter.*field)[(std::size_t) k] = v;
    }

    // Mono forwards to its follower directly, and observe feeds it sample by sample, so
    // endOfPeriod has nothing to flush.
    void updateLadder (double drive, double limit) noexcept { filter.follower.updateLadder (drive, limit); }
    void updateBandPass (double drive, double limit) noexcept { filter.follower.updateBandPass (drive, limit); }
    double envelope() const noexcept { return filter.follower.getEnvelope(); }
    double driveAmount() const noexcept { return filter.follower.getDriveAmount(); }
    void observe (double in) noexcept { filter.follower.observe (in); }
    void endOfPeriod() noexcept {}
};

#if defined(__SSE2__)
// Two filters on two buffers, one per lane.
struct VoiceFilter::Stereo
{
    using Value = Lanes;

    // The two filters must share one parameter array and be distinct objects on distinct buffers;
    // processPair checks this before building one.
    VoiceFilter& left;
    VoiceFilter& right;
    double* l;
    double* r;
    // the largest input magnitude of each channel in this control period
    __m128d peak = _mm_setzero_pd();

    // Left sample into the low lane, right sample into the high lane.
    Lanes load (int i) const noexcept { return _mm_loadh_pd (_mm_load_sd (l + i), r + i); }

    static constexpr bool kControlPerChannel = false;
    // The control setting is shared, so the lanes are all chosen or none.
    static Lanes select (unsigned lanes, Lanes a, Lanes b) noexcept { return lanes != 0 ? a : b; }
    void store (int i, Lanes v) noexcept
    {
        _mm_storel_pd (l + i, v.v);
        _mm_storeh_pd (r + i, v.v);
    }

    // _mm_set_pd takes the high lane first, so left's field lands in the low lane, as load places
    // the left sample.
    Lanes get (double VoiceFilter::*field) const noexcept { return _mm_set_pd (right.*field, left.*field); }
    void set (double VoiceFilter::*field, Lanes v) noexcept
    {
        // Splits the lanes back into the two filters, the reverse of get.
        left.*field = lowLane (v.v);
        right.*field = highLane (v.v);
    }
    template <std::size_t N>
    Lanes get (std::array<double, N> VoiceFilter::*field, int k) const noexcept
    {
        return _mm_set_pd ((right.*field)[(std::size_t) k], (left.*field)[(std::size_t) k]);
    }
    template <std::size_t N>
    void set (std::array<double, N> VoiceFilter::*field, int k, Lanes v) noexcept
    {
        (left.*field)[(std::size_t) k] = lowLane (v.v);
        (right.*field)[(std::size_t) k] = highLane (v.v);
    }

    // Both followers get the same drive and limit; their peaks come separately from endOfPeriod,
    // one lane each.
    void updateLadder (double drive, double limit) noexcept
    {
        left.follower.updateLadder (drive, limit);
        right.follower.updateLadder (drive, limit);
    }
    void updateBandPass (double drive, double limit) noexcept
    {
        left.follower.updateBandPass (drive, limit);
        right.follower.updateBandPass (drive, limit);
    }
    // Each follower's own envelope, so the two channels' feedback clamps can differ under shared
    // controls.
    Lanes envelope() const noexcept { return _mm_set_pd (right.follower.getEnvelope(), left.follower.getEnvelope()); }
    Lanes driveAmount() const noexcept
    {
        return _mm_set_pd (right.follower.getDriveAmount(), left.follower.getDriveAmount());
    }
    // The follower keeps the largest magnitude it is shown and ignores NaN;
    // MAXPD (m, p) = m > p ? m : p does the same, so showing it the period's
    // maximum once at the end leaves it exactly where sample by sample would
    // (a zero, of either sign, never raises it).
    void observe (Lanes in) noexcept { peak = _mm_max_pd (magnitude (in).v, peak); }
    // Must run at each control period's end, before the next update call, since the update rules
    // clear the follower's peak; zeroing peak here starts the next period afresh.
    void endOfPeriod() noexcept
    {
        left.follower.observe (lowLane (peak));
        right.follower.observe (highLane (peak));
        peak = _mm_setzero_pd();
    }
};

// The group's lane work is always inlined into the algorithm, so that in the
// eight-channel instantiations it lands in code compiled for AVX2.
 #define SOLVANE_INLINE __attribute__ ((always_inline)) inline
// N filters on N buffers, from any voices: each has its own cutoff slots
// and resonance row, so the per-slot settings differ per lane.
template <class V, int N>
struct VoiceFilter::Group
{
    using Value = V;
    // Each lane has its own cutoff slots and resonance row, so the algorithms compute settings per
    // lane and pack them.
    static constexpr bool kControlPerChannel = true;
    static constexpr int kChannels = N;

    // Lane k's filter, buffer, cutoff slots and resonance row; run fills all four arrays before
    // any algorithm starts.
    VoiceFilter* f[N];
    double* x[N];
    const double* cutoff[N];
    const double* row[N];
    // The largest magnitude per lane in the current control period, handed to the followers by
    // endOfPeriod.
    V peak = 0.0;

    SOLVANE_INLINE static V pack (const double (&v)[N]) noexcept { return LaneOps<V>::pack (v); }
    SOLVANE_INLINE static V select (unsigned lanes, V a, V b) noexcept
    {
        // Fast paths when every lane or no lane smooths; (1 << N) - 1 has exactly one bit per
        // lane.
        if (lanes == (1u << N) - 1u)
            return a;
        if (lanes == 0)
            return b;
        double av[N], bv[N], out[N];
        LaneOps<V>::unpack (a, av);
        LaneOps<V>::unpack (b, bv);
        for (int k = 0; k < N; ++k)
            out[k] = (lanes >> k) & 1u ? av[k] : bv[k];
        return pack (out);
    }

    SOLVANE_INLINE V load (int i) const noexcept { return LaneOps<V>::load (x, i); }
    SOLVANE_INLINE void store (int i, V v) noexcept { LaneOps<V>::store (x, i, v); }

    // Gathers one scalar field from each lane's filter into a packed value, lane k from filter k.
    SOLVANE_INLINE V get (double VoiceFilter::*field) const noexcept
    {
        double v[N];
        for (int k = 0; k < N; ++k)
            v[k] = f[k]->*field;
        return pack (v);
    }
    SOLVANE_INLINE void set (double VoiceFilter::*field, V v) noexcept
    {
        double out[N];
        LaneOps<V>::unpack (v, out);
        for (int k = 0; k < N; ++k)
            f[k]->*field = out[k];
    }
    template <std::size_t M>
    SOLVANE_INLINE V get (std::array<double, M> VoiceFilter::*field, int i) const noexcept
    {
        double v[N];
        for (int k = 0; k < N; ++k)
            v[k] = (f[k]->*field)[(std::size_t) i];
        return pack (v);
    }
    template <std::size_t M>
    SOLVANE_INLINE void set (std::array<double, M> VoiceFilter::*field, int i, V v) noexcept
    {
        double out[N];
        LaneOps<V>::unpack (v, out);
        for (int k = 0; k < N; ++k)
            (f[k]->*field)[(std::size_t) i] = out[k];
    }

    // Each follower updates on its own peak; no band-pass update is present because run admits
    // only the two-pole and the ladders.
    void updateLadder (double drive, double limit) noexcept
    {
        for (auto* filter : f)
            filter->follower.updateLadder (drive, limit);
    }
    SOLVANE_INLINE V envelope() const noexcept
    {
        double v[N];
        for (int k = 0; k < N; ++k)
            v[k] = f[k]->follower.getEnvelope();
        return pack (v);
    }
    SOLVANE_INLINE V driveAmount() const noexcept
    {
        double v[N];
        for (int k = 0; k < N; ++k)
            v[k] = f[k]->follower.getDriveAmount();
        return pack (v);
    }
    // As the pair does: the period's largest magnitude, shown once at its end.
    SOLVANE_INLINE void observe (V in) noexcept { peak = LaneOps<V>::raisePeak (peak, in); }
    // Shows each follower its lane's period maximum once, then restarts the peak at zero for the
    // next period.
    SOLVANE_INLINE void endOfPeriod() noexcept
    {
        double out[N];
        LaneOps<V>::unpack (peak, out);
        for (int k = 0; k < N; ++k)
            f[k]->follower.observe (out[k]);
        peak = 0.0;
    }

    // Filters and buffers the group may take: N distinct filters on one
    // parameter array, N distinct buffers, every cutoff given.
    static bool accepts (VoiceFilter* const* filters, double* const* samples, const double* const* cutoffSlots) noexcept
    {
        // Every lane must share the first filter's parameter array, because run takes drive and
        // base resonance from that array alone.
        const ParameterValue* shared = filters[0] != nullptr ? filters[0]->parameters : nullptr;
        for (int k = 0; k < N; ++k)
        {
            if (filters[k] == nullptr || filters[k]->parameters != shared || shared == nullptr || cutoffSlots[k] == nullptr)
                return false;
            // A filter or buffer named by two lanes would be written once per lane, the last
            // unpacked lane winning, so such groups are refused.
            for (int j = 0; j < k; ++j)
                if (filters[j] == filters[k] || samples[j] == samples[k])
                    return false;
        }
        return true;
    }

    // The two-pole and the ladders, the types that have a group form.
    static bool run (int type, VoiceFilter* const* filters, double* const* samples, int n, const double* const* cutoffSlots,
                     const double* const* resonanceRows) noexcept
    {
        // Returns false before touching any state or sample, so the caller can fall back to
        // smaller groups or single channels.
        if ((type != kLowPass12 && type != kLadder && type != kDoubleLadder) || n <= 0 || ! accepts (filters, samples, cutoffSlots))
            return false;
        Group io;
        for (int k = 0; k < N; ++k)
        {
            io.f[k] = filters[k];
            io.x[k] = samples[k];
            io.cutoff[k] = cutoffSlots[k];
            io.row[k] = resonanceRows[k];
        }
        // Drive and base resonance come from the first filter; accepts has checked that every lane
        // shares its parameter array.
        const BlockSettings s = settingsFrom (filters[0]->parameters);
        // The block's drive chooses the compiled variant as typeTable does; cutoff and row are
        // passed as null because Group reads its own per-lane ones.
        if (type == kLowPass12)
            s.drive > 0.0 ? runTwoPole<true> (io, s, n, nullptr, nullptr) : runTwoPole<false> (io, s, n, nullptr, nullptr);
        else if (type == kLadder)
            s.drive > 0.0 ? runLadder<4, true> (io, s, n, nullptr, nullptr) : runLadder<4, false> (io, s, n, nullptr, nullptr);
        else
            s.drive > 0.0 ? runLadder<8, true> (io, s, n, nullptr, nullptr) : runLadder<8, false> (io, s, n, nullptr, nullptr);
        return true;
    }
};
#endif

struct VoiceFilter::TypeEntry
{
    // Each entry holds one function pointer per channel set, both made from the same generic
    // lambda: a captureless generic lambda converts to a function pointer for each parameter type,
    // which instantiates the algorithm for Mono and for Stereo.
    template <class Channels>
    using Runner = void (*) (Channels&, const BlockSettings&, int, const double*, const double*) noexcept;

    // run is a generic lambda, instantiated once per channel set.
#if defined(__SSE2__)
    template <class Run>
    constexpr TypeEntry (const char* text, Run run) noexcept : label (text), mono (run), stereo (run)
    {
    }
#else
    template <class Run>
    constexpr TypeEntry (const char* text, Run run) noexcept : label (text), mono (run)
    {
    }
#endif

    // The text typeLabel returns for the entry's type code.
    const char* label;
    Runner<Mono> mono;
#if defined(__SSE2__)
    Runner<Stereo> stereo;
#endif
};

// The one place that knows which algorithm a type code selects.
const VoiceFilter::TypeEntry VoiceFilter::typeTable[kNumTypes] = {
    { "lowpass 12db",
      [] (auto& io, const BlockSettings& s, int n, const double* c, const double* r) noexcept {
          // drive above zero picks the Drive instantiation once per block; at zero or below the
          // loop carries no drive arithmetic at all.
          s.drive > 0.0 ? runTwoPole<true> (io, s, n, c, r) : runTwoPole<false> (io, s, n, c, r);
      } },
    { "moog ladder lowpass 24db",
      [] (auto& io, const BlockSettings& s, int n, const double* c, const double* r) noexcept {
          // Type 1, the four-stage ladder with the four-stage voicing.
          s.drive > 0.0 ? runLadder<4, true> (io, s, n, c, r) : runLadder<4, false> (io, s, n, c, r);
      } },
    { "highpass 12db",
      [] (auto& io, const BlockSettings& s, int n, const double* c, const double* r) noexcept {
          // Type 2, the state-variable high-pass.
          s.drive > 0.0 ? runHighPass<true> (io, s, n, c, r) : runHighPass<false> (io, s, n, c, r);
      } },
    { "double ladder lowpass 24db",
      [] (auto& io, const BlockSettings& s, int n, const double* c, const double* r) noexcept {
          // Type 3 runs the same ladder code with eight stages and the eight-stage voicing.
          s.drive > 0.0 ? runLadder<8, true> (io, s, n, c, r) : runLadder<8, false> (io, s, n, c, r);
      } },
    { "bandpass",
      [] (auto& io, const BlockSettings& s, int n, const double* c, const double* r) noexcept {
          // Type 4, the band-pass, whose follower is updated only in the driven variant.
          s.drive > 0.0 ? runBandPass<true> (io, s, n, c, r) : runBandPass<false> (io, s, n, c, r);
      } },
    { "",
      [] (auto& io, const BlockSettings& s, int n, const double* c, const double* r) noexcept {
          // The zero-delay ladder has no drive variant; its per-stage saturation is always on.
          runZeroDelayLadder (io, s, n, c, r);
      } },
};

const char* VoiceFilter::typeLabel (int type) noexcept
{
    // Codes outside the table give nullptr, which the caller can test for.
    return filtersSound (type) ? typeTable[type].label : nullptr;
}

bool VoiceFilter::filtersSound (int type) noexcept
{
    // The range check shared by process, processPair and typeLabel; any other code leaves the
    // samples as they are.
    return type >= 0 && type < kNumTypes;
}

void VoiceFilter::prepare (const ParameterValue* p) noexcept
{
    parameters = p;
    // Switching parameter arrays also clears every state, so the filter never continues from
    // values left by an earlier configuration.
    reset();
}

void VoiceFilter::reset() noexcept
{
    // Clears the state of every algorithm, not only the current type's, so a later change of type
    // starts from zeros.
    b0 = b1 = z0 = z1 = 0.0;
    low = high = band = 0.0;
    s1 = s2 = s1Input = s2Input = 0.0;
    stage.fill (0.0);
    stageInput.fill (0.0);
    zdfInput = 0.0;
    zdf.fill (0.0);
    // The follower's envelope returns to 0, which cuts the driven ladder's feedback until loud
    // input raises the envelope again.
    follower.reset();
}

VoiceFilter::BlockSettings VoiceFilter::settingsFrom (const ParameterValue* p) noexcept
{
    BlockSettings s;
    s.drive = p[param::overdrive];
    s.resonance = p[param::resonance];
    // Example: resonance 0.8 disables smoothing for the whole block, while 0.79 allows it wherever
    // the cutoff is low enough.
    s.smoothingAllowed = s.resonance < kSmoothingMaxResonance;
    return s;
}

void VoiceFilter::process (int type, double* samples, int n, const double* cutoffSlots, const double* resonanceRow) noexcept
{
    // An unprepared filter, an empty block or an unknown type leaves the samples untouched.
    if (! filtersSound (type) || n <= 0 || parameters == nullptr)
        return;

    Mono io { *this, samples };
    // Drive and base resonance are read once per call; cutoff and resonance still change per slot
    // inside the algorithm.
    typeTable[type].mono (io, settingsFrom (parameters), n, cutoffSlots, resonanceRow);
}

void VoiceFilter::processPair (VoiceFilter& left, VoiceFilter& right, int type, double* leftSamples, double* rightSamples,
                               int n, const double* cutoffSlots, const double* resonanceRow) noexcept
{
#if defined(__SSE2__)
    // The lane form runs only when both filters share one parameter array, since settings are
    // taken from left, and neither the filters nor the buffers coincide; otherwise each channel
    // runs on its own.
    if (filtersSound (type) && n > 0 && left.parameters != nullptr && left.parameters == right.parameters
        && &left != &right && leftSamples != rightSamples)
    {
        // left and right are bound by reference, and the algorithm writes their state back after
        // the block.
        Stereo io { left, right, leftSamples, rightSamples };
        typeTable[type].stereo (io, settingsFrom (left.parameters), n, cutoffSlots, resonanceRow);
        return;
    }
#endif
    left.process (type, leftSamples, n, cutoffSlots, resonanceRow);
    right.process (type, rightSamples, n, cutoffSlots, resonanceRow);
}

bool VoiceFilter::processQuad (const std::array<VoiceFilter*, 4>& filters, int type, const std::array<double*, 4>& samples,
                               int n, const std::array<const double*, 4>& cutoffSlots,
                               const std::array<const double*, 4>& resonanceRows) noexcept
{
#if defined(__SSE2__)
    // Four channels as two SSE2 pairs; false when the group is refused, with nothing touched.
    return Group<Lanes4, 4>::run (type, filters.data(), samples.data(), n, cutoffSlots.data(), resonanceRows.data());
#else
    (void) filters, (void) type, (void) samples, (void) n, (void) cutoffSlots, (void) resonanceRows;
    return false;
#endif
}

bool VoiceFilter::processSixteen (const std::array<VoiceFilter*, 16>& filters, int type, const std::array<double*, 16>& samples,
                                  int n, const std::array<const double*, 16>& cutoffSlots,
                                  const std::array<const double*, 16>& resonanceRows) noexcept
{
#if SOLVANE_FILTER_AVX512
    // Both the build and the running processor must support AVX-512 before the sixteen-lane code
    // is entered.
    if (vectorPath::avx512Enabled())
        return runSixteen (type, filters.data(), samples.data(), n, cutoffSlots.data(), resonanceRows.data());
#endif
    (void) filters, (void) type, (void) samples, (void) n, (void) cutoffSlots, (void) resonanceRows;
    return false;
}

bool VoiceFilter::processOcto (const std::array<VoiceFilter*, 8>& filters, int type, const std::array<double*, 8>& samples,
                               int n, const std::array<const double*, 8>& cutoffSlots,
                               const std::array<const double*, 8>& resonanceRows) noexcept
{
#if SOLVANE_FILTER_AVX2
    // Both the build and the running processor must support AVX2 before the eight-lane code is
    // entered.
    if (vectorPath::avx2Enabled())
        return runOcto (type, filters.data(), samples.data(), n, cutoffSlots.data(), resonanceRows.data());
#endif
    (void) filters, (void) type, (void) samples, (void) n, (void) cutoffSlots, (void) resonanceRows;
    return false;
}

double VoiceFilter::resonanceAt (const BlockSettings& s, const double* row, int slot) noexcept
{
    // A row value scales the base resonance and the product is clamped to [0, 1]: base 0.6 with
    // row value 2 gives 1, while without a row the base value is used as it stands.
    return row != nullptr ? clampUnit (s.resonance * row[slot], 0.0, 1.0) : s.resonance;
}

template <bool Drive, class Channels>
void VoiceFilter::runTwoPole (Channels& io, const BlockSettings& s, int n, const double* cutoff, const double* row) noexcept
{
    using V = typename Channels::Value;
    // Drive limits are computed for every block; the undriven instantiation does not use them.
    const double limit = kTwoPoleDriveLimit - kTwoPoleDriveLimitPerDrive * s.drive;
    const double feedbackBoost = 1.0 + kTwoPoleDriveFeedbackBoost * s.drive;
    // State is held in locals for the whole block and written back only after the last sample.
    V lb0 = io.get (&VoiceFilter::b0), lb1 = io.get (&VoiceFilter::b1);
    V lz0 = io.get (&VoiceFilter::z0), lz1 = io.get (&VoiceFilter::z1);

    for (int start = 0; start < n; start += kInterval)
    {
        const int slot = start / kInterval;
        // A slot's settings from its cutoff control and resonance row.
        struct Settings
        {
            double g, fb;
            bool smooth;
        };
        // settingsAt closes over slot and s, so the same code yields the shared setting and each
        // lane's setting in a group.
        const auto settingsAt = [&] (const double* cutoffSlots, const double* resonanceRow) noexcept {
            // The control is first capped at 0.995 and then raised to at least 0.01, so cutoff 0
            // gives g = 0.01 and cutoff 1 gives g = 0.995.
            const double g = clampUnit (std::min (cutoffSlots[slot], kTwoPoleMaxControl), kTwoPoleMinCoefficient, 1.0);
            const double r = clampUnit (resonanceAt (s, resonanceRow, slot), 0.0, kTwoPoleMaxResonance);
            // fb = r / (1 - g) + r: cutoff 0.5 and resonance 0.5 give g = 0.5 and fb = 1.5;
            // smoothing is chosen where g < 0.25 and the block allows it.
            return Settings { g, r / (1.0 - g) + r, g < kSmoothingMaxCoefficient && s.smoothingAllowed };
        };
        V g, fb;
        unsigned smooth = 0; // one bit per channel that smooths
        if constexpr (Channels::kControlPerChannel)
        {
            constexpr int N = Channels::kChannels;
            double gs[N], fbs[N];
            for (int k = 0; k < N; ++k)
            {
                const Settings each = settingsAt (io.cutoff[k], io.row[k]);
                gs[k] = each.g;
                fbs[k] = each.fb;
                // Bit k records channel k's choice, so select blends only those lanes.
                smooth |= each.smooth ? 1u << k : 0u;
            }
            g = Channels::pack (gs);
            fb = Channels::pack (fbs);
        }
        else
        {
            const Settings one = settingsAt (cutoff, row);
            g = one.g;
            fb = one.fb;
            // All bits or none, because one setting serves every channel.
            smooth = one.smooth ? ~0u : 0u;
        }
        const int end = std::min (start + kInterval, n);

        for (int i = start; i < end; ++i)
        {
            const V in = io.load (i);
            if constexpr (Drive)
            {
                // Driven: the feedback difference is clamped to ±limit and boosted, and both
                // states are clamped to twice the limit.
                const V d = clampUnit (lb0 - lb1, -limit, limit);
                lb0 = clampUnit (lb0 + g * ((in - lb0) + d * fb * feedbackBoost), -2.0 * limit, 2.0 * limit);
                lb1 = clampUnit (lb1 + g * (lb0 - lb1), -2.0 * limit, 2.0 * limit);
            }
            else
            {
                // Undriven: the states are clamped to ±1; lb0's new value feeds lb1's update at
                // once, chaining the two stages within one sample.
                lb0 = clampUnit (lb0 + g * ((in - lb0) + fb * (lb0 - lb1)), -1.0, 1.0);
                lb1 = clampUnit (lb1 + g * (lb0 - lb1), -1.0, 1.0);
            }
            V y = lb1;
            // smooth is fixed per slot, so this test can change at most every eight samples.
            if (smooth != 0)
                lowCutoffSmoothing<Channels> (y, g, lz0, lz1, smooth);
            io.store (i, y);
        }
    }
    io.set (&VoiceFilter::b0, lb0);
    io.set (&VoiceFilter::b1, lb1);
    io.set (&VoiceFilter::z0, lz0);
    io.set (&VoiceFilter::z1, lz1);
}

template <bool Drive, class Channels>
void VoiceFilter::runHighPass (Channels& io, const BlockSettings& s, int n, const double* cutoff, const double* row) noexcept
{
    using V = typename Channels::Value;
    const double limit = kHighPassDriveLimit - kHighPassDriveLimitPerDrive * s.drive;
    V lLow = io.get (&VoiceFilter::low), lHigh = io.get (&VoiceFilter::high), lBand = io.get (&VoiceFilter::band);

    for (int start = 0; start < n; start += kInterval)
    {
        const int slot = start / kInterval;
        // F is 0 at cutoff 0, which freezes low and band so the output is the input minus their
        // held values.
        const double F = 2.0 * std::sin (std::min (cutoff[slot], kSvfMaxControl) * kSvfQuarterTurn);
        // Resonance 0.5 gives q = 0.525, and drive od = 1 doubles that to 1.05.
        double q = 1.0 - kHighPassDamping * resonanceAt (s, row, slot);
        if constexpr (Drive)
            q *= 1.0 + s.drive;
        const int end = std::min (start + kInterval, n);

        for (int i = start; i < end; ++i)
        {
            // Low advances from the previous band first, then high from the new low, then band
            // from the new high; each step needs the one before.
            lLow += F * lBand;
            // Driven: the damped band feedback is clamped to ±limit before it enters high.
            if constexpr (Drive)
                lHigh = io.load (i) - lLow - clampUnit (q * lBand, -limit, limit);
            else
                lHigh = io.load (i) - lLow - q * lBand;
            lBand = F * lHigh + lBand;
            if constexpr (Drive)
                lBand = clampUnit (lBand, -limit, limit);
            // The output is the high band; low and band stay in state for the next sample.
            io.store (i, lHigh);
        }
    }
    io.set (&VoiceFilter::low, lLow);
    io.set (&VoiceFilter::high, lHigh);
    io.set (&VoiceFilter::band, lBand);
}

template <bool Drive, class Channels>
void VoiceFilter::runBandPass (Channels& io, const BlockSettings& s, int n, const double* cutoff, const double* row) noexcept
{
    using V = typename Channels::Value;
    const double od = s.drive;
    // The max keeps the square root's argument non-negative; the driven variant itself runs only
    // when drive is above zero.
    const double limit = 1.0 - kBandPassDriveLimitPerRootDrive * std::sqrt (std::max (od, 0.0));
    // Computed for every block but used only in the driven loop, where drive above zero keeps the
    // divisor above 0.5.
    const double shaperOut = 1.0 / (kBandPassShaperGain * od + kBandPassShaperBias);
    V lLow = io.get (&VoiceFilter::low), lHigh = io.get (&VoiceFilter::high), lBand = io.get (&VoiceFilter::band);
    V ls1 = io.get (&VoiceFilter::s1), ls2 = io.get (&VoiceFilter::s2);
    V ls1Input = io.get (&VoiceFilter::s1Input), ls2Input = io.get (&VoiceFilter::s2Input);

    for (int start = 0; start < n; start += kInterval)
    {
        const int slot = start / kInterval;
        const double F = 2.0 * std::sin (std::min (cutoff[slot], kSvfMaxControl) * kSvfQuarterTurn);
        const double r = resonanceAt (s, row, slot);
        const double q = kBandPassBaseDamping - kBandPassDamping * r;
        // a1 = min((2 - r) F, 1) and a2 = max(r F, 0): at r = 0.5 and F = 0.4 these give a1 = 0.6
        // and a2 = 0.2.
        const double a1 = std::min ((2.0 - r) * F, 1.0);
        const double a2 = std::max (r * F, 0.0);
        const double outGain = 1.0 / (r + kBandPassOutputOffset);
        V shaperIn = 0.0;
        if constexpr (Drive)
        {
            // The follower updates at each slot's start from the previous slot's peak, so the
            // shaper input lags the signal by one control period.
            io.updateBandPass (od, limit);
            // With envelope 0, as after reset, and od = 0.2: (0 + 2.5) × 0.2 + 0.5 = 1.0.
            shaperIn = (io.envelope() + kBandPassShaperEnvelopeOffset) * od + kBandPassShaperBias;
        }
        const int end = std::min (start + kInterval, n);

        for (int i = start; i < end; ++i)
        {
            const V in = io.load (i);
            // The state-variable part updates as in the high-pass, with the band-pass damping q.
            lLow += F * lBand;
            lHigh = in - lLow - q * lBand;
            lBand = F * lHigh + lBand;

            // Two cascaded averaging one-poles: s1 averages the current and previous input with
            // coefficient a1, and s2 averages s1's current and previous output with a2.
            const V newS1 = (in + ls1Input) * a1 * 0.5 + (1.0 - a1) * ls1;
            // The previous input is replaced only after newS1 has used it; ls2Input likewise
            // changes only after ls2's update has read it.
            ls1Input = in;
            ls2 = (newS1 + ls2Input) * a2 * 0.5 + (1.0 - a2) * ls2;
            ls2Input = newS1;
            ls1 = newS1;

            if constexpr (Drive)
            {
                // The follower watches the input, not the filtered signal.
                io.observe (in);
                const V t = shaperIn * lBand;
                // The band state itself is bent and clamped, so the next sample's low and high
                // start from the shaped value.
                lBand = clampUnit ((t / (magnitude (t) + 1.0)) * shaperOut, -limit, limit);
            }
            // The difference of the two averaging stages plus the band signal, scaled by 1 / (r +
            // 0.5).
            io.store (i, ((ls1 - ls2) + lBand) * outGain);
        }
        // Hands the period's peak to the followers before the next slot's update reads it.
        if constexpr (Drive)
            io.endOfPeriod();
    }
    io.set (&VoiceFilter::low, lLow);
    io.set (&VoiceFilter::high, lHigh);
    io.set (&VoiceFilter::band, lBand);
    io.set (&VoiceFilter::s1, ls1);
    io.set (&VoiceFilter::s2, ls2);
    io.set (&VoiceFilter::s1Input, ls1Input);
    io.set (&VoiceFilter::s2Input, ls2Input);
}

template <int Stages, bool Drive, class Channels>
void VoiceFilter::runLadder (Channels& io, const BlockSettings& s, int n, const double* cutoff, const double* row) noexcept
{
    using V = typename Channels::Value;
    constexpr const LadderVoicing& voicing = voicingFor<Stages>();
    const double od = s.drive;
    // At od = 0.5 the limit is 0.2.
    const double limit = kLadderLimit - kLadderLimitPerDrive * od;

    // The stages live in locals for the block: the samples cannot alias them then.
    V y[Stages + 1], previous[Stages + 1];
    for (int k = 0; k <= Stages; ++k)
    {
        // Index Stages holds the extra resonant stage; indices 0 to Stages - 1 are the main chain.
        y[k] = io.get (&VoiceFilter::stage, k);
        previous[k] = io.get (&VoiceFilter::stageInput, k);
    }
    // z0 and z1 are the fields the two-pole's smoothing also uses, so either type continues from
    // what the other left.
    V lz0 = io.get (&VoiceFilter::z0), lz1 = io.get (&VoiceFilter::z1);

    for (int start = 0; start < n; start += kInterval)
    {
        const int slot = start / kInterval;
        // A slot's settings from its cutoff control and resonance row.
        struct Settings
        {
            double c, halfC, keep, halfExtraC, extraKeep, loop, twoR;
            bool smooth;
        };
        const auto settingsAt = [&] (const double* cutoffSlots, const double* resonanceRow) noexcept {
            // raw is unclamped here, so the feedback follows the scaled control even where c sits
            // at one of its bounds.
            const double raw = voicing.controlScale * cutoffSlots[slot];
            const double feedback = voicing.feedbackSlope * (1.0 - raw) + voicing.feedbackBase;
            const double c = clampUnit (raw, kLadderMinCoefficient, kLadderMaxCoefficient);
            const double extraC = kLadderExtraStageShare * c;
            const double r = resonanceAt (s, resonanceRow, slot);
            // The slot's coefficients are computed once, so the inner loop only multiplies and
            // adds.
            return Settings { c, 0.5 * c, 1.0 - c, 0.5 * extraC, 1.0 - extraC, feedback * r, 2.0 * r,
                              voicing.lowCutoffSmoothing && c < kSmoothingMaxCoefficient && s.smoothingAllowed };
        };
        V c, halfC, keep, halfExtraC, extraKeep, loop, twoR;
        unsigned smooth = 0; // one bit per channel that smooths
        if constexpr (Channels::kControlPerChannel)
        {
            constexpr int N = Channels::kChannels;
            Settings each[N];
            for (int k = 0; k < N; ++k)
                each[k] = settingsAt (io.cutoff[k], io.row[k]);
            // Packed here rather than in a helper lambda, so that the packing
            // is compiled with the algorithm (for AVX2 in the eight-channel group).
            double fields[7][N];
            for (int k = 0; k < N; ++k)
            {
                fields[0][k] = each[k].c;
                fields[1][k] = each[k].halfC;
                fields[2][k] = each[k].keep;
                fields[3][k] = each[k].halfExtraC;
                fields[4][k] = each[k].extraKeep;
                fields[5][k] = each[k].loop;
                fields[6][k] = each[k].twoR;
            }
            c = Channels::pack (fields[0]);
            halfC = Channels::pack (fields[1]);
            keep = Channels::pack (fields[2]);
            halfExtraC = Channels::pack (fields[3]);
            extraKeep = Channels::pack (fields[4]);
            loop = Channels::pack (fields[5]);
            twoR = Channels::pack (fields[6]);
            for (int k = 0; k < N; ++k)
                smooth |= each[k].smooth ? 1u << k : 0u;
        }
        else
        {
            const Settings one = settingsAt (cutoff, row);
            c = one.c;
            halfC = one.halfC;
            keep = one.keep;
            halfExtraC = one.halfExtraC;
            extraKeep = one.extraKeep;
            loop = one.loop;
            twoR = one.twoR;
            smooth = one.smooth ? ~0u : 0u;
        }

        // Without drive both stay zero and are not read.
        V envelope = 0.0, shaper = 0.0;
        if constexpr (Drive)
        {
            // Updates the follower from the previous slot's peak before reading its envelope and
            // drive amount for this slot.
            io.updateLadder (od, limit);
            envelope = io.envelope();
            // At od = 0.6 and driveAmount 0.1, shaper = 6 × 0.6 × 0.1 = 0.36.
            shaper = kLadderShaperGain * od * io.driveAmount();
        }
        const int end = std::min (start + kInterval, n);

        for (int i = start; i < end; ++i)
        {
            const V in = io.load (i);
            V sum = 0.0;
            // Each sample goes through the ladder twice with the same input; the two outputs are
            // averaged below.
            for (int pass = 0; pass < kLadderPasses; ++pass)
            {
                // The feedback reads the last main stage as the previous pass left it, not the
                // extra stage.
                V source = y[Stages - 1];
                // Driven, the fed-back sample is clamped to ±envelope; with the envelope at 0, as
                // after reset, the feedback is cut entirely until loud input raises it.
                if constexpr (Drive)
                    source = clampUnit (source, -envelope, envelope);
                V u = in - loop * source;
                if constexpr (Drive)
                {
                    const V t = shaper * u;
                    u += t / (magnitude (t) + 1.0);
                }
                // Each stage is (in + previous in) c / 2 + (1 - c) y. The part that
                // does not wait for this pass's input is summed first, so the chain
                // through the stages is one multiply-add per stage.
                for (int k = 0; k < Stages; ++k)
                {
                    // With c = 0.35: next = 0.175 u + (0.175 × previous + 0.65 × y).
                    const V next = halfC * u + (halfC * previous[k] + keep * y[k]);
                    previous[k] = u;
                    y[k] = next;
                    u = next;
                }
                // The extra stage moves at 0.95 c and is fed from the last main stage; it reaches
                // the output only through the 2r term.
                const V extra = halfExtraC * u + (halfExtraC * previous[Stages] + extraKeep * y[Stages]);
                previous[Stages] = u;
                y[Stages] = extra;

                // At resonance 0 the output is the last main stage alone; at resonance 1 the extra
                // stage adds twice its value.
                V out = u + twoR * extra;
                if (smooth != 0)
                    lowCutoffSmoothing<Channels> (out, c, lz0, lz1, smooth); // the two-pole's, with g = c
                sum += out;
            }
            // Observed once per sample after both passes; Stereo and Group only raise their
            // buffered period peak here.
            if constexpr (Drive)
                io.observe (in);
            // The mean of the two passes' outputs.
            io.store (i, sum * (1.0 / kLadderPasses));
        }
        if constexpr (Drive)
            io.endOfPeriod();
    }

    // Writes back all Stages + 1 stage values and stage inputs.
    for (int k = 0; k <= Stages; ++k)
    {
        io.set (&VoiceFilter::stage, k, y[k]);
        io.set (&VoiceFilter::stageInput, k, previous[k]);
    }
    io.set (&VoiceFilter::z0, lz0);
    io.set (&VoiceFilter::z1, lz1);
}

template <class Channels>
void VoiceFilter::runZeroDelayLadder (Channels& io, const BlockSettings& s, int n, const double* cutoff, const double* row) noexcept
{
    using V = typename Channels::Value;
    // xp is the previous block's last input, used to average each input with the one before.
    V xp = io.get (&VoiceFilter::zdfInput);
    V a1 = io.get (&VoiceFilter::zdf, 0), a2 = io.get (&VoiceFilter::zdf, 1), a3 = io.get (&VoiceFilter::zdf, 2),
      a4 = io.get (&VoiceFilter::zdf, 3);

    for (int start = 0; start < n; start += kInterval)
    {
        const int slot = start / kInterval;
        // g = tan(cutoff × π / 2): 1 at cutoff 0.5, growing without bound as the cutoff nears 1.
        const double g = std::tan (cutoff[slot] * kPi * 0.5);
        const double k = kZdfFeedbackPerResonance * resonanceAt (s, row, slot);
        // Output gain 2v + 1, where v is the row entry when a row is given and the base resonance
        // otherwise: base 0.5 without a row gives 2.
        const double gain = 2.0 * (row != nullptr ? row[slot] : s.resonance) + 1.0;
        const double twoG = 2.0 * g;
        const int end = std::min (start + kInterval, n);

        for (int i = start; i < end; ++i)
        {
            const V in = io.load (i);
            // u averages this and the previous input, minus the feedback from the last state; it
            // serves only to set the first stage's saturation gain.
            const V u = (in + xp) * 0.5 - k * a4;
            xp = in;
            // The gains come from values known before this sample, which leaves the loop below
            // linear in y and solvable in one step.
            const V t0 = saturationGain (u), t1 = saturationGain (a1), t2 = saturationGain (a2), t3 = saturationGain (a3),
                    t4 = saturationGain (a4);
            const V c1 = 1.0 / (1.0 + g * t1), c2 = 1.0 / (1.0 + g * t2), c3 = 1.0 / (1.0 + g * t3),
                    c4 = 1.0 / (1.0 + g * t4);
            const V G3 = g * t3 * c4;
            const V G2 = g * t2 * c3 * G3;
            const V G1 = g * t1 * c2 * G2;
            const V G0 = g * t0 * c1 * G1;
            // Solves the feedback through all four stages at once; the denominator 1 + k G0 folds
            // in the path from y back to the input.
            const V y = (G3 * c3 * a3 + c4 * a4 + G2 * c2 * a2 + G1 * c1 * a1 + G0 * in) / (1.0 + k * G0);

            const V m0 = (in - k * y) * t0;
            const V m1 = (g * m0 + a1) * c1 * t1;
            const V m2 = (g * m1 + a2) * c2 * t2;
            const V m3 = (g * m2 + a3) * c3 * t3;
            // Each state moves by 2g times its stage's input minus its output; the first stage's
            // input is m0, the input after feedback and saturation.
            a1 += twoG * (m0 - m1);
            a2 += twoG * (m1 - m2);
            a3 += twoG * (m2 - m3);
            a4 += twoG * (m3 - y * t4);

            // Clamped to ±1 before the gain, so outputs reach at most ±3.
            io.store (i, clampUnit (y, -1.0, 1.0) * gain);
        }
    }
    io.set (&VoiceFilter::zdfInput, xp);
    io.set (&VoiceFilter::zdf, 0, a1);
    io.set (&VoiceFilter::zdf, 1, a2);
    io.set (&VoiceFilter::zdf, 2, a3);
    io.set (&VoiceFilter::zdf, 3, a4);
}
} // namespace solvane

// A group's lane type compiles the algorithms only where its instantiations
// are named (inside its target region): this names all of them.
#define SOLVANE_GROUP_INSTANTIATIONS(V, N)                                                                                      \
 template struct VoiceFilter::Group<V, N>;                                                                                      \
 template void VoiceFilter::runTwoPole<true, VoiceFilter::Group<V, N>> (Group<V, N>&, const BlockSettings&, int, const double*, \
                                                                        const double*) noexcept;                                \
 template void VoiceFilter::runTwoPole<false, VoiceFilter::Group<V, N>> (Group<V, N>&, const BlockSettings&, int,               \
                                                                         const double*, const double*) noexcept;                \
 template void VoiceFilter::runLadder<4, true, VoiceFilter::Group<V, N>> (Group<V, N>&, const BlockSettings&, int,              \
                                                                          const double*, const double*) noexcept;               \
 template void VoiceFilter::runLadder<4, false, VoiceFilter::Group<V, N>> (Group<V, N>&, const BlockSettings&, int,             \
                                                                           const double*, const double*) noexcept;              \
 template void VoiceFilter::runLadder<8, true, VoiceFilter::Group<V, N>> (Group<V, N>&, const BlockSettings&, int,              \
                                                                          const double*, const double*) noexcept;               \
 template void VoiceFilter::runLadder<8, false, VoiceFilter::Group<V, N>> (Group<V, N>&, const BlockSettings&, int,             \
                                                                           const double*, const double*) noexcept;

#if SOLVANE_FILTER_AVX2
// The eight-channel group: everything from here on is compiled for AVX2 (it
// only runs where processOcto found it), including the instantiations of the
// algorithms for it, which must therefore be named here.
 #pragma GCC push_options
 #pragma GCC target("avx2")
namespace solvane
{
namespace
{
// Eight channels as two independent 256-bit registers: the same operations
// per lane as the SSE2 pairs, so twice the chains in flight in the registers
// four channels took. Nothing here may fuse a multiply and an add.
struct Lanes8
{
    // Channels 0 to 3 in lo and 4 to 7 in hi.
    __m256d lo, hi;

    Lanes8() noexcept = default;
    Lanes8 (__m256d a, __m256d b) noexcept : lo (a), hi (b) {}
    Lanes8 (double x) noexcept : lo (_mm256_set1_pd (x)), hi (_mm256_set1_pd (x)) {}
    // Copied register by register: as a plain 64-byte aggregate the stages'
    // copies went through 16-byte pieces, which the 32-byte loads that read
    // them back cannot take from the store buffer.
    Lanes8 (const Lanes8& o) noexcept : lo (o.lo), hi (o.hi) {}
    Lanes8& operator= (const Lanes8& o) noexcept
    {
        lo = o.lo;
        hi = o.hi;
        return *this;
    }
};

inline Lanes8 operator+ (const Lanes8& a, const Lanes8& b) noexcept
{
    return { _mm256_add_pd (a.lo, b.lo), _mm256_add_pd (a.hi, b.hi) };
}
inline Lanes8 operator- (const Lanes8& a, const Lanes8& b) noexcept { return { _mm256_sub_pd (a.lo, b.lo), _mm256_sub_pd (a.hi, b.hi) }; }
inline Lanes8 operator* (const Lanes8& a, const Lanes8& b) noexcept { return { _mm256_mul_pd (a.lo, b.lo), _mm256_mul_pd (a.hi, b.hi) }; }
inline Lanes8 operator/ (const Lanes8& a, const Lanes8& b) noexcept { return { _mm256_div_pd (a.lo, b.lo), _mm256_div_pd (a.hi, b.hi) }; }
inline Lanes8& operator+= (Lanes8& a, const Lanes8& b) noexcept { return a = a + b; }
inline Lanes8 operator- (const Lanes8& a) noexcept
{
    const __m256d sign = _mm256_set1_pd (-0.0);
    return { _mm256_xor_pd (a.lo, sign), _mm256_xor_pd (a.hi, sign) };
}
inline Lanes8 magnitude (const Lanes8& a) noexcept
{
    const __m256d sign = _mm256_set1_pd (-0.0);
    return { _mm256_andnot_pd (sign, a.lo), _mm256_andnot_pd (sign, a.hi) };
}
// As the SSE2 clamp: MINPD (hi, v) = hi < v ? hi : v, NaN and zeros' signs included.
inline __m256d clampFour (__m256d v, __m256d lo, __m256d hi) noexcept
{
    // _CMP_LT_OQ is false for NaN, as the scalar < is, so a NaN lane leaves below clear and takes
    // min(hi, v), which is v.
    const __m256d below = _mm256_cmp_pd (v, lo, _CMP_LT_OQ);
    if (_mm256_movemask_pd (_mm256_or_pd (below, _mm256_cmp_pd (hi, v, _CMP_LT_OQ))) == 0)
        return v;
    // Lanes below lo take lo; the others take min(hi, v), as in the SSE2 clamp.
    return _mm256_blendv_pd (_mm256_min_pd (hi, v), lo, below);
}
inline Lanes8 clampUnit (const Lanes8& v, const Lanes8& lo, const Lanes8& hi) noexcept
{
    return { clampFour (v.lo, lo.lo, hi.lo), clampFour (v.hi, lo.hi, hi.hi) };
}
template <>
struct LaneOps<Lanes8>
{
    static Lanes8 pack (const double (&v)[8]) noexcept
    {
        // _mm256_set_pd lists the highest lane first, so v[0] lands in lo's lane 0, matching
        // unpack's store order.
        return { _mm256_set_pd (v[3], v[2], v[1], v[0]), _mm256_set_pd (v[7], v[6], v[5], v[4]) };
    }
    static void unpack (Lanes8 v, double (&out)[8]) noexcept
    {
        _mm256_storeu_pd (out, v.lo);
        _mm256_storeu_pd (out + 4, v.hi);
    }
    static Lanes8 load (double* const (&x)[8], int i) noexcept
    {
        // Gathered from the eight separate buffers by scalar reads.
        return { _mm256_set_pd (x[3][i], x[2][i], x[1][i], x[0][i]), _mm256_set_pd (x[7][i], x[6][i], x[5][i], x[4][i]) };
    }
    static void store (double* const (&x)[8], int i, Lanes8 v) noexcept
    {
        // Through an aligned 32-byte buffer, then one scalar store per channel buffer.
        alignas (32) double out[8];
        _mm256_store_pd (out, v.lo);
        _mm256_store_pd (out + 4, v.hi);
        for (int k = 0; k < 8; ++k)
            x[k][i] = out[k];
    }
    static Lanes8 raisePeak (Lanes8 peak, Lanes8 in) noexcept
    {
        const Lanes8 m = magnitude (in);
        return { _mm256_max_pd (m.lo, peak.lo), _mm256_max_pd (m.hi, peak.hi) };
    }
};
} // namespace

// Names the Lanes8 algorithm instances inside the AVX2 target region, so they are compiled for
// AVX2.
SOLVANE_GROUP_INSTANTIATIONS (Lanes8, 8)

bool VoiceFilter::runOcto (int type, VoiceFilter* const* filters, double* const* samples, int n, const double* const* cutoffSlots,
                           const double* const* resonanceRows) noexcept
{
    // Entered only from processOcto, after its runtime AVX2 check.
    return Group<Lanes8, 8>::run (type, filters, samples, n, cutoffSlots, resonanceRows);
}
} // namespace solvane
 #pragma GCC pop_options
#endif

#if SOLVANE_FILTER_AVX512
// The sixteen-channel group, compiled for AVX-512 as the eight-channel one is
// for AVX2. AVX-512 brings fused multiply-adds, which round once where the
// filters' expressions round twice: contraction is off for the whole region.
// (GCC 12's min and max intrinsics start from an undefined register, which its
// own flow analysis reports: that warning is off here too.)
 #pragma GCC push_options
 #pragma GCC target("avx512f")
 #pragma GCC optimize("fp-contract=off")
 #pragma GCC diagnostic push
 #pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
namespace solvane
{
namespace
{
// Sixteen channels as two independent 512-bit registers.
struct Lanes16
{
    // Channels 0 to 7 in lo and 8 to 15 in hi.
    __m512d lo, hi;

    Lanes16() noexcept = default;
    Lanes16 (__m512d a, __m512d b) noexcept : lo (a), hi (b) {}
    Lanes16 (double x) noexcept : lo (_mm512_set1_pd (x)), hi (_mm512_set1_pd (x)) {}
    Lanes16 (const Lanes16& o) noexcept : lo (o.lo), hi (o.hi) {}
    Lanes16& operator= (const Lanes16& o) noexcept
    {
        lo = o.lo;
        hi = o.hi;
        return *this;
    }
};

inline Lanes16 operator+ (const Lanes16& a, const Lanes16& b) noexcept { return { _mm512_add_pd (a.lo, b.lo), _mm512_add_pd (a.hi, b.hi) }; }
inline Lanes16 operator- (const Lanes16& a, const Lanes16& b) noexcept { return { _mm512_sub_pd (a.lo, b.lo), _mm512_sub_pd (a.hi, b.hi) }; }
inline Lanes16 operator* (const Lanes16& a, const Lanes16& b) noexcept { return { _mm512_mul_pd (a.lo, b.lo), _mm512_mul_pd (a.hi, b.hi) }; }
inline Lanes16 operator/ (const Lanes16& a, const Lanes16& b) noexcept { return { _mm512_div_pd (a.lo, b.lo), _mm512_div_pd (a.hi, b.hi) }; }
inline Lanes16& operator+= (Lanes16& a, const Lanes16& b) noexcept { return a = a + b; }
// A sign flip and a magnitude by the sign bit alone, as on doubles (integer
// forms: the floating-point logic operations need AVX-512DQ).
inline __m512d flipSign (__m512d v) noexcept
{
    // XOR with the sign bit alone flips the sign, turning +0 into -0 as negation does on doubles.
    return _mm512_castsi512_pd (_mm512_xor_si512 (_mm512_castpd_si512 (v), _mm512_set1_epi64 ((long long) 0x8000000000000000ull)));
}
inline Lanes16 operator- (const Lanes16& a) noexcept { return { flipSign (a.lo), flipSign (a.hi) }; }
// _mm512_abs_pd clears the sign bit in each lane.
inline Lanes16 magnitude (const Lanes16& a) noexcept { return { _mm512_abs_pd (a.lo), _mm512_abs_pd (a.hi) }; }
// As the SSE2 clamp: MINPD (hi, v) = hi < v ? hi : v, NaN and zeros' signs included.
inline __m512d clampEight (__m512d v, __m512d lo, __m512d hi) noexcept
{
    // One mask bit per lane, false for NaN as the scalar comparison is.
    const __mmask8 below = _mm512_cmp_pd_mask (v, lo, _CMP_LT_OQ);
    if ((below | _mm512_cmp_pd_mask (hi, v, _CMP_LT_OQ)) == 0)
        return v;
    // Lanes with their below bit set take lo; the others take min(hi, v).
    return _mm512_mask_blend_pd (below, _mm512_min_pd (hi, v), lo);
}
inline Lanes16 clampUnit (const Lanes16& v, const Lanes16& lo, const Lanes16& hi) noexcept
{
    return { clampEight (v.lo, lo.lo, hi.lo), clampEight (v.hi, lo.hi, hi.hi) };
}
template <>
struct LaneOps<Lanes16>
{
    // Unaligned loads of the array in order: v[0] to v[7] into lo, v[8] to v[15] into hi.
    static Lanes16 pack (const double (&v)[16]) noexcept { return { _mm512_loadu_pd (v), _mm512_loadu_pd (v + 8) }; }
    static void unpack (Lanes16 v, double (&out)[16]) noexcept
    {
        _mm512_storeu_pd (out, v.lo);
        _mm512_storeu_pd (out + 8, v.hi);
    }
    static Lanes16 load (double* const (&x)[16], int i) noexcept
    {
        // _mm512_set_pd lists the highest lane first, so buffer 0's sample lands in lane 0.
        return { _mm512_set_pd (x[7][i], x[6][i], x[5][i], x[4][i], x[3][i], x[2][i], x[1][i], x[0][i]),
                 _mm512_set_pd (x[15][i], x[14][i], x[13][i], x[12][i], x[11][i], x[10][i], x[9][i], x[8][i]) };
    }
    static void store (double* const (&x)[16], int i, Lanes16 v) noexcept
    {
        // Stored through a 64-byte aligned buffer, then written to the sixteen channel buffers one
        // by one.
        alignas (64) double out[16];
        _mm512_store_pd (out, v.lo);
        _mm512_store_pd (out + 8, v.hi);
        for (int k = 0; k < 16; ++k)
            x[k][i] = out[k];
    }
    static Lanes16 raisePeak (Lanes16 peak, Lanes16 in) noexcept
    {
        const Lanes16 m = magnitude (in);
        return { _mm512_max_pd (m.lo, peak.lo), _mm512_max_pd (m.hi, peak.hi) };
    }
};
} // namespace

// Instances for sixteen lanes, compiled under avx512f with contraction off.
SOLVANE_GROUP_INSTANTIATIONS (Lanes16, 16)

bool VoiceFilter::runSixteen (int type, VoiceFilter* const* filters, double* const* samples, int n,
                              const double* const* cutoffSlots, const double* const* resonanceRows) noexcept
{
    // Entered only from processSixteen, after its runtime AVX-512 check.
    return Group<Lanes16, 16>::run (type, filters, samples, n, cutoffSlots, resonanceRows);
}
} // namespace solvane
 #pragma GCC diagnostic pop
 #pragma GCC pop_options
#endif
