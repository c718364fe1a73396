#pragma once

namespace solvane
{
// The peak follower that steers a filter's overdrive. It is updated once per
// control period (8 samples) with the largest input magnitude seen since the
// previous update: loud passages raise the envelope, quiet ones let it decay.
// The ladders and the band-pass read it differently, hence two update rules.
class OverdriveFollower
{
public:
    // A loud period holds the envelope for this many updates before it decays.
    static constexpr int kHoldUpdates = 16;
    // Decay of the envelope per quiet update.
    static constexpr double kDecay = 0.99;
    // Change of the ladders' drive amount per update.
    static constexpr double kDriveStep = 0.01;

    void reset() noexcept;

    // Called per input sample while a driven filter runs.
    void observe (double input) noexcept
    {
        const double magnitude = input < 0.0 ? -input : input;
        if (magnitude > peak)
            peak = magnitude;
    }

    // Ladders (types 1 and 3): the envelope follows loud peaks up to `limit`
    // and the drive amount creeps toward od / 3 while the input stays loud.
    void updateLadder (double drive, double limit) noexcept;

    // Band-pass (type 4): the envelope rises toward 2.5 od whenever the input
    // exceeds half of the band limit.
    void updateBandPass (double drive, double bandLimit) noexcept;

    double getEnvelope() const noexcept { return envelope; }
    double getDriveAmount() const noexcept { return driveAmount; }

private:
    double peak = 0.0;
    double envelope = 0.0;
    double driveAmount = 0.0;
    int holdCounter = 0;
};
} // namespace solvane
