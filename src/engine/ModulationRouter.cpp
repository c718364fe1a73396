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

// One source's term of a row: buf[k] += a2 x (a source value) over the
// first `slots` slots, the value read per slot, per two slots, or constant.
struct Term
{
    enum Kind
    {
        perSlot,
        perTwoSlots,
        constant
    } kind;
    double a2;
    const double* source; // perSlot, perTwoSlots
    int slots;
};

// buf[k] += a2 x (the term's value at slot k), four slots at a time, then
// one at a time; each slot gets the same product and sum as one at a time.
template <Term::Kind K>
__attribute__ ((always_inline)) inline void addTerm (double* buf, const Term& term) noexcept
{
    const double a2 = term.a2;
    const double* const s = term.source;
    int k = 0;
    for (; k + 4 <= term.slots; k += 4)
    {
        Four v;
        loadFour (v, buf + k);
        if constexpr (K == Term::perSlot)
        {
            Four x;
            loadFour (x, s + k);
            v += a2 * x;
        }
        else if constexpr (K == Term::perTwoSlots)
        {
            const Four x = { s[k / 2], s[k / 2], s[k / 2 + 1], s[k / 2 + 1] };
            v += a2 * x;
        }
        else
        {
            v += a2;
        }
        storeFour (buf + k, v);
    }
    for (; k < term.slots; ++k)
    {
        if constexpr (K == Term::perSlot)
            buf[k] += a2 * s[k];
        else if constexpr (K == Term::perTwoSlots)
            buf[k] += a2 * s[k / 2];
        else
            buf[k] += a2;
    }
}

// A row: `filled` slots of the base value, then the terms in source order.
__attribute__ ((always_inline)) inline void rowPasses (double* buf, int filled, double base, const Term* terms, int count) noexcept
{
    const Four baseFour = { base, base, base, base };
    int k = 0;
    for (; k + 4 <= filled; k += 4)
        storeFour (buf + k, baseFour);
    for (; k < filled; ++k)
        buf[k] = base;

    for (int t = 0; t < count; ++t)
    {
        switch (terms[t].kind)
        {
            case Term::perSlot: addTerm<Term::perSlot> (buf, terms[t]); break;
            case Term::perTwoSlots: addTerm<Term::perTwoSlots> (buf, terms[t]); break;
            case Term::constant: addTerm<Term::constant> (buf, terms[t]); break;
        }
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
                    terms[count++] = { Term::perSlot, a2, values, inside };
                break;
            }
            case 2: terms[count++] = { Term::perSlot, a2, *ampEnvelope, slots }; break;
            case 3: terms[count++] = { Term::perTwoSlots, a2, *filterEnvelope, slots }; break;
            case 4:
            {
                const double v = *rawVelocity;
                terms[count++] = { Term::constant, a2 * kVelocityScale * v * v, nullptr, slots };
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
