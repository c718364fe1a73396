#pragma once
#include "engine/Lfo.h"

#include <array>

namespace solvane
{
// One channel of the master chorus: three interpolated taps into a short ring,
// all moved by one embedded sine LFO. The left unit uses a tap scale of 20.0
// and the right one 20.2, so the two channels never line up exactly.
class ChorusUnit
{
public:
    static constexpr int kRingSize = 2048; // delays longer than the ring wrap
    static constexpr int kNumTaps = 3;
    static constexpr double kLeftScale = 20.0;
    static constexpr double kRightScale = 20.2;
    // Below this mix the signal passes untouched (an exact bypass); the ring
    // and the sweep keep running.
    static constexpr double kMinimumMix = 0.01;

    struct Settings
    {
        double mix = 0.0;        // parameter 40
        double modulation = 0.0; // parameter 41
        double rate = 0.0;       // parameter 42
        double time = 0.0;       // parameter 43
    };

    explicit ChorusUnit (double tapScale);

    // Sizes the LFO buffer for blocks of maxBlock samples (longer blocks are
    // processed in pieces).
    void prepare (int maxBlock);
    void reset() noexcept;
    // Audio thread, at the host's transport start or jump: the sweep stands
    // where it would had it run from the timeline's zero at today's rate, and
    // the mono smoother where it settles; a ring that sounds plays on, an
    // empty one starts from the front.
    void restartAt (double seconds, const Settings& settings) noexcept;

    // Stereo mixing uses the mix as it is; mono mixing follows it with a
    // per-sample smoother that starts at 0.
    void process (float* samples, int n, const Settings& settings, bool monoMixing) noexcept;

    double getTapDelay (int tap) const noexcept { return tapDelays[(std::size_t) tap]; }
    double getDepth() const noexcept { return depth; }
    double getRateHz() const noexcept { return lfo.rate; }
    // The instance's rate, which the delay taps and the sweep follow.
    void setTimeBase (const TimeBase* t) noexcept { lfo.timeBase = t; }

private:
    void updateBlockSettings (const Settings& settings) noexcept;
    // Counts the zeros at the end of what the ring last recorded.
    void remember (const float* samples, int n) noexcept;

    const double scale;
    std::array<float, kRingSize> ring {};
    int writeIndex = 0;
    Lfo lfo;
    std::array<double, kNumTaps> tapDelays {};
    double depth = 0.0;
    double monoMix = 0.0;
    // Zeros written in a row, up to the ring's length: at kRingSize every
    // entry of the ring is zero.
    int silentRun = kRingSize;
};
} // namespace solvane
