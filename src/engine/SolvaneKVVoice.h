#pragma once
#include "core/DerivedSettings.h"
#include "core/EventAggregator.h"
#include "core/Relaxed.h"
#include "engine/CutoffControl.h"
#include "engine/Envelope.h"
#include "engine/Lfo.h"
#include "engine/ModulationRouter.h"
#include "engine/SplinePoint.h"
#include "engine/filters/Decimator.h"
#include "engine/filters/FilterLanes.h"
#include "engine/filters/VoiceFilter.h"
#include "engine/oscillators/NoiseSource.h"
#include "engine/oscillators/OctaveOscillator.h"
#include "engine/oscillators/ShapeOscillator.h"
#include "engine/spline/SplineOscillator.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <vector>

namespace solvane
{
class CapturedTableBank;
class ShapeTableCache;
class WaveTables;

// What a voice is given when it is built; every pointer outlives the voice.
struct VoiceLinks
{
    ParameterValue* parameters = nullptr;
    DerivedSettings* derived = nullptr;
    Lfo* vibrato = nullptr;
    Lfo* master1 = nullptr;
    Lfo* master2 = nullptr;
    const Relaxed<double>* octaveRatio = nullptr;
    const Relaxed<double>* octaveSemitones = nullptr;
    EventAggregator* bus = nullptr;
    const CapturedTableBank* captured = nullptr;
    const SplinePoint* splinePoints = nullptr;
    const Relaxed<std::int32_t>* routingWord = nullptr;
    const TimeBase* timeBase = nullptr;     // the instance's rate and tempo (nullptr: 44.1 kHz, 120 bpm)
    ShapeTableCache* shapeTables = nullptr; // mixed cycles of oscillators 1 and 2, shared by the voices
    double* splineCycles = nullptr;         // this voice's zeroed spline cycles, one per layer (nullptr: their own)
};

// One playing note: pitch, velocity, bend, glide, unison layout, envelopes,
// its own LFOs and modulation matrix, and the render loop that adds it into
// the host buffer.
class SolvaneKVVoice : public juce::SynthesiserVoice, public EventListener
{
public:
    static constexpr int kMaxLayers = 4;
    static constexpr int kLfo1IdBase = 66600;
    static constexpr int kLfo2IdBase = 77700;
    static constexpr int kInitialCapacity = 256;
    static constexpr int kSilenceBlocks = 3;
    static constexpr int kNoteOffset = 12; // note index n = MIDI note - 12
    static constexpr int kRefreshInterval = 20000;

    SolvaneKVVoice (int index, const VoiceLinks& links);
    ~SolvaneKVVoice() override;
    // 20 kB each, from the engine's resident arena (ResidentBlock.h).
    static void* operator new (std::size_t bytes) { return ResidentArena::allocate (bytes); }
    static void operator delete (void* p) noexcept { ResidentArena::deallocate (p); }

    bool canPlaySound (juce::SynthesiserSound* sound) override;
    void startNote (int midiNote, float velocity, juce::SynthesiserSound* sound, int wheel) override;
    void stopNote (float velocity, bool allowTailOff) override;
    void pitchWheelMoved (int value) override;
    void controllerMoved (int, int) override {}
    void renderNextBlock (juce::AudioBuffer<float>& output, int startSample, int numSamples) override;
    using juce::SynthesiserVoice::renderNextBlock;

    void onEvent (int id, int value) override;

    // A block in three steps, for the synthesiser that runs several voices'
    // filters side by side: the sources up to the filter input (false: the
    // voice has nothing more to do this block), the filter (the channels
    // below, each with its own state), then the filter effect and output.
    // renderNextBlock does the three in a row.
    using Channels = FilterChannels;
    bool renderSources (int start, int n);
    Channels filterChannels() noexcept;
    void renderFinish (juce::AudioBuffer<float>& output, int start, int n, bool effectApplied = false);
    // The filter effect of each voice's block (after the filters, before
    // renderFinish with effectApplied), stereo voices two at a time.
    static void applyFilterEffects (SolvaneKVVoice* const* voices, int count) noexcept;
    // What renderNextBlock does after the block: a silent voice lets its note go.
    void endBlock();

    // Sizes the work buffers for host blocks of up to maxBlock samples
    // (prepareToPlay); a longer block grows them once on the audio thread.
    void prepare (int maxBlock);
    int getCapacity() const noexcept { return capacity; }

    // Layers from the unison choice and their pitch ratios; returns the layers.
    int updateUnison() noexcept;
    int getUnisonLayers() const noexcept { return layers; }
    double getLayerRatio (int layer) const noexcept { return layerRatio[(size_t) layer]; }

    void setLegatoFlag (bool on) noexcept { legatoFlag = on ? 1 : 0; }
    void setSamplesPerBeat (int samples) noexcept;
    int getSamplesPerBeat() const noexcept { return samplesPerBeat; }

    // 4096 over oscillator 1's increment of the last layer: one waveform period.
    double getScopePeriod() const noexcept { return scopePeriod; }

