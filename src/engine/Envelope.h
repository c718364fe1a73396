#pragma once
#include "core/DerivedSettings.h"
#include "core/Relaxed.h"

#include <string>

namespace solvane
{
// Attack-decay-sustain-release with curved stages, advanced once per 8
// samples. Stage speeds come from settings kept by the engine as
// parameter^0.03; the sustain level is read straight from its parameter and
// smoothed; the curve exponents are derived by the engine from the shape
// parameters whenever one of the envelope's parameters is set, so a restored
// program sounds exactly like the one that was saved.
class Envelope
{
public:
    enum State
    {
        kAttack = 0,
        kDecay = 1,
        kSustain = 2,
        kRelease = 3,
        kIdle = 4
    };

    static constexpr int kUpdateInterval = 8;
    static constexpr double kAttackSpeed = 300.0;
    static constexpr double kDecaySpeed = 150.0;
    static constexpr double kInitialSustain = 0.5;

    explicit Envelope (std::string name = "amplitude");

    // Links the stage settings (parameter^0.03 each), the sustain parameter and
    // the curve exponents; marks the envelope ready. Without exponents the
    // envelope keeps its own, at the values for shapes of 0.5.
    void link (const Relaxed<double>* attackSetting, const Relaxed<double>* decaySetting,
               const Relaxed<double>* releaseSetting, const ParameterValue* sustainParameter,
               const EnvelopeExponents* exponents) noexcept;
    bool isReady() const noexcept { return ready; }

    void prepare (double sampleRate) noexcept { rate = sampleRate; }
    // Fresh note: attack from phase 0 and level 0.
    void reset() noexcept;
    // One step of 8 samples.
    void update() noexcept;
    // The level after the latest update; also remembers it.
    double value() noexcept;

    void release() noexcept;
    void restartFromRelease() noexcept;
    // The curve exponents for the attack, decay and release shape parameters
    // and the release setting (release parameter^0.03).
    static void computeExponents (double attackShape, double decayShape, double releaseShape, double releaseSetting,
                                  EnvelopeExponents& out) noexcept;

    int getState() const noexcept { return state; }
    double getPhase() const noexcept { return phase; }
    double getLastValue() const noexcept { return lastValue; }
    double getSmoothedSustain() const noexcept { return sustainSmoothed; }
    double getAttackExponent() const noexcept { return exponents->attack; }
    double getDecayExponent() const noexcept { return exponents->decay; }
    double getReleaseExponent() const noexcept { return exponents->release; }
    const std::string& getName() const noexcept { return name; }

    // Seconds a stage lasts at a setting s (parameter^0.03), for speed k.
    static double stageSeconds (double setting, double speed) noexcept;

private:
    static double power (double base, double exponent) noexcept;

    std::string name;
    const Relaxed<double>* attackSetting = nullptr;
    const Relaxed<double>* decaySetting = nullptr;
    const Relaxed<double>* releaseSetting = nullptr;
    const ParameterValue* sustainParameter = nullptr;
    EnvelopeExponents ownExponents;
    const EnvelopeExponents* exponents = &ownExponents;
    bool ready = false;
    double rate = 44100.0;

    int state = kIdle;
    double phase = 0.0;
    double releaseStart = 0.0;
    double lastValue = 0.0;
    double sustainSmoothed = kInitialSustain;
};
} // namespace solvane
