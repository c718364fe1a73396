#pragma once
#include "core/Relaxed.h"

#include <cstdint>

namespace solvane
{
// Values derived from parameters at the moment they change, so the audio
// thread reads ready-made numbers. Written by the engine's setParameter on any
// thread, read by the audio thread without a lock: every field is one aligned
// word, so a reader sees either the old or the new value.
// Curve exponents of one envelope: attack, decay and release.
struct EnvelopeExponents
{
    Relaxed<double> attack { 0.65 };
    Relaxed<double> decay { 3.625 };
    Relaxed<double> release { 1.0 };
};

struct DerivedSettings
{
    Relaxed<double> ampDecayCoefficient { 0 };
    Relaxed<double> ampAttackCoefficient { 0 };
    Relaxed<double> ampReleaseCoefficient { 0 };
    Relaxed<double> filterDecayCoefficient { 0 };
    Relaxed<double> filterAttackCoefficient { 0 };
    Relaxed<double> filterReleaseCoefficient { 0 };
    EnvelopeExponents ampExponents;
    EnvelopeExponents filterExponents;
    Relaxed<std::int32_t> noteShift { 0 };
    Relaxed<std::int32_t> oscilloscopeMode { 0 };
    Relaxed<std::int32_t> notesMode { 0 }; // 0 polyphonic, 1 retrigger, 2 monophonic
    Relaxed<std::int32_t> filterType { 0 };
    Relaxed<double> pitchBendRatio { 1.0 };
    Relaxed<double> modulationDepth { 0 }; // (mod wheel / 127)^2
    ParameterValue* parameters = nullptr;  // the engine's 1770 live values
};

enum NotesMode
{
    kPolyphonic = 0,
    kRetrigger = 1,
    kMonophonic = 2
};
} // namespace solvane
