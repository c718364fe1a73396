#pragma once
#include "core/Relaxed.h"

#include <array>

namespace solvane
{
// Master saturation for one channel: six characters chosen by parameter 83,
// driven by parameter 35. Several characters carry an envelope or gain from
// sample to sample and from block to block; the unison choice returns them
// to their initial state.
class Saturator
{
public:
    enum Type
    {
        kClassic1 = 0,
        kClassic2,
        kTube1,
        kTube2,
        kCompressor,
        kVaruzTube,
        kNumTypes
    };

    struct TypeInfo;

    // Below this drive (D = 20 q^2) the saturator does not run at all.
    static constexpr double kMinimumDrive = 0.01;

    Saturator() noexcept;

    // Audio thread (or before playback): back to the state at construction.
    void reset() noexcept;
    // Any thread: the reset happens at the start of the next process().
    void requestReset() noexcept { resetRequested = true; }
    // Audio thread, at the host's transport start or jump: when the last
    // block it heard was silent, the followers that silence moves (gains,
    // envelopes) start from the state at construction, whatever the silence
    // before lasted; a saturator still hearing sound keeps its state.
    void restartIfQuiet() noexcept;

    // amount = parameter 35 (q), type = decoded parameter 83. Unknown types pass
    // the signal through.
    void process (float* samples, int n, double amount, int type) noexcept;

    static const char* getTypeName (int type) noexcept;
    static const char* getTypeShortName (int type) noexcept;

    // Drive D (single precision, as the knob law is) and the classic types' normaliser N.
    static float driveFor (double amount) noexcept;
    static double normaliserFor (double drive) noexcept;
    // The classic soft clipper: maps +-4 to +-1, flat beyond.
    static double softClip (double u) noexcept;

    struct Drive
    {
        double q;
        double drive;
        double normaliser;
    };

    // Read-only views of the persistent state, for diagnostics and tests.
    double getEnvelope() const noexcept { return envelope; }
    double getTubeGain() const noexcept { return tubeGain; }
    double getCompressorGain() const noexcept { return compressorGain; }
    float getLimiterGain() const noexcept { return limiterGain; }

private:
    static void processClassic1 (Saturator&, float*, int, const Drive&) noexcept;
    static void processClassic2 (Saturator&, float*, int, const Drive&) noexcept;
    static void processTube1 (Saturator&, float*, int, const Drive&) noexcept;
    static void processTube2 (Saturator&, float*, int, const Drive&) noexcept;
    static void processCompressor (Saturator&, float*, int, const Drive&) noexcept;
    static void processVaruzTube (Saturator&, float*, int, const Drive&) noexcept;

    static const std::array<TypeInfo, kNumTypes> types;

    Relaxed<bool> resetRequested { false };

    // Shared by "tube 1", "tube 2" and "VaruZ Tube".
    bool lastBlockSilent = true;
    double envelope = 0.0;
    double previousScaled = 0.0; // "tube 1"
    double previousOutput = 0.0; // "tube 2"
    double tubeGain = 1.0;       // "tube 2" automatic gain
    double compressorSmooth = 1.0, compressorGain = 1.0;
    float limiterHold = 1.0f, limiterGain = 1.0f; // the compressor's limiter, single precision
    float varuzCoefficient;
};

struct Saturator::TypeInfo
{
    const char* name;
    const char* shortName;
    void (*process) (Saturator&, float*, int, const Drive&) noexcept;
};
} // namespace solvane
