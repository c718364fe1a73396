#include "engine/ModulationRouter.h"

#include "engine/Lfo.h"

#include <algorithm>

#include "engine/VectorPath.h"

#if defined(__GNUC__) && defined(__x86_64__)
 #define SOLVANE_ROUTER_AVX2 1
 #include <immintrin.h>
#else
 #define SOLVANE_ROUTER_AVX2 0
 #if defined(__SSE2__)
  #include <emmintrin.h>
 #endif
#endif

namespace solvane
{
namespace
{
constexpr int kInitialBlock = 256;

// Rows 2 to 5 add to a level parameter; every other row multiplies.
double baseValue (int r) noexcept
{
    return (r >= 2 && r <= 5) ? 0.0 : 1.0;
}

// The passes over a row, four slots to an AVX2 register where the processor
// has one, then two to an SSE2 register: each slot is the same product and
// sum as one at a time. The AVX2 part returns where it stopped.
#if SOLVANE_ROUTER_AVX2
__attribute__ ((target ("avx2"))) int fillSlotsWide (double* buf, int from, int to, double value) noexcept
{
    const __m256d v = _mm256_set1_pd (value);
    int k = from;
    for (; k + 4 <= to; k += 4)
        _mm256_storeu_pd (buf + k, v);
    return k;
}

__attribute__ ((target ("avx2"))) int addScaledWide (double* buf, int slots, double a2, const double* source) noexcept
{
    const __m256d a = _mm256_set1_pd (a2);
    int k = 0;
    for (; k + 4 <= slots; k += 4)
        _mm256_storeu_pd (buf + k, _mm256_add_pd (_mm256_loadu_pd (buf + k), _mm256_mul_pd (a, _mm256_loadu_pd (source + k))));
    return k;
}

__attribute__ ((target ("avx2"))) int addScaledHalfRateWide (double* buf, int slots, double a2, const double* source) noexcept
{
    const __m256d a = _mm256_set1_pd (a2);
    int k = 0;
    for (; k + 4 <= slots; k += 4)
    {
        // source[k / 2] twice, then source[k / 2 + 1] twice.
        const __m256d s = _mm256_permute4x64_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (source + k / 2)), 0x50);
        _mm256_storeu_pd (buf + k, _mm256_add_pd (_mm256_loadu_pd (buf + k), _mm256_mul_pd (a, s)));
    }
    return k;
}

__attribute__ ((target ("avx2"))) int addConstantWide (double* buf, int slots, double add) noexcept
{
    const __m256d v = _mm256_set1_pd (add);
    int k = 0;
    for (; k + 4 <= slots; k += 4)
        _mm256_storeu_pd (buf + k, _mm256_add_pd (_mm256_loadu_pd (buf + k), v));
    return k;
}
#endif

void fillSlots (double* buf, int from, int to, double value, bool wide) noexcept
{
    int k = from;
#if SOLVANE_ROUTER_AVX2
    if (wide)
        k = fillSlotsWide (buf, from, to, value);
#endif
#if defined(__SSE2__)
    const __m128d v = _mm_set1_pd (value);
    for (; k + 2 <= to; k += 2)
        _mm_storeu_pd (buf + k, v);
#endif
    for (; k < to; ++k)
        buf[k] = value;
    (void) wide;
}

// buf[k] += a2 x source[k]
void addScaled (double* buf, int slots, double a2, const double* source, bool wide) noexcept
{
    int k = 0;
#if SOLVANE_ROUTER_AVX2
    if (wide)
        k = addScaledWide (buf, slots, a2, source);
#endif
#if defined(__SSE2__)
    const __m128d a = _mm_set1_pd (a2);
    for (; k + 2 <= slots; k += 2)
        _mm_storeu_pd (buf + k, _mm_add_pd (_mm_loadu_pd (buf + k), _mm_mul_pd (a, _mm_loadu_pd (source + k))));
#endif
    for (; k < slots; ++k)
        buf[k] += a2 * source[k];
    (void) wide;
}

// buf[k] += a2 x source[k / 2]: a source with one value per two slots.
void addScaledHalfRate (double* buf, int slots, double a2, const double* source, bool wide) noexcept
{
    int k = 0;
#if SOLVANE_ROUTER_AVX2
    if (wide)
        k = addScaledHalfRateWide (buf, slots, a2, source);
#endif
#if defined(__SSE2__)
    const __m128d a = _mm_set1_pd (a2);
    for (; k + 2 <= slots; k += 2)
        _mm_storeu_pd (buf + k, _mm_add_pd (_mm_loadu_pd (buf + k), _mm_mul_pd (a, _mm_set1_pd (source[k / 2]))));
#endif
    for (; k < slots; ++k)
        buf[k] += a2 * source[k / 2];
    (void) wide;
}

