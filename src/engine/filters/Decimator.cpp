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

// The hold modes for G groups of C channels, each group on its own phase.
// The groups' phase walks are independent chains, which the processor
// overlaps when they run side by side.
template <int G, int C>
void Decimator::holdOnPhases (const OnePhase<C> (&groups)[G], bool carry, int n, double amount) noexcept
{
    double cutoffSlope[G];
    for (int g = 0; g < G; ++g)
        cutoffSlope[g] = (groups[g].c1 - groups[g].c0) / n;

    for (int start = 0; start < n; start += kControlInterval)
    {
        HoldSlot k[G];
        for (int g = 0; g < G; ++g)
            k[g] = holdSlot (amount, groups[g].amountRow, start / kControlInterval);
        const int end = std::min (start + kControlInterval, n);

        // Takes come at irregular intervals, so the choices are selections
        // rather than branches a processor would mispredict.
        double ph[G], h[G][C];
        for (int g = 0; g < G; ++g)
        {
            ph[g] = groups[g].d[0]->phase;
            for (int c = 0; c < C; ++c)
                h[g][c] = groups[g].d[c]->held;
        }
        for (int i = start; i < end; ++i)
#pragma GCC unroll 2
            for (int g = 0; g < G; ++g)
            {
                const OnePhase<C>& group = groups[g];
                ph[g] += (group.c0 + i * cutoffSlope[g]) * k[g].periodScale;
                const bool take = ph[g] > 1.0;
                ph[g] = take ? phaseAfterTake (ph[g], carry) : ph[g];
#pragma GCC unroll 2
                for (int c = 0; c < C; ++c)
                {
                    h[g][c] = take ? group.x[c][i] : h[g][c];
                    group.x[c][i] = k[g].holdOnly ? h[g][c] : k[g].dry * group.x[c][i] + k[g].wet * h[g][c];
                }
            }
        for (int g = 0; g < G; ++g)
            for (int c = 0; c < C; ++c)
            {
                groups[g].d[c]->phase = ph[g];
                groups[g].d[c]->held = h[g][c];
            }
    }
}

void Decimator::runHold (bool carry, double* x, int n, double c0, double c1, double amount, const double* amountRow) noexcept
{
    const OnePhase<1> self[1] = { { { this }, { x }, c0, c1, amountRow } };
    holdOnPhases (self, carry, n, amount);
}

bool Decimator::sharesOnePhase (const Stereo& s, int n, int& choice) noexcept
{
    const Decimator& left = *s.left;
    choice = left.parameters != nullptr ? decodeChoice (left.parameters[param::filterEffect]) : -1;
    // The phases are equal whenever the two began together (a NaN never is).
    return left.parameters == s.right->parameters && left.phase == s.right->phase && (choice == kHold || choice == kHoldCarry)
           && n > 0 && left.isActive (s.amountRow);
}

Decimator::OnePhase<2> Decimator::onePhaseOf (const Stereo& s, int n) noexcept
{
    return { { s.left, s.right }, { s.leftSamples, s.rightSamples }, s.cutoffSlots[0], s.cutoffSlots[(n - 1) / kControlInterval], s.amountRow };
}

void Decimator::processPair (Decimator& left, Decimator& right, double* leftSamples, double* rightSamples, int n,
                             const double* cutoffSlots, const double* amountRow) noexcept
{
    processPair ({ &left, &right, leftSamples, rightSamples, cutoffSlots, amountRow }, n);
}

void Decimator::processPair (const Stereo& s, int n) noexcept
{
    int choice = -1;
    if (! sharesOnePhase (s, n, choice))
    {
        s.left->process (s.leftSamples, n, s.cutoffSlots, s.amountRow);
        s.right->process (s.rightSamples, n, s.cutoffSlots, s.amountRow);
        return;
    }
    const OnePhase<2> both[1] = { onePhaseOf (s, n) };
    holdOnPhases (both, choice == kHoldCarry, n, s.left->parameters[param::decimate]);
}

void Decimator::processPairs (const Stereo& a, const Stereo& b, int n) noexcept
{
    int choiceA = -1, choiceB = -1;
    if (! sharesOnePhase (a, n, choiceA) || ! sharesOnePhase (b, n, choiceB) || a.left->parameters != b.left->parameters)
    {
        processPair (a, n);
        processPair (b, n);
        return;
    }
    const OnePhase<2> both[2] = { onePhaseOf (a, n), onePhaseOf (b, n) };
    holdOnPhases (both, choiceA == kHoldCarry, n, a.left->parameters[param::decimate]);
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
