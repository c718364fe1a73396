#include "engine/ModulationRouter.h"

#include "engine/Lfo.h"

#include <algorithm>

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
    std::fill (buf, buf + std::min (capacity, slots + 1), baseValue (r));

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
                const double* values = lfo->getBuffer();
                const int limit = lfo->getCapacity();
                for (int k = 0; k < slots; ++k)
                {
                    const int at = base + kSlotSize * k;
                    if (at < limit)
                        buf[k] += a2 * values[at];
                }
                break;
            }
            case 2:
                for (int k = 0; k < slots; ++k)
                    buf[k] += a2 * (*ampEnvelope)[k];
                break;
            case 3:
                for (int k = 0; k < slots; ++k)
                    buf[k] += a2 * (*filterEnvelope)[k / 2];
                break;
            case 4:
            {
                const double v = *rawVelocity;
                const double add = a2 * kVelocityScale * v * v;
                for (int k = 0; k < slots; ++k)
                    buf[k] += add;
                break;
            }
            default: break;
        }
        if (slots > 0 && slots < capacity)
            buf[slots] = buf[slots - 1];
    }

    if (r == kOsc1Pwm || r == kOsc2Pwm)
        for (int k = 0; k < std::min (capacity, slots + 1); ++k)
            buf[k] = std::clamp (kPwmRowScale * buf[k] - kPwmRowScale, -1.0, 1.0);
}
} // namespace solvane
