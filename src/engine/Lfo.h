#pragma once
#include "core/Relaxed.h"
#include "core/TimeBase.h"
#include "engine/ResidentBlock.h"

#include <cstdint>
#include <string>

namespace solvane
{
// One low-frequency oscillator. Master LFOs run once per block for all voices
// and can follow the host tempo; a voice's own LFOs play one cycle per note;
// the processor's vibrato LFO follows the mod wheel. One cycle is 4096 phase units.
class Lfo
{
public:
    static constexpr double kCycle = 4096.0;
    static constexpr int kInitialCapacity = 256;

    enum Shape
    {
        kSine = 0,
        kReverseSaw = 1,
        kSaw = 2,
        kTriangle = 3,
        kSquare = 4,
        kCaptured = 5
    };
    enum OneShotState
    {
        kRunning = 0,
        kFinished = 1,
        kIdle = 2
    };

    Lfo();

    // Free rate 30 x^3 + 0.05 Hz; with tempo sync the first tempo division at least that fast.
    void setRateFromParameter (double x) noexcept;
    void setRateHz (double hz) noexcept;
    void setSync (bool on) noexcept;

    // Makes room for blocks of n samples; call outside the audio thread where possible.
    void prepare (int maxBlock);
    void clearBuffer() noexcept;
    void resetPhase() noexcept { phase = 0.0; }
    // Master and vibrato LFOs at the host's transport start or jump: the phase
    // a cycle begun at the timeline's zero would have reached. Free rates
    // count seconds; a synced LFO counts beats from the offset its cycle
    // boundaries reset it to, and waits for a new resync countdown.
    void restartAt (double seconds, double beats, double bpm) noexcept;

    // Tables read by the shapes (sine, saw, triangle, square, captured), each one
    // 4096-entry cycle. Until they are set the table shapes output silence.
    void setShapeTables (const double* sine, const double* saw, const double* triangle, const double* square) noexcept;
    void setCapturedTable (const double* table) noexcept { capturedTable = table; }

    // Master and vibrato LFOs: one value per sample for the next n samples
    // (n must not exceed the prepared capacity).
    void renderBlock (int n) noexcept;

    // A voice's own LFO: one cycle per note, with the rate increment and shape
    // of its master. Unsupported shapes and a finished cycle output 0; an idle
    // LFO leaves its buffer alone.
    void renderOneShot (int n) noexcept;
    // Fresh note: phase 0, running, buffer cleared.
    void restart() noexcept;
    bool isIdleOneShot() const noexcept { return oneShot != 0 && oneShotState == kIdle; }

    const double* getBuffer() const noexcept { return buffer.data(); }
    int getCapacity() const noexcept { return (int) buffer.size(); }

    // Fields set by parameter changes and read at the next block.
    std::int32_t identifier = 0;
    std::string name { "unnamed" };
    Relaxed<double> rate { 1.0 };
    Relaxed<double> increment { 0.0 };
    Relaxed<double> phase { 0.0 };
    Relaxed<std::int32_t> shape { kSine };
    Relaxed<std::uint8_t> tempoSync { 0 };
    Relaxed<std::int32_t> syncCountdown { -1 };
    Relaxed<double> phaseOffset { 0.0 };
    Relaxed<std::uint8_t> oneShot { 0 };
    Relaxed<std::int32_t> oneShotState { kIdle };
    Relaxed<double> samplesPerBeat { 22050.0 };

    // The owning instance's rate and tempo (nullptr: 44.1 kHz, 120 bpm).
    const TimeBase* timeBase = nullptr;
    Lfo* master = nullptr;    // a voice's own LFO copies rate and shape from it
    Lfo* modulator = nullptr; // LFO 1 speeding up / slowing down LFO 2
    const ParameterValue* modulationAmount = nullptr;

protected:
    const double* tableFor (int shapeCode) const noexcept;

    ResidentVector<double> buffer;
    const double* sineTable = nullptr;
    const double* sawTable = nullptr;
    const double* triangleTable = nullptr;
    const double* squareTable = nullptr;
    const double* capturedTable = nullptr;
};
} // namespace solvane