    // State for tests and the editor.
    int getVoiceIndex() const noexcept { return voiceIndex; }
    int getNoteIndex() const noexcept { return noteIndex; }
    int getIntegerVelocity() const noexcept { return velocity; }
    double getRawVelocity() const noexcept { return rawVelocity; }
    double getBendTarget() const noexcept { return bendTarget; }
    double getSmoothedBend() const noexcept { return smoothedBend; }
    bool isGliding() const noexcept { return glideOn; }
    double getGlideRatio() const noexcept { return glideRatio; }
    double getGlideStep() const noexcept { return glideStep; }
    int getSilenceCountdown() const noexcept { return silenceCountdown; }
    const Envelope& getAmpEnvelope() const noexcept { return ampEnvelope; }
    const Envelope& getFilterEnvelope() const noexcept { return filterEnvelope; }
    double getOsc1Increment (int layer) const noexcept { return osc1Increment[(size_t) layer]; }
    double getOsc2Increment (int layer) const noexcept { return osc2Increment[(size_t) layer]; }
    double getDcCoefficient() const noexcept { return dcCoefficient; }
    Lfo& getOwnLfo (int i) noexcept { return i == 0 ? ownLfo1 : ownLfo2; }
    ModulationRouter& getRouter() noexcept { return router; }
    ShapeOscillator& getOscillator (int i) noexcept { return i == 0 ? osc1 : osc2; }
    OctaveOscillator& getOscillator3() noexcept { return osc3; }
    const CutoffControl& getCutoffControl() const noexcept { return cutoffControl; }
    SplineOscillator& getSplineOscillator (int layer) noexcept { return spline[(size_t) layer]; }

    // Velocity as the output gain sees it: ((1 - g) 0.7874 + g velocity) 127, truncated.
    static int integerVelocity (double velocityToVolume, float velocity) noexcept;
    // Pitch-wheel ratio for wheel value w and a range of R semitones.
    static double bendRatio (int wheel, double rangeSemitones) noexcept;
    // DC blocker coefficient for a sample rate.
    static double dcCoefficientFor (double sampleRate) noexcept;

private:
    void noteStart (int n, int integerVelocity);
    void computeIncrements() noexcept;
    void alignPhases() noexcept;
    void relinkLfos() noexcept;
    void growBuffers (int n);
    void render (juce::AudioBuffer<float>& output, int start, int n);
    void probeSilence (const float* left, int n) noexcept;
    void computePitchFactors (int n, int start, const double* pitchRow) noexcept;
    void writeOutput (juce::AudioBuffer<float>& output, int start, int n) noexcept;
    void applyFilterEffect() noexcept;
    // A stereo voice's filter effect channels and controls; false for one channel.
    bool filterEffectStereo (Decimator::Stereo& job) noexcept;

public:
    // How writeOutput shapes the voice's samples onto the host's buffer.
    struct OutputShape
    {
        bool saturate = false;
        double k = 0.0, gain = 0.0;
    };

private:
    void linkSplineOscillators() noexcept;
    bool splinePitchModulated() noexcept;

    const int voiceIndex;
    VoiceLinks links;
    const ParameterValue* p = nullptr;

    int noteIndex = 0;
    int pitchNote = 0;
    int velocity = 0;
    double rawVelocity = 0.0;
    double bendTarget = 1.0;
    double smoothedBend = 1.0;
    bool glideOn = false;
    double glideRatio = 1.0;
    double glideStep = 0.1;
    int layers = 1;
    std::array<double, kMaxLayers> layerRatio { { 1.0, 1.0, 1.0, 1.0 } };
    std::uint8_t legatoFlag = 0;
    int silenceCountdown = 0;
    double octaveFactor = 1.0;
    double octaveSemitones = 0.0;
    int samplesPerBeat = 22050;

    Envelope ampEnvelope { "amplitude" };
    Envelope filterEnvelope { "filter   " };
    Lfo ownLfo1, ownLfo2;
    Lfo* lfo1Source = nullptr;
    Lfo* lfo2Source = nullptr;
    ModulationRouter router;
    CutoffControl cutoffControl;

    ShapeOscillator osc1 { true };
    ShapeOscillator osc2 { false };
    OctaveOscillator osc3;
    NoiseSource noiseLeft, noiseRight;
    double* splineCycle (int layer) const noexcept
    {
        return links.splineCycles != nullptr ? links.splineCycles + layer * SplineOscillator::kCycleStride : nullptr;
    }
    std::array<SplineOscillator, kMaxLayers> spline { { SplineOscillator (splineCycle (0)), SplineOscillator (splineCycle (1)),
                                                        SplineOscillator (splineCycle (2)), SplineOscillator (splineCycle (3)) } };
    const double* splineCapturedTable = nullptr;
    std::array<VoiceFilter, 2> filters;
    std::array<Decimator, 2> decimators;
    std::array<double, kMaxLayers> osc1Increment {};
    std::array<double, kMaxLayers> osc2Increment {};

    // Work buffers (doubles): capacity samples, or one value per 8 / 16 samples.
    int capacity = 0;
    ResidentVector<double> left, right, pitchFactor, cutoffBuffer, filterEnvelopeBuffer, ampEnvelopeBuffer;
    const double* ampEnvelopeData = nullptr;
    const double* filterEnvelopeData = nullptr;

    double ampSmoothLeft = 0.0, ampSmoothRight = 0.0;
    double dcLeft = 0.0, dcRight = 0.0;
    double dcCoefficient = 0.001;
    int refreshCounter = 100000;
    Relaxed<bool> refreshRequested { false };
    double scopePeriod = 100.0;
    int blockLength = 0; // samples waiting for the filter
};
} // namespace solvane