void addConstant (double* buf, int slots, double add, bool wide) noexcept
{
    int k = 0;
#if SOLVANE_ROUTER_AVX2
    if (wide)
        k = addConstantWide (buf, slots, add);
#endif
#if defined(__SSE2__)
    const __m128d v = _mm_set1_pd (add);
    for (; k + 2 <= slots; k += 2)
        _mm_storeu_pd (buf + k, _mm_add_pd (_mm_loadu_pd (buf + k), v));
#endif
    for (; k < slots; ++k)
        buf[k] += add;
    (void) wide;
}
} // namespace

ModulationRouter::ModulationRouter()
{
    prepare (kInitialBlock);
}

void ModulationRouter::link (const ParameterValue* p, const double* const* amp, const double* const* filter,
                             const double* velocity) noexcept
{
    parameters = p;
    ampEnvelope = amp;
    filterEnvelope = filter;
    rawVelocity = velocity;
}

void ModulationRouter::prepare (int maxBlock)
{
    // The smallest power of two, at least 16, above maxBlock / 8.
    int needed = 16;
    while (needed <= maxBlock / kSlotSize)
        needed <<= 1;
    if (needed <= capacity)
        return;
    capacity = needed;
    storage.assign ((size_t) (capacity * kRows), 0.0);
    lfoSlotValues.assign ((size_t) (capacity * 2), 0.0);
}

void ModulationRouter::beginBlock (int n, int masterOffset) noexcept
{
    blockLength = std::max (0, n);
    offset = masterOffset;
    evaluated.fill (false);
    lfoSlotsInside.fill (-1);
}

bool ModulationRouter::isActive (int r) const noexcept
{
    if (parameters == nullptr || r < 0 || r >= kRows)
        return false;
    for (int s = 0; s < kSources; ++s)
        if (parameters[kFirstCell + r + kRows * s] > 0.0)
            return true;
    return false;
}

const double* ModulationRouter::row (int r) noexcept
{
    if (r < 0 || r >= kRows)
        return nullptr;
    if (! evaluated[(size_t) r])
    {
        evaluated[(size_t) r] = true;
        active[(size_t) r] = isActive (r);
        if (active[(size_t) r])
            evaluate (r);
    }
    return active[(size_t) r] ? storage.data() + (size_t) (r * capacity) : nullptr;
}

const double* ModulationRouter::lfoSlots (int source, int slots, int& inside) noexcept
{
    const Lfo* lfo = lfoSource[(size_t) source];
    if (lfo == nullptr || lfo->isIdleOneShot())
        return nullptr;
    double* values = lfoSlotValues.data() + (size_t) (source * capacity);
    if (lfoSlotsInside[(size_t) source] < 0)
    {
        // A voice's own LFO renders per voice block; a master LFO per host block.
        const int base = lfo->oneShot != 0 ? 0 : offset;
        const int limit = lfo->getCapacity();
        // The slots whose sample lies inside the LFO's buffer.
        const int count = base < limit ? std::min (slots, (limit - base + kSlotSize - 1) / kSlotSize) : 0;
        const double* buffer = lfo->getBuffer() + base;
        for (int k = 0; k < count; ++k)
            values[k] = buffer[kSlotSize * k];
        lfoSlotsInside[(size_t) source] = count;
    }
    inside = lfoSlotsInside[(size_t) source];
    return values;
}

void ModulationRouter::evaluate (int r) noexcept
{
    double* buf = storage.data() + (size_t) (r * capacity);
    const int slots = std::min (capacity, blockLength / kSlotSize + (blockLength % kSlotSize != 0 ? 1 : 0));
    const int filled = std::min (capacity, slots + 1);
    const bool wide = vectorPath::avx2Enabled();
    fillSlots (buf, 0, filled, baseValue (r), wide);

    for (int j = 0; j < 5; ++j)
    {
        const double amount = parameters[kFirstCell + r + kRows * j];
        if (amount == 0.0)
            continue;
        const double a2 = amount * amount;
        switch (j)
        {
            case 0:
            case 1:
            {
                int inside = 0;
                if (const double* values = lfoSlots (j, slots, inside))
                    addScaled (buf, inside, a2, values, wide);
                break;
            }
            case 2: addScaled (buf, slots, a2, *ampEnvelope, wide); break;
            case 3: addScaledHalfRate (buf, slots, a2, *filterEnvelope, wide); break;
            case 4:
            {
                const double v = *rawVelocity;
                addConstant (buf, slots, a2 * kVelocityScale * v * v, wide);
                break;
            }
            default: break;
        }
        if (slots > 0 && slots < capacity)
            buf[slots] = buf[slots - 1];
    }

    if (r == kOsc1Pwm || r == kOsc2Pwm)
        for (int k = 0; k < filled; ++k)
            buf[k] = std::clamp (kPwmRowScale * buf[k] - kPwmRowScale, -1.0, 1.0);
}
} // namespace solvane
