/*
 * Adds octave-oscillator layers into a stereo pair of buffers by table lookup, with each layer's
 * phase kept in the phases member from call to call. zoneFor and tableFor choose the table that
 * process then reads. process checks whether every phase increment must be a finite number: if so,
 * and there are several layers, they advance together in runSideBySide, and four layers take an
 * AVX2 lane routine when the machine allows it. Otherwise the layers run one after another, and a
 * NaN increment stops the rendering early.
 */
#include "engine/oscillators/OctaveOscillator.h"

#include "engine/VectorPath.h"
#include "engine/oscillators/PhaseWrap.h"
#include "engine/oscillators/SlotRows.h"

#include <algorithm>
#include <cmath>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
 // Only enables compiling the AVX2 lane routine; whether it runs is still decided at run time by
 // vectorPath::avx2Enabled.
 #define SOLVANE_OCTAVE_LANES 1
 #include <immintrin.h>
#else
 #define SOLVANE_OCTAVE_LANES 0
#endif

namespace solvane
{
int OctaveOscillator::zoneFor (int noteIndex, double octaveSemitones) noexcept
{
    const int shifted = noteIndex + (int) octaveSemitones;
    // The cast truncates toward zero, so -12.7 semitones shifts by -12; shifted notes below zero
    // or past the last note land in the first or last zone.
    return std::clamp ((shifted * WaveTables::kZones) / WaveTables::kNotes, 0, WaveTables::kZones - 1);
}

const double* OctaveOscillator::tableFor (const WaveTables& t, const double* const* captured, int wave, int zone) noexcept
{
    // Out-of-range zones read the nearest real zone instead of past the arrays.
    const auto z = (size_t) std::clamp (zone, 0, WaveTables::kZones - 1);
    switch (wave)
    {
        case kTriangle: return t.triangle[z].data();
        case kSaw: return t.saw[z].data();
        case kSquare: return t.square[z].data();
        // With no captured tables given, the captured wave reads the sine.
        case kCaptured: return captured != nullptr ? captured[z] : t.sine.data();
        default: return t.sine.data();
    }
}

#if SOLVANE_OCTAVE_LANES
namespace
{
// Four layers, one to a lane: each lane reads, steps and wraps as the plain
// loop does for its layer (the wrap's one subtraction, and the plain wrap
// where that is not enough), and each output sample gets its layers' values
// in layer order: left (left + v0) + v2, right (right + v1) + v3.
__attribute__ ((target ("avx2"))) void fourLayersInLanes (int n, const double* table, const double* pitch, const double* base,
                                                          const double* pitchRow, const double* levelRow, double levelParameter,
                                                          double* left, double* right, double* phases) noexcept
{
    constexpr int kSlotSize = 8;
    // base holds exactly four increments here, one per lane, already multiplied by the octave
    // factor.
    const __m256d baseIncrement = _mm256_loadu_pd (base);
    __m256d ph = _mm256_loadu_pd (phases);
    for (int start = 0; start < n; start += kSlotSize)
    {
        const int slot = start / kSlotSize;
        const __m256d level = _mm256_set1_pd (slotLevel (levelParameter, levelRow, slot));
        const __m256d pitchMod = _mm256_set1_pd (slotPitch (pitchRow, slot));
        const int end = std::min (start + kSlotSize, n);
        for (int i = start; i < end; ++i)
        {
            // Same multiplication order as the plain loop (base, then pitch, then modulation), so
            // each lane's increment has the same bits.
            const __m256d inc = _mm256_mul_pd (_mm256_mul_pd (baseIncrement, _mm256_set1_pd (pitch[i])), pitchMod);
            // Two indexes per move out of the vector unit, split in the integer unit.
            const __m128i index = _mm256_cvttpd_epi32 (ph);
            const auto low = (unsigned long long) _mm_cvtsi128_si64 (index);
            const auto high = (unsigned long long) _mm_extract_epi64 (index, 1);
            const unsigned at[4] = { (unsigned) low, (unsigned) (low >> 32), (unsigned) high, (unsigned) (high >> 32) };
            // _mm256_set_pd takes its arguments highest lane first, so layer 0's value lands in
            // lane 0.
            const __m256d v = _mm256_mul_pd (_mm256_set_pd (table[at[3]], table[at[2]], table[at[1]], table[at[0]]), level);
            // Left sits in the low half and right in the high half, so adding lanes 0-1 and then
            // lanes 2-3 gives left + v0 + v2 and right + v1 + v3 in layer order.
            __m128d out = _mm_loadh_pd (_mm_load_sd (left + i), right + i);
            out = _mm_add_pd (out, _mm256_castpd256_pd128 (v));
            out = _mm_add_pd (out, _mm256_extractf128_pd (v, 1));
            _mm_storel_pd (left + i, out);
            _mm_storeh_pd (right + i, out);

            // The checked wrap is needed because strong pitch modulation can give increments of a
            // cycle or more, or negative ones.
            ph = wrapPhaseLanes<true> (_mm256_add_pd (ph, inc));
        }
    }
    // Written back to the caller's ph array, which runSideBySide then copies into the member
    // phases.
    _mm256_storeu_pd (phases, ph);
}
} // namespace
#endif

template <int Layers>
void OctaveOscillator::runSideBySide (int n, const double* table, const double* pitch, const double* baseIncrement,
                                      double octaveFactor, const double* pitchRow, const double* levelRow,
                                      double levelParameter, double* left, double* right) noexcept
{
    constexpr int kSlotSize = 8;
    double ph[Layers], base[Layers];
    double* dst[Layers];
    for (int L = 0; L < Layers; ++L)
    {
        // A phase that is not a number restarts the layer at the start of the cycle.
        ph[L] = std::isnan (phases[(size_t) L]) ? 0.0 : phases[(size_t) L];
        base[L] = baseIncrement[L] * octaveFactor;
        dst[L] = (L & 1) == 0 ? left : right;
    }
#if SOLVANE_OCTAVE_LANES
    if constexpr (Layers == 4)
    {
        // Every phase is inside the cycle here, so each read index is one.
        if (left != right && vectorPath::avx2Enabled())
        {
            fourLayersInLanes (n, table, pitch, base, pitchRow, levelRow, levelParameter, left, right, ph);
            for (int L = 0; L < Layers; ++L)
                phases[(size_t) L] = ph[L];
            return;
        }
    }
#endif
    for (int start = 0; start < n; start += kSlotSize)
    {
        const int slot = start / kSlotSize;
        const double level = slotLevel (levelParameter, levelRow, slot);
        const double pitchMod = slotPitch (pitchRow, slot);
        const int end = std::min (start + kSlotSize, n);
        for (int i = start; i < end; ++i)
            for (int L = 0; L < Layers; ++L)
            {
                const double inc = base[L] * pitch[i] * pitchMod;
                dst[L][i] += table[(int) ph[L]] * level;
                ph[L] = wrapPhase (ph[L] + inc);
            }
    }
    for (int L = 0; L < Layers; ++L)
        phases[(size_t) L] = ph[L];
}

int OctaveOscillator::process (int n, const double* table, const double* pitch, const double* baseIncrement, int layers,
                               double octaveFactor, const double* pitchRow, const double* levelRow,
                               double levelParameter, double* left, double* right) noexcept
{
    // Layer counts outside 1..4 are clamped, so 0 renders one layer and 7 renders four.
    layers = std::clamp (layers, 1, kMaxLayers);
    constexpr int kSlotSize = 8;

    // When every increment is bound to be a number, no layer can stop part way,
    // and the layers run side by side: their phase chains are independent, and
    // each output sample still gets its layers' values in layer order.
    // (Factors this far below overflow keep every product a finite number.)
    constexpr double kBound = 1.0e60;
    // Three factors of at most 1e60 multiply to at most 1e180, far below the double limit of about
    // 1.8e308, so no increment can overflow. NaN and infinity fail the comparison and force the
    // careful path.
    const auto bounded = [] (double v) noexcept { return std::abs (v) <= kBound; };
    bool numbers = bounded (octaveFactor);
    for (int L = 0; L < layers; ++L)
        numbers = numbers && bounded (baseIncrement[L]);
    for (int i = 0; i < n && numbers; ++i)
        numbers = bounded (pitch[i]);
    // Only the slots that cover n are checked: n = 20 checks slots 0, 1 and 2.
    if (pitchRow != nullptr)
        for (int slot = 0; slot * kSlotSize < n && numbers; ++slot)
            numbers = bounded (pitchRow[slot]);
    // A single layer always takes the per-layer loop below, even with bounded inputs.
    if (numbers && layers > 1)
    {
        switch (layers)
        {
            case 2: runSideBySide<2> (n, table, pitch, baseIncrement, octaveFactor, pitchRow, levelRow, levelParameter, left, right); break;
            case 3: runSideBySide<3> (n, table, pitch, baseIncrement, octaveFactor, pitchRow, levelRow, levelParameter, left, right); break;
            default: runSideBySide<4> (n, table, pitch, baseIncrement, octaveFactor, pitchRow, levelRow, levelParameter, left, right); break;
        }
        return n;
    }

    // Each layer renders all n samples before the next one starts, so an early stop in layer L
    // leaves the earlier layers complete and the later ones untouched.
    for (int L = 0; L < layers; ++L)
    {
        double ph = phases[(size_t) L];
        if (std::isnan (ph))
            ph = 0.0;
        const double base = baseIncrement[L] * octaveFactor;
        double* dst = (L & 1) == 0 ? left : right;
        // Level and pitch modulation hold for 8 samples.
        for (int start = 0; start < n; start += kSlotSize)
        {
            const int slot = start / kSlotSize;
            const double level = slotLevel (levelParameter, levelRow, slot);
            const double pitchMod = slotPitch (pitchRow, slot);
            const int end = std::min (start + kSlotSize, n);
            for (int i = start; i < end; ++i)
            {
                const double inc = base * pitch[i] * pitchMod;
                // Only a NaN increment stops the layer. An infinite increment is wrapped to phase
                // 0 by wrapPhase. On a stop, the phase reached so far is saved and the index of
                // the first sample not rendered is returned.
                if (std::isnan (inc))
                {
                    phases[(size_t) L] = ph;
                    return i;
                }
                dst[i] += table[(int) ph] * level;
                ph = wrapPhase (ph + inc);
            }
        }
        phases[(size_t) L] = ph;
    }
    return n;
}
} // namespace solvane
