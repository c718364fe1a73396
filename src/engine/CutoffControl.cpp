/*
 * Computes a voice's filter cutoff once per 8-sample slot from the filter envelope, the
 * envelope-amount and cutoff parameters and a key-follow factor, each smoothed per slot. startNote
 * snaps the amount and cutoff smoothers to their parameters. finishNote sets the key factor
 * straight to its target for a note. process then glides all three towards their targets while
 * advancing the envelope.
 */
#include "engine/CutoffControl.h"

#include "core/ParameterIds.h"
#include "engine/Envelope.h"

#include <algorithm>
#include <cmath>

namespace solvane
{
namespace
{
constexpr double kKnobSmoothing = 0.01;
constexpr double kKeySmoothing = 0.005;
// Note index 64 is the key-follow pivot: its cutoff is never scaled.
constexpr double kKeyPivot = 64.0;
constexpr double kKeySpan = 128.0;
constexpr double kKeyExponent = 8.0;
} // namespace

double CutoffControl::keyTarget (double kf, int noteIndex) noexcept
{
    // With kf 0 this gives 1 for every note; with kf 1 and note 64, (128/128)^8 = 1; with kf 0.5
    // and note 0, 0.5 x 0.5^4 + 0.5 = 0.53125.
    return kf * std::pow ((noteIndex + kKeyPivot) / kKeySpan, kKeyExponent * kf) + (1.0 - kf);
}

void CutoffControl::startNote() noexcept
{
    if (parameters == nullptr)
        return;
    smoothedAmount = parameters[param::cutoffEnvAmount];
    smoothedCutoff = parameters[param::cutoff];
}

void CutoffControl::finishNote (int noteIndex) noexcept
{
    if (parameters != nullptr)
        keyFactor = keyTarget (parameters[param::filterKeyFollow], std::max (0, noteIndex));
}

void CutoffControl::process (int n, Envelope& env, int noteIndex, double levelScale, double* cutoff,
                             double* envelopeOut) noexcept
{
    if (parameters == nullptr)
        return;
    const double amount = parameters[param::cutoffEnvAmount];
    const double knob = parameters[param::cutoff];
    const double target = keyTarget (parameters[param::filterKeyFollow], std::max (0, noteIndex));
    for (int i = 0; i < n; i += kSlotSize)
    {
        env.update();
        const double e = env.value();
        // Each slot moves a smoother 1% of the remaining distance towards its parameter.
        smoothedAmount = kKnobSmoothing * amount + (1.0 - kKnobSmoothing) * smoothedAmount;
        smoothedCutoff = kKnobSmoothing * knob + (1.0 - kKnobSmoothing) * smoothedCutoff;
        keyFactor = kKeySmoothing * target + (1.0 - kKeySmoothing) * keyFactor;
        // cutoff must hold ceil(n / 8) values; results outside 0..1 are clamped.
        cutoff[i / kSlotSize] = std::clamp ((e * smoothedAmount + smoothedCutoff) / levelScale * keyFactor, 0.0, 1.0);
        // With i stepping by 8, every second slot writes, so envelopeOut needs ceil(n / 16)
        // entries.
        if (i % kEnvelopeSlotSize == 0)
            envelopeOut[i / kEnvelopeSlotSize] = e;
    }
}
} // namespace solvane
