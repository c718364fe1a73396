#include "engine/ModulationRouter.h"

#include "engine/Lfo.h"

#include <algorithm>

#if defined(__SSE2__)
 #include <emmintrin.h>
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

// The passes over a row, two slots to an SSE2 register where there is one:
// each slot is the same product and sum as one at a time.
void fillSlots (double* buf, int from, int to, double value) noexcept
{
    int k = from;
#if defined(__SSE2__)
    const __m128d v = _mm_set1_pd (value);
    for (; k + 2 <= to; k += 2)
        _mm_storeu_pd (buf + k, v);
#endif
    for (; k < to; ++k)
        buf[k] = value;
}

// buf[k] += a2 x source[stride k]
void addScaled (double* buf, int slots, double a2, const double* source, int stride) noexcept
{
    int k = 0;
#if defined(__SSE2__)
    const __m128d a = _mm_set1_pd (a2);
    for (; k + 2 <= slots; k += 2)
    {
        const __m128d s = _mm_loadh_pd (_mm_load_sd (source + stride * k), source + stride * (k + 1));
        _mm_storeu_pd (buf + k, _mm_add_pd (_mm_loadu_pd (buf + k), _mm_mul_pd (a, s)));
    }
#endif
    for (; k < slots; ++k)
        buf[k] += a2 * source[stride * k];
}

// buf[k] += a2 x source[k / 2]: a source with one value per two slots.
void addScaledHalfRate (double* buf, int slots, double a2, const double* source) noexcept
{
    int k = 0;
#if defined(__SSE2__)
    const __m128d a = _mm_set1_pd (a2);
    for (; k + 2 <= slots; k += 2)
        _mm_storeu_pd (buf + k, _mm_add_pd (_mm_loadu_pd (buf + k), _mm_mul_pd (a, _mm_set1_pd (source[k / 2]))));
#endif
    for (; k < slots; ++k)
        buf[k] += a2 * source[k / 2];
}

void addConstant (double* buf, int slots, double add) noexcept
{
    int k = 0;
#if defined(__SSE2__)
    const __m128d v = _mm_set1_pd (add);
    for (; k + 2 <= slots; k += 2)
        _mm_storeu_pd (buf + k, _mm_add_pd (_mm_loadu_pd (buf + k), v));
#endif
    for (; k < slots; ++k)
        buf[k] += add;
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
}

void ModulationRouter::beginBlock (int n, int masterOffset) noexcept
{
    blockLength = std::max (0, n);
    offset = masterOffset;
    evaluated.fill (false);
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

void ModulationRouter::evaluate (int r) noexcept
{
    double* buf = storage.data() + (size_t) (r * capacity);
    const int slots = std::min (capacity, blockLength / kSlotSize + (blockLength % kSlotSize != 0 ? 1 : 0));
    const int filled = std::min (capacity, slots + 1);
    fillSlots (buf, 0, filled, baseValue (r));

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
                const Lfo* lfo = lfoSource[(size_t) j];
                if (lfo == nullptr || lfo->isIdleOneShot())
                    break;
                // A voice's own LFO renders per voice block; a master LFO per host block.
                const int base = lfo->oneShot != 0 ? 0 : offset;
                const int limit = lfo->getCapacity();
                // The slots whose sample lies inside the LFO's buffer.
                const int inside = base < limit ? std::min (slots, (limit - base + kSlotSize - 1) / kSlotSize) : 0;
                addScaled (buf, inside, a2, lfo->getBuffer() + base, kSlotSize);
                break;
            }
            case 2: addScaled (buf, slots, a2, *ampEnvelope, 1); break;
            case 3: addScaledHalfRate (buf, slots, a2, *filterEnvelope); break;
            case 4:
            {
                const double v = *rawVelocity;
                addConstant (buf, slots, a2 * kVelocityScale * v * v);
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
