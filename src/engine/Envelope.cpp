#include "engine/Envelope.h"

#include <algorithm>
#include <cmath>

namespace solvane
{
namespace
{
constexpr double kSustainSmoothing = 0.01;
// Levels below this (about -180 dB) count as silence. Exactly zero alone is
// not enough: the smoothed sustain starts at 0.5 and only creeps towards a
// sustain setting of 0, reaching 0.0 after some 13 s of denormal-free decay,
// and a voice held busy that long by an inaudible level blocks new notes.
constexpr double kSilentLevel = 1.0e-9;
// Every stage also moves at 1/5 of its range per second, so even a setting of
// 1 ends after 5 seconds.
constexpr double kMinimumSpeed = 0.2;
constexpr double kAttackShapeSpan = 0.7;
constexpr double kDecayShapeSpan = 3.5;
constexpr double kReleaseShapeSpan = 0.4;
} // namespace

Envelope::Envelope (std::string n) : name (std::move (n)) {}

void Envelope::link (const Relaxed<double>* a, const Relaxed<double>* d, const Relaxed<double>* r,
                     const ParameterValue* sustain, const EnvelopeExponents* curves) noexcept
{
    attackSetting = a;
    decaySetting = d;
    releaseSetting = r;
    sustainParameter = sustain;
    exponents = curves != nullptr ? curves : &ownExponents;
    ready = a != nullptr && d != nullptr && r != nullptr && sustain != nullptr;
}

void Envelope::reset() noexcept
{
    state = kAttack;
    phase = 0.0;
    releaseStart = 0.0;
    lastValue = 0.0;
}

double Envelope::stageSeconds (double setting, double speed) noexcept
{
    return 1.0 / ((1.0 - setting) * speed + kMinimumSpeed);
}

void Envelope::update() noexcept
{
    if (! ready)
        return;
    sustainSmoothed = kSustainSmoothing * sustainParameter->get() + (1.0 - kSustainSmoothing) * sustainSmoothed;
    if (state == kSustain || state == kIdle)
        return;

    double setting = 0.0, speed = kDecaySpeed;
    switch (state)
    {
        case kAttack:
            setting = *attackSetting;
            speed = kAttackSpeed;
            break;
        case kDecay: setting = *decaySetting; break;
        default: setting = *releaseSetting; break;
    }
    if (phase < 1.0)
        phase += kUpdateInterval * ((1.0 - setting) * speed / rate + 1.0 / (5.0 * rate));
    if (phase >= 1.0)
    {
        phase = 0.0;
        state = state == kAttack ? kDecay : (state == kDecay ? kSustain : kIdle);
    }
}

double Envelope::power (double base, double exponent) noexcept
{
    if (! (base > 0.0))
        return 0.0;
    return std::exp (std::log (base) * exponent);
}

double Envelope::value() noexcept
{
    double v = 0.0;
    switch (state)
    {
        case kAttack: v = power (phase, exponents->attack); break;
        case kDecay: v = power ((1.0 - phase) * (1.0 - sustainSmoothed), exponents->decay) + sustainSmoothed; break;
        case kSustain: v = sustainSmoothed; break;
        case kRelease: v = power (1.0 - phase, exponents->release) * releaseStart; break;
        default: v = 0.0; break;
    }
    if (v < kSilentLevel && state != kAttack)
    {
        v = 0.0;
        state = kIdle;
    }
    lastValue = v;
    return v;
}

void Envelope::release() noexcept
{
    if (state == kAttack || state == kDecay || state == kSustain)
    {
        releaseStart = lastValue;
        phase = 0.0;
        state = kRelease;
    }
}

void Envelope::restartFromRelease() noexcept
{
    if (state != kRelease)
        return;
    state = kAttack;
    phase = std::clamp (1.0 - phase, 0.0, 1.0);
}

void Envelope::computeExponents (double a, double d, double r, double sr, EnvelopeExponents& out) noexcept
{
    out.attack = 1.0 - kAttackShapeSpan * a;
    out.decay = kDecayShapeSpan * (1.0 - d * d) + 1.0;
    const double q = kReleaseShapeSpan * (1.0 - r * r);
    out.release = (1.0 - sr) * (q + 1.0) + (5.0 * q + 1.0) * sr;
}
} // namespace solvane
