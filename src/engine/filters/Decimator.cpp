#include "engine/filters/Decimator.h"

#include "core/ParameterIds.h"

#include <algorithm>

namespace solvane
{
namespace
{
// Above 1 the phase takes a sample; starting above it takes the first sample at once.
constexpr double kInitialPhase = 1.1;
constexpr double kMinAmount = 0.001;
// The step per sample is cutoff / (5 A + 0.01): a larger amount means a lower rate.
constexpr double kAmountToPeriod = 5.0, kPeriodFloor = 0.01;
// From this amount on the held value is heard alone; below it the input is mixed in.
constexpr double kFullHoldAmount = 0.2;
} // namespace

void Decimator::prepare (const ParameterValue* p) noexcept
{
    parameters = p;
    reset();
}

void Decimator::reset() noexcept
{
    phase = kInitialPhase;
    held = output = target = slope = 0.0;
    counter = 0;
}

bool Decimator::isActive (const double* amountRow) const noexcept
{
    return parameters != nullptr && ((double) parameters[param::decimate] > kMinAmount || amountRow != nullptr);
}

void Decimator::process (double* samples, int n, const double* cutoffSlots, const double* amountRow) noexcept
{
    if (n <= 0 || ! isActive (amountRow))
        return;

    const double amount = parameters[param::decimate];
    const double c0 = cutoffSlots[0];
    const double c1 = cutoffSlots[(n - 1) / kControlInterval];

    switch (decodeChoice (parameters[param::filterEffect]))
    {
        case kHold: runHold (false, samples, n, c0, c1, amount, amountRow); break;
        case kHoldCarry: runHold (true, samples, n, c0, c1, amount, amountRow); break;
        case kRamp: runRamp (false, samples, n, c0, amount); break;
        case kRampCarry: runRamp (true, samples, n, c0, amount); break;
        default: break; // the choice has four entries; other codes leave the sound as it is
    }
}

namespace
{
// A slot's settings of the hold modes, from the amount (and its row).
struct HoldSlot
{
    double periodScale, wet, dry;
    bool holdOnly;
};

inline HoldSlot holdSlot (double amount, const double* amountRow, int slot) noexcept
{
    const double a = amountRow != nullptr ? std::clamp (amount * amountRow[slot], 0.0, 1.0) : amount;
    const double wet = kAmountToPeriod * a;
    return { 1.0 / (kAmountToPeriod * a + kPeriodFloor), wet, 1.0 - wet, a >= kFullHoldAmount };
}
} // namespace

inline double Decimator::phaseAfterTake (double p, bool carry) noexcept
{
    // With carry the overshoot is kept. A step above 1 takes every sample anyway;
    // capping the kept phase at 1 stops it from winding up during such stretches,
    // which would otherwise keep the rate at full long after the cutoff fell.
    return carry ? std::min (p - 1.0, 1.0) : 0.0;
}

// The hold modes for C channels that share one phase (the first channel's,
// which every channel has afterwards), each with its own held value.
template <int C>
void Decimator::holdOnOnePhase (Decimator* const (&d)[C], double* const (&x)[C], bool carry, int n, double c0, double c1,
                                double amount, const double* amountRow) noexcept
{
    const double cutoffSlope = (c1 - c0) / n;

    for (int start = 0; start < n; start += kControlInterval)
    {
        const HoldSlot k = holdSlot (amount, amountRow, start / kControlInterval);
        const int end = std::min (start + kControlInterval, n);

        // Takes come at irregular intervals, so the choices are selections
        // rather than branches a processor would mispredict.
        double ph = d[0]->phase, h[C];
        for (int c = 0; c < C; ++c)
            h[c] = d[c]->held;
        for (int i = start; i < end; ++i)
        {
            ph += (c0 + i * cutoffSlope) * k.periodScale;
            const bool take = ph > 1.0;
            ph = take ? phaseAfterTake (ph, carry) : ph;
            for (int c = 0; c < C; ++c)
            {
                h[c] = take ? x[c][i] : h[c];
                x[c][i] = k.holdOnly ? h[c] : k.dry * x[c][i] + k.wet * h[c];
            }
        }
        for (int c = 0; c < C; ++c)
        {
            d[c]->phase = ph;
            d[c]->held = h[c];
        }
    }
}

void Decimator::runHold (bool carry, double* x, int n, double c0, double c1, double amount, const double* amountRow) noexcept
{
    Decimator* const self[1] = { this };
    double* const samples[1] = { x };
    holdOnOnePhase<1> (self, samples, carry, n, c0, c1, amount, amountRow);
}

void Decimator::processPair (Decimator& left, Decimator& right, double* leftSamples, double* rightSamples, int n,
                             const double* cutoffSlots, const double* amountRow) noexcept
{
    const int choice = left.parameters != nullptr ? decodeChoice (left.parameters[param::filterEffect]) : -1;
    // The phases are equal whenever the two began together (a NaN never is).
    const bool shared = left.parameters == right.parameters && left.phase == right.phase && (choice == kHold || choice == kHoldCarry);
    if (! shared || n <= 0 || ! left.isActive (amountRow))
    {
        left.process (leftSamples, n, cutoffSlots, amountRow);
        right.process (rightSamples, n, cutoffSlots, amountRow);
        return;
    }
    const double amount = left.parameters[param::decimate];
    const double c0 = cutoffSlots[0];
    const double c1 = cutoffSlots[(n - 1) / kControlInterval];
    Decimator* const both[2] = { &left, &right };
    double* const samples[2] = { leftSamples, rightSamples };
    holdOnOnePhase<2> (both, samples, choice == kHoldCarry, n, c0, c1, amount, amountRow);
}

void Decimator::runRamp (bool carry, double* x, int n, double c0, double amount) noexcept
{
    const double step = c0 / (kAmountToPeriod * amount + kPeriodFloor);

    for (int i = 0; i < n; ++i)
    {
        ++counter;
        phase += step;
        if (phase <= 1.0)
        {
            // The line ends at its target: when the rate falls (down to no take at
            // all at cutoff 0) it would otherwise run on past it without bound.
            output += slope;
            if (slope > 0.0 ? output > target : output < target)
                output = target;
        }
        else
        {
            output = target;
            target = x[i];
            slope = (target - output) / (double) (counter + 1);
            counter = 0;
            phase = phaseAfterTake (phase, carry);
        }
        x[i] = output;
    }
}
} // namespace solvane
