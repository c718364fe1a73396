#pragma once
#include "core/Relaxed.h"

#include <cstdint>

namespace solvane
{
// The "filter effect": a sample-rate reducer whose rate follows the filter
// cutoff. Modes 0 and 1 hold the taken sample (with a crossfade at small
// amounts), modes 2 and 3 draw straight lines between the taken samples.
class Decimator
{
public:
    static constexpr int kControlInterval = 8;
    enum Mode
    {
        kHold = 0,      // "decimate 1": the phase restarts at 0 after a take
        kHoldCarry = 1, // "decimate 2": the phase keeps its overshoot
        kRamp = 2,      // "decimate 3"
        kRampCarry = 3, // "decimate 4"
        kNumModes = 4
    };

    // Reads the amount (parameter 0) and the mode (parameter 49) per block.
    void prepare (const ParameterValue* parameters) noexcept;
    void reset() noexcept;

    // True when the block would change the sound: an amount above 0.001 or a
    // modulated amount.
    bool isActive (const double* amountRow) const noexcept;

    // Processes n samples in place after the filter. cutoffSlots are the block's
    // cutoff control values (one per 8 samples); amountRow the modulation row
    // of the amount, or nullptr when it is not modulated.
    void process (double* samples, int n, const double* cutoffSlots, const double* amountRow) noexcept;
    // A stereo voice's two channels with the same controls: exactly what
    // processing each would give. Where both hold their samples on the same
    // phase, the phase is stepped once for the two.
    static void processPair (Decimator& left, Decimator& right, double* leftSamples, double* rightSamples, int n,
                             const double* cutoffSlots, const double* amountRow) noexcept;

    // A stereo voice's channels and controls for processPairs.
    struct Stereo
    {
        Decimator* left = nullptr;
        Decimator* right = nullptr;
        double* leftSamples = nullptr;
        double* rightSamples = nullptr;
        const double* cutoffSlots = nullptr;
        const double* amountRow = nullptr;
    };
    // processPair for a voice's channels and controls.
    static void processPair (const Stereo& s, int n) noexcept;
    // Two stereo voices, each exactly as processPair gives it. Where both
    // hold on their shared phase, the two voices' phase walks (each a chain
    // from sample to sample) run side by side.
    static void processPairs (const Stereo& a, const Stereo& b, int n) noexcept;

    double getPhase() const noexcept { return phase; }

private:
    void runHold (bool carry, double* x, int n, double c0, double c1, double amount, const double* amountRow) noexcept;
    // C channels that share one phase (the first channel's, which every
    // channel has afterwards), each with its own held value, and their controls.
    template <int C>
    struct OnePhase
    {
        Decimator* d[C];
        double* x[C];
        double c0, c1;
        const double* amountRow;
    };
    template <int G, int C>
    static void holdOnPhases (const OnePhase<C> (&groups)[G], bool carry, int n, double amount) noexcept;
    // A stereo voice's channels on their shared phase, where the hold modes run
    // and the phases are equal.
    static bool sharesOnePhase (const Stereo& s, int n, int& choice) noexcept;
    static OnePhase<2> onePhaseOf (const Stereo& s, int n) noexcept;
    void runRamp (bool carry, double* x, int n, double c0, double amount) noexcept;
    static double phaseAfterTake (double phase, bool carry) noexcept;

    const ParameterValue* parameters = nullptr;
    double phase = 0.0;
    double held = 0.0;
    double output = 0.0;
    double target = 0.0;
    double slope = 0.0;
    std::int64_t counter = 0;
};
} // namespace solvane
