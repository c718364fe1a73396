#pragma once
#include "core/Relaxed.h"
#include "core/TimeBase.h"
#include "engine/ResidentBlock.h"
#include "engine/SplinePoint.h"

#include <array>
#include <cstdint>

namespace solvane
{
class Lfo;

// Oscillator 4 of one unison layer: it draws its waveform one cycle at a time
// from the 16 spline points, so the points can move (point modulation) while a
// note plays. Cycles are drawn b times oversampled (b from the note) and read
// back either by the plain path (fixed speed, with a one-pole smoother tuned to
// b) or by the exact path (variable read speed for bend, glide, vibrato and
// pitch modulation).
class SplineOscillator
{
public:
    static constexpr int kCycleCapacity = 8192;
    // How far apart an engine lays the cycle buffers of its voices in one
    // block: 7 cache lines more than a cycle, so that the starts of the
    // cycles, where every oscillator draws and reads, do not all fall on the
    // same cache sets (a power-of-two distance would put them there).
    static constexpr int kCycleStride = kCycleCapacity + 56;
    static constexpr int kMaxOversampling = 10;
    static constexpr double kPhaseUnitsPerCycle = 4096.0;
    static constexpr int kCapturedTableSize = 4096;
    static constexpr int kControlInterval = 8;

    // Set once when the voice is built.
    struct Links
    {
        const SplinePoint* masterPoints = nullptr;          // the processor's 16 rebuilt points
        const Relaxed<std::int32_t>* routingWord = nullptr; // generation counter and modulation bit
        ParameterValue* parameters = nullptr;               // live parameters; 80 is zeroed for an empty spline
        const double* capturedTable = nullptr;              // the captured wave of zone 6 (4096 values)
        const TimeBase* timeBase = nullptr;                 // the instance's rate (nullptr: 44.1 kHz)
    };

    // What the voice hands over for each block. A row pointer is nullptr when
    // that destination is not modulated; rows and the amplitude envelope hold
    // one value per 8 samples, the filter envelope one per 16.
    struct BlockInputs
    {
        const double* overallPitch = nullptr; // destination 1
        const double* pitch = nullptr;        // destination 10
        const double* level = nullptr;        // destination 6
        const double* ampEnvelope = nullptr;
        const double* filterEnvelope = nullptr;
        // Where this voice block starts inside the host block: master LFOs and
        // the vibrato LFO hold values for the whole host block, a voice's own
        // (one-shot) LFOs for the voice block only.
        int masterOffset = 0;
    };

    // Draws into a cycle buffer of its own.
    SplineOscillator();
    // Draws into cycleMemory: kCycleCapacity doubles that read as zeros and
    // outlive the oscillator (an engine keeps every voice's cycles in one
    // block); nullptr: a buffer of its own.
    explicit SplineOscillator (double* cycleMemory);

    void prepare (const Links& links) noexcept;
    // LFO 1 and 2 sources for point modulation and the vibrato LFO; each may be nullptr.
    void setLfoSources (const Lfo* lfo1, const Lfo* lfo2, const Lfo* vibrato) noexcept;

    // A fresh note: position, carry and cycle to 0, glide off, bend 1, every
    // point phase and random value 0.
    void reset() noexcept;
    // b from the note index; one more when the pitch can move at that moment
    // (pitchRowsModulated: destination 1 or 10 is modulated).
    void setOversamplingFromNote (int noteIndex, bool pitchRowsModulated) noexcept;
    // 2^((floor(48 p81) - 24 + 2 (p82 - 0.5)) / 12); only while parameter 80 is above 0.005.
    void refreshPitchFactor() noexcept;
    // A legato note hands its glide over.
    void setGlide (bool active, double ratio, double step) noexcept;
    // The voice's smoothed pitch-bend ratio (which this oscillator smooths again) and the vibrato depth.
    void setBend (double bend, double vibratoDepth) noexcept;
    void setSamplesPerBeat (int samples) noexcept;

    // Adds n samples to destination. baseIncrement is oscillator 1's phase
    // increment of this layer, amplitude 2 x parameter 80.
    void process (int n, double* destination, double baseIncrement, double amplitude, const BlockInputs& in) noexcept;

