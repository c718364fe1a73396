#include "engine/ModulationRouter.h"

#include "engine/Lfo.h"

#include <algorithm>

#include "engine/VectorFour.h"
#include "engine/VectorPath.h"

#if defined(__GNUC__) && defined(__x86_64__)
 #define SOLVANE_ROUTER_AVX2 1
#else
 #define SOLVANE_ROUTER_AVX2 0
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

// One source's term of a row: a2 x source[k] for the first `slots` slots.
// Every source is read per slot: the filter envelope's values (one per two
// slots) are spread over the slots once per block, and velocity multiplies a
// slot of ones, which gives a2 exactly.
struct Term
{
    double a2;
    const double* source;
    int slots;
};

// A row: `filled` slots of the base value plus the terms in source order.
// Each slot's sum is built in a register and written once: writing the base
// and then adding each term through memory costs a store per term, and a
// voice's rows are rarely in the cache when its block starts. Four slots at a
// time while every term covers them, then one at a time; each slot gets the
// same products and sums, in the same order, as one at a time.
__attribute__ ((always_inline)) inline void rowPasses (double* buf, int filled, double base, const Term* terms, int count) noexcept
{
    int common = filled;
    for (int t = 0; t < count; ++t)
        common = std::min (common, terms[t].slots);

    const Four baseFour = { base, base, base, base };
    int k = 0;
    for (; k + 4 <= common; k += 4)
    {
        Four v = baseFour;
        for (int t = 0; t < count; ++t)
        {
            Four x;
            loadFour (x, terms[t].source + k);
            v += terms[t].a2 * x;
        }
        storeFour (buf + k, v);
    }
    for (; k < filled; ++k)
    {
        double v = base;
        for (int t = 0; t < count; ++t)
            if (k < terms[t].slots)
                v += terms[t].a2 * terms[t].source[k];
        buf[k] = v;
    }
}

void rowPassesPlain (double* buf, int filled, double base, const Term* terms, int count) noexcept
{
    rowPasses (buf, filled, base, terms, count);
}

#if SOLVANE_ROUTER_AVX2
__attribute__ ((target ("avx2"))) void rowPassesAvx2 (double* buf, int filled, double base, const Term* terms, int count) noexcept
{
    rowPasses (buf, filled, base, terms, count);
}
#endif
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
    filterSlotValues.assign ((size_t) capacity, 0.0);
    ones.assign ((size_t) capacity, 1.0);
}

void ModulationRouter::beginBlock (int n, int masterOffset) noexcept
{
    blockLength = std::max (0, n);
    offset = masterOffset;
    evaluated.fill (false);
    lfoSlotsInside.fill (-1);
    filterSlotsReady = false;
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

const double* ModulationRouter::filterSlots (int slots) noexcept
{
    double* values = filterSlotValues.data();
    if (! filterSlotsReady)
    {
        const double* envelope = *filterEnvelope;
        for (int k = 0; k < slots; ++k)
            values[k] = envelope[k / 2];
        filterSlotsReady = true;
    }
    return values;
}

void ModulationRouter::evaluate (int r) noexcept
{
    double* buf = storage.data() + (size_t) (r * capacity);
    const int slots = std::min (capacity, blockLength / kSlotSize + (blockLength % kSlotSize != 0 ? 1 : 0));
    const int filled = std::min (capacity, slots + 1);

    Term terms[kSources];
    int count = 0;
    bool anySource = false;
    for (int j = 0; j < 5; ++j)
    {
        const double amount = parameters[kFirstCell + r + kRows * j];
        if (amount == 0.0)
            continue;
        anySource = true;
        const double a2 = amount * amount;
        switch (j)
        {
            case 0:
            case 1:
            {
                int inside = 0;
                if (const double* values = lfoSlots (j, slots, inside))
                    terms[count++] = { a2, values, inside };
                break;
            }
            case 2: terms[count++] = { a2, *ampEnvelope, slots }; break;
            case 3: terms[count++] = { a2, filterSlots (slots), slots }; break;
            case 4:
            {
                const double v = *rawVelocity;
                terms[count++] = { a2 * kVelocityScale * v * v, ones.data(), slots };
                break;
            }
            default: break;
        }
    }
#if SOLVANE_ROUTER_AVX2
    if (vectorPath::avx2Enabled())
        rowPassesAvx2 (buf, filled, baseValue (r), terms, count);
    else
#endif
        rowPassesPlain (buf, filled, baseValue (r), terms, count);
    // The last slot is carried one slot further, for readers that look one ahead.
    if (anySource && slots > 0 && slots < capacity)
        buf[slots] = buf[slots - 1];

    if (r == kOsc1Pwm || r == kOsc2Pwm)
        for (int k = 0; k < filled; ++k)
            buf[k] = std::clamp (kPwmRowScale * buf[k] - kPwmRowScale, -1.0, 1.0);
}
} // namespace solvane
