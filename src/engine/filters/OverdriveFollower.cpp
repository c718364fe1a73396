#include "engine/filters/OverdriveFollower.h"

#include <algorithm>

namespace solvane
{
namespace
{
// A loud band-pass period pulls the envelope a fifth of the way toward its target.
constexpr double kBandPassAttack = 0.2;
constexpr double kBandPassTargetPerDrive = 2.5;
// The ladders' drive amount tops out at a third of the overdrive knob.
constexpr double kLadderDriveShare = 1.0 / 3.0;
} // namespace

void OverdriveFollower::reset() noexcept
{
    peak = 0.0;
    envelope = 0.0;
    driveAmount = 0.0;
    holdCounter = 0;
}

void OverdriveFollower::updateLadder (double drive, double limit) noexcept
{
    if (peak <= envelope)
    {
        --holdCounter;
        if (holdCounter < 0)
        {
            holdCounter = 0;
            envelope *= kDecay;
            driveAmount = std::max (0.0, driveAmount - kDriveStep);
        }
    }
    else
    {
        envelope = std::min (peak, limit);
        holdCounter = kHoldUpdates;
        driveAmount = std::min (driveAmount + kDriveStep, drive * kLadderDriveShare);
    }
    peak = 0.0;
}

void OverdriveFollower::updateBandPass (double drive, double bandLimit) noexcept
{
    if (peak <= 0.5 * bandLimit)
    {
        --holdCounter;
        if (holdCounter < 1)
        {
            holdCounter = 0;
            envelope *= kDecay;
        }
    }
    else
    {
        holdCounter = kHoldUpdates;
        envelope = (1.0 - kBandPassAttack) * envelope + kBandPassAttack * kBandPassTargetPerDrive * drive;
    }
    peak = 0.0;
}
} // namespace solvane
