#pragma once
#include "core/Relaxed.h"

#include <string>

namespace solvane
{
// Attack-decay-sustain-release with curved stages, advanced once per 8
// samples. Stage speeds come from settings kept by the engine as
// parameter^0.03; the sustain level is read straight from its parameter and
// smoothed; the curve exponents follow the shape parameters on envelope events.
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
    static constexpr double kDefaultAttackExponent = 0.65;
    static constexpr double kDefaultDecayExponent = 3.625;
    static constexpr double kDefaultReleaseExponent = 1.0;

    explicit Envelope (std::string name = "amplitude");

    // Links the stage settings (parameter^0.03 each), the sustain parameter and
    // the four shape parameters (attack, decay, sustain, release); marks the
    // envelope ready.
    void link (const Relaxed<double>* attackSetting, const Relaxed<double>* decaySetting,
               const Relaxed<double>* releaseSetting, const ParameterValue* sustainParameter,
               const ParameterValue* shapeParameters) noexcept;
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
    // From the shape parameters and the release setting (events 1002 / 1003).
    void recomputeExponents() noexcept;

    int getState() const noexcept { return state; }
    double getPhase() const noexcept { return phase; }
    double getLastValue() const noexcept { return lastValue; }
    double getSmoothedSustain() const noexcept { return sustainSmoothed; }
    double getAttackExponent() const noexcept { return attackExponent; }
    double getDecayExponent() const noexcept { return decayExponent; }
    double getReleaseExponent() const noexcept { return releaseExponent; }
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
    const ParameterValue* shapes = nullptr;
    bool ready = false;
    double rate = 44100.0;

    Relaxed<double> attackExponent { kDefaultAttackExponent };
    Relaxed<double> decayExponent { kDefaultDecayExponent };
    Relaxed<double> releaseExponent { kDefaultReleaseExponent };

    int state = kIdle;
    double phase = 0.0;
    double releaseStart = 0.0;
    double lastValue = 0.0;
    double sustainSmoothed = kInitialSustain;
};
} // namespace solvane
