// Every filter type and filter-effect mode against a reference typed
// separately from the formulas (unit/reference/FilterReference.h), driven with
// the same input, cutoff and resonance, compared sample by sample.
#include "engine/filters/Decimator.h"
#include "engine/filters/VoiceFilter.h"

#include "core/ParameterIds.h"
#include "unit/reference/FilterReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace solvane;

// Both sides evaluate the same formulas in double precision; only the order
// of a few additions may differ, which moves a sample by a few units in the
// last place and, through the feedback, by at most the filter's gain times
// that. 1e-9 leaves room for this while a one-percent change of any
// coefficient moves the output by orders of magnitude more.
constexpr double kTolerance = 1.0e-9;

::testing::AssertionResult sameSamples (const std::vector<double>& actual, const std::vector<double>& expected)
{
    // Walks only the reference's length, so actual must be at least as long. The bound is absolute
    // below 1 and relative above it. The negated <= makes a NaN on either side fail.
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (! (std::fabs (actual[i] - expected[i]) <= kTolerance * std::max (1.0, std::fabs (expected[i]))))
            return ::testing::AssertionFailure() << "sample " << i << ": " << actual[i] << " vs reference " << expected[i];
    return ::testing::AssertionSuccess();
}

enum class Signal
{
    noise,
    impulse,
    sweep,
    step
};

// Noise draws from rng, so the signal consumes generator state that the cutoff slots and resonance
// rows drawn later depend on.
std::vector<double> makeSignal (Signal s, int length, double amplitude, std::mt19937& rng)
{
    std::vector<double> x ((std::size_t) length, 0.0);
    std::uniform_real_distribution<double> u (-1.0, 1.0);
    for (int i = 0; i < length; ++i)
    {
        switch (s)
        {
            case Signal::noise: x[(std::size_t) i] = amplitude * u (rng); break;
            // An impulse every 1500 samples lets each response ring out before the next.
            case Signal::impulse: x[(std::size_t) i] = i % 1500 == 0 ? amplitude : 0.0; break;
            // Alternates amplitude and -0.5 amplitude every 700 samples, an asymmetric square.
            case Signal::step: x[(std::size_t) i] = (i / 700) % 2 == 0 ? amplitude : -0.5 * amplitude; break;
            case Signal::sweep:
            {
                // 20 Hz to 20 kHz, exponentially, at 44.1 kHz
                const double t = (double) i / length;
                // Integral of a frequency 20 * 1000^t Hz over a duration of length / 44100
                // seconds: 2 pi * 20 * duration * (1000^t - 1) / ln 1000, giving 20 Hz at t = 0
                // and 20 kHz at t = 1.
                const double phase = 2.0 * 3.141592653589793 * 20.0 * length / 44100.0 * (std::pow (1000.0, t) - 1.0) / std::log (1000.0);
                x[(std::size_t) i] = amplitude * std::sin (phase);
                break;
            }
        }
    }
    return x;
}

// Cutoff control slots for a block: a slow sweep over the whole range with
// random jumps, so every coefficient range (including the low-cutoff
// smoothing below 0.25 and the caps near 1) is visited.
std::vector<double> makeSlots (int slots, int blockIndex, std::mt19937& rng)
{
    std::uniform_real_distribution<double> u (0.0, 1.0);
    std::vector<double> c ((std::size_t) slots);
    for (int s = 0; s < slots; ++s)
    {
        // Squaring the sweep keeps values in [0, 1] and spends more time at low cutoffs.
        const double sweep = 0.5 + 0.5 * std::sin (0.037 * (blockIndex * slots + s));
        // About one slot in ten jumps to a uniform random value.
        c[(std::size_t) s] = u (rng) < 0.1 ? u (rng) : sweep * sweep;
    }
    // Some blocks start at the two extremes, 1 and 0, so the caps and the smallest cutoff are each
    // hit exactly.
    if (blockIndex % 7 == 3)
        c[0] = 1.0;
    if (blockIndex % 7 == 5)
        c[0] = 0.0;
    return c;
}

struct FilterCase
{
    int type;
    double resonance;
    double drive;
    bool resonanceModulated;
    Signal signal;
};

std::string describe (const FilterCase& c)
{
    return "type " + std::to_string (c.type) + ", resonance " + std::to_string (c.resonance) + ", drive "
           + std::to_string (c.drive) + (c.resonanceModulated ? ", resonance modulated" : "") + ", signal "
           + std::to_string ((int) c.signal);
}
} // namespace