    static int oversamplingForNote (int noteIndex, bool exactPath) noexcept;
    static double pitchFactorFor (double coarse, double fine) noexcept;

    // Which read path the next block takes with these inputs.
    bool usesExactPath (const BlockInputs& in) const noexcept;

    int getOversampling() const noexcept { return oversampling; }
    double getPitchFactor() const noexcept { return pitchFactor; }
    bool isGliding() const noexcept { return glideActive; }
    double getGlideRatio() const noexcept { return glideRatio; }
    double getSmoothedBend() const noexcept { return smoothedBend; }
    const std::array<SplinePoint, kNumSplinePoints>& getWorkingPoints() const noexcept { return work; }
    const double* getCycle() const noexcept { return cycle; }
    int getCycleLength() const noexcept { return cycleLength; }
    double getPosition() const noexcept { return position; }
    double getCarry() const noexcept { return carry; }
    int getSerialNumber() const noexcept { return serialNumber; }
    // The random modulation waves draw from a sequence of their own; seeding it
    // from the voice and layer (not the process-wide serial number) makes two
    // instances with the same program play the same values.
    void seedRandom (std::uint32_t seed) noexcept { randomState = 0x9e3779b9u ^ seed; }
    // AVX2 where the processor has it (the default), else SSE2; both give the
    // same samples. Tests switch it to compare the two.
    void useWideInstructions (bool use) noexcept;
    bool usesWideInstructions() const noexcept { return wideInstructions; }

private:
    struct GroupState
    {
        double phase = 0.0;
        double random = 0.0;         // the held value, or the glide target
        double previousRandom = 0.0; // the glide's start
        double alternation = 0.0;    // +1 / -1 of the half-speed case
    };

    bool pitchCanMove (bool pitchRowsModulated) const noexcept;
    // An LFO's value at sample s of the voice block, 0 past its buffer.
    static double lfoValue (const Lfo& lfo, int s, int masterOffset) noexcept;
    void processPlain (int n, double* destination, double amplitude, const BlockInputs& in) noexcept;
    void processExact (int n, double* destination, double amplitude, const BlockInputs& in) noexcept;
    template <int B>
    void processExactWith (int n, double* destination, double amplitude, const BlockInputs& in) noexcept;

    // Draws the next cycle into the buffer; false when it came out empty (the
    // oscillator then switches itself off).
    bool drawNextCycle (int blockSample, const BlockInputs& in) noexcept;
    // The exact path's wrap: draws cycles until the position lies inside one.
    __attribute__ ((cold, noinline)) bool startNextCycles (int blockSample, const BlockInputs& in) noexcept;
    void switchOff() noexcept;
    void applyPointModulation (int length, int blockSample, const BlockInputs& in) noexcept;
    void modulateGroup (int point, int group, int length, int blockSample, const BlockInputs& in) noexcept;

    int drawLinear (double* out, int count, int point) noexcept;
    int drawQuadratic (double* out, int count, int point) const noexcept;
    int drawCubic (double* out, int count, int point) const noexcept;

    void advanceGlide() noexcept;
    double nextRandom() noexcept;

    Links links;
    const Lfo* lfoSource[2] = { nullptr, nullptr };
    const Lfo* vibratoLfo = nullptr;

    std::array<SplinePoint, kNumSplinePoints> work {};
    std::int32_t lastGeneration = -1; // never a counter value: the first cycle takes a copy
    std::array<std::array<GroupState, SplinePoint::kGroups>, kNumSplinePoints> groupState {};

    ResidentBlock ownCycle; // empty when the memory was handed in
    double* cycle = nullptr;
    int cycleLength = 0;
    double position = 0.0;
    double requestedLength = 0.0;
    double carry = 0.0;

    int oversampling = 1;
    std::array<float, kMaxOversampling + 1> smoothingForOversampling {};
    double smoothedSample = 0.0;

    double pitchFactor = 1.0;
    bool glideActive = false;
    double glideRatio = 1.0, glideStep = 0.0;
    double bendTarget = 1.0, smoothedBend = 1.0;
    double vibratoDepth = 0.0;
    int samplesPerBeat = 22050;

    std::uint32_t randomState = 1;
    int serialNumber = 0;
    bool wideInstructions = false;
};
} // namespace solvane
