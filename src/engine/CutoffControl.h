#pragma once
#include "core/Relaxed.h"

namespace solvane
{
class Envelope;

// The filter's control signal at one value per 8 samples: the filter envelope
// scaled by its amount, plus the cutoff knob, times the key-follow factor, all
// smoothed. Also records the filter envelope at one value per 16 samples for
// the modulation matrix.
class CutoffControl
{
public:
    static constexpr int kSlotSize = 8;
    static constexpr int kEnvelopeSlotSize = 16;

    explicit CutoffControl (const ParameterValue* p = nullptr) noexcept : parameters (p) {}
    void link (const ParameterValue* p) noexcept { parameters = p; }

    // Key-follow target for note index n: kf ((n + 64) / 128)^(8 kf) + (1 - kf).
    static double keyTarget (double keyFollow, int noteIndex) noexcept;

    // Fresh note: amount and cutoff jump to their knobs.
    void startNote() noexcept;
    // Voice finished: the key factor is ready for the next note.
    void finishNote (int noteIndex) noexcept;

    // Advances the filter envelope every 8 samples of an n-sample block and
    // fills cutoff (one value per 8 samples) and filterEnvelope (one per 16).
    void process (int n, Envelope& filterEnvelope, int noteIndex, double levelScale, double* cutoff,
                  double* filterEnvelopeOut) noexcept;

    double getKeyFactor() const noexcept { return keyFactor; }
    double getSmoothedCutoff() const noexcept { return smoothedCutoff; }
    double getSmoothedAmount() const noexcept { return smoothedAmount; }

private:
    const ParameterValue* parameters;
    double smoothedAmount = 0.0;
    double smoothedCutoff = 0.0;
    double keyFactor = 1.0;
};
} // namespace solvane