TEST (FilterReference, EveryTypeFollowsItsFormulasSampleBySample)
{
    std::vector<FilterCase> cases;
    // Eight cases per type; the signal index (type + modulated + 2 if driven) mod 4 rotates the
    // four signals across them.
    for (int type = 0; type < VoiceFilter::kNumTypes; ++type)
        for (double resonance : { 0.3, 0.97 })
            for (double drive : { 0.0, 0.6 })
                for (bool modulated : { false, true })
                    cases.push_back ({ type, resonance, drive, modulated,
                                       (Signal) ((type + (int) modulated + (drive > 0 ? 2 : 0)) % 4) });
    // Extra signals at the settings most likely to hide a slip.
    cases.push_back ({ 1, 0.7, 0.0, false, Signal::impulse });
    cases.push_back ({ 3, 0.7, 0.0, false, Signal::sweep });
    cases.push_back ({ 5, 0.8, 0.0, false, Signal::step });
    cases.push_back ({ 4, 0.5, 0.3, false, Signal::noise });

    const int blockSizes[] = { 256, 37, 64, 100, 8, 129 };
    for (const auto& c : cases)
    {
        // Seeded by type only, so a case gives the same input and controls whatever other cases
        // run.
        std::mt19937 rng (1234 + c.type);
        // The value-initialised array leaves every other parameter at ParameterValue's default.
        auto parameters = std::make_unique<ParameterValue[]> (kNumParameters);
        parameters[param::resonance] = c.resonance;
        parameters[param::overdrive] = c.drive;
        VoiceFilter filter;
        filter.prepare (parameters.get());
        reference::FilterReference ref (c.resonance, c.drive);

        // Louder input when driven pushes the filter into its saturating range.
        const double amplitude = c.drive > 0.0 ? 1.5 : 0.4;
        const int length = 30000;
        const auto input = makeSignal (c.signal, length, amplitude, rng);
        std::vector<double> actual = input, expected = input;
        // Resonance row values in [0, 1.5), above 1 as well, so any limit applied to the modulated
        // resonance is exercised.
        std::uniform_real_distribution<double> u (0.0, 1.5);
        int start = 0, block = 0;
        while (start < length)
        {
            // Block sizes cycle through odd lengths such as 37 and 129, so blocks end partway
            // through a control slot and state must carry over.
            const int n = std::min (blockSizes[block % 6], length - start);
            // One cutoff slot per 8 samples, rounded up: 37 samples get 5 slots.
            const int slots = (n + 7) / 8;
            const auto cutoff = makeSlots (slots, block, rng);
            std::vector<double> row ((std::size_t) slots);
            for (auto& v : row)
                v = u (rng);
            const double* rowPointer = c.resonanceModulated ? row.data() : nullptr;
            // Both sides filter the same stretch in place with the same cutoff and row vectors,
            // keeping their state between blocks.
            filter.process (c.type, actual.data() + start, n, cutoff.data(), rowPointer);
            ref.process (c.type, expected.data() + start, n, cutoff.data(), rowPointer);
            start += n;
            ++block;
        }
        EXPECT_TRUE (sameSamples (actual, expected)) << describe (c);
        // Two silent outputs would match trivially, so the output must carry some energy.
        double energy = 0.0;
        for (double v : actual)
            energy += v * v;
        EXPECT_GT (energy, 1.0e-6) << describe (c) << ": the comparison must see sound";
    }
}

TEST (FilterReference, EveryFilterEffectModeFollowsItsFormulasSampleBySample)
{
    struct Case
    {
        // The mode as the filterEffect parameter stores it, mode / 100, next to the mode number
        // passed to the reference.
        double modeParameter;
        int mode;
        double amount;
        bool modulated;
    };
    const Case cases[] = {
        { 0.0, 0, 0.05, false },
        { 0.0, 0, 0.5, false },
        { 0.01, 1, 0.1, false },
        { 0.01, 1, 0.7, true },
        { 0.0, 0, 0.15, true },
        { 0.02, 2, 0.05, false },
        { 0.02, 2, 0.6, false },
        { 0.03, 3, 0.3, false },
        { 0.03, 3, 0.02, true },
    };
    const int blockSizes[] = { 256, 37, 64, 100, 8, 129 };
    for (const auto& c : cases)
    {
        std::mt19937 rng (99 + c.mode);
        auto parameters = std::make_unique<ParameterValue[]> (kNumParameters);
        parameters[param::decimate] = c.amount;
        parameters[param::filterEffect] = c.modeParameter;
        Decimator decimator;
        decimator.prepare (parameters.get());
        // The reference takes mode and amount directly on each call instead of reading the
        // parameters.
        reference::DecimatorReference ref;

        const int length = 12000;
        std::uniform_real_distribution<double> u (-1.0, 1.0), row01 (0.0, 1.6);
        std::vector<double> input ((std::size_t) length);
        for (int i = 0; i < length; ++i)
            input[(std::size_t) i] = 0.6 * std::sin (0.013 * i) + 0.3 * u (rng);
        std::vector<double> actual = input, expected = input;
        int start = 0, block = 0;
        while (start < length)
        {
            const int n = std::min (blockSizes[block % 6], length - start);
            const int slots = (n + 7) / 8;
            std::vector<double> cutoff ((std::size_t) slots), row ((std::size_t) slots);
            for (int s = 0; s < slots; ++s)
            {
                const double sweep = 0.5 + 0.5 * std::sin (0.05 * (block * 4 + s));
                // Cutoff stays within [0.02, 0.32], a range where decimation is heard.
                cutoff[(std::size_t) s] = 0.02 + 0.3 * sweep;
                // Amount row values in [0, 1.6) scale the decimate amount above and below its
                // setting.
                row[(std::size_t) s] = row01 (rng);
            }
            const double* rowPointer = c.modulated ? row.data() : nullptr;
            decimator.process (actual.data() + start, n, cutoff.data(), rowPointer);
            ref.process (c.mode, c.amount, expected.data() + start, n, cutoff.data(), rowPointer);
            start += n;
            ++block;
        }
        EXPECT_TRUE (sameSamples (actual, expected)) << "mode " << c.mode << ", amount " << c.amount
                                                     << (c.modulated ? ", modulated" : "");
        // The effect must actually change the sound for the comparison to mean anything.
        double difference = 0.0;
        for (int i = 0; i < length; ++i)
            difference += std::fabs (actual[(std::size_t) i] - input[(std::size_t) i]);
        // Over 12000 samples, a total absolute change above 1 shows the effect altered the signal.
        EXPECT_GT (difference, 1.0) << "mode " << c.mode;
    }
}
