#pragma once
#include "core/ParameterTable.h"
#include "core/EventAggregator.h"
#include "core/OscilloscopeFeed.h"
#include "core/Relaxed.h"
#include "core/Solvane.h"
#include "core/TimeBase.h"
#include "engine/CapturedTableBank.h"
#include "engine/Lfo.h"
#include "engine/ResidentBlock.h"
#include "engine/SolvaneSynthesiser.h"
#include "engine/SplinePoint.h"
#include "engine/TransportFollower.h"
#include "engine/effects/MasterChain.h"
#include "engine/effects/OutputLimiter.h"
#include "engine/oscillators/ShapeTableCache.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace solvane
{
// Everything that sounds, without a host: the facade with its parameters and
// program, the synthesiser and its 48 voices, the master chain and output
// stage, the scope feed, the captured ("OH SNAP!") tables and the spline
// points. Each instance keeps its own rate and tempo.
//
// Threads: prepare, setParameter, setState, captureWaveform and the getters
// of running state are for the message thread (or the host's parameter
// thread); process is the audio thread's. A parameter's value is stored at
// once; what it asks of the effects (set-ups, clears, resets) is done at the
// start of the next block on the audio thread, or at once while no audio runs.
class SynthEngine : public EventListener
{
public:
    static constexpr int kNumVoices = 48;
    static constexpr int kClipIndicatorMax = 100;

    SynthEngine();
    ~SynthEngine() override;

    SynthEngine (const SynthEngine&) = delete;
    SynthEngine& operator= (const SynthEngine&) = delete;

    void prepare (double sampleRate, int maxBlockSize);
    // The host stopped the audio: parameter reactions run at once again.
    void release() noexcept;

    void setParameter (int index, float value);
    float getParameter (int index) const;

    // Audio thread. The buffer's first two channels are the output; the
    // MIDI is consumed. time may be nullptr (no play head).
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, const HostTime* time) noexcept;
    // The voices' share of a block, which process runs before the master
    // chain: the LFOs, then every voice added into the buffer's first two
    // channels. Audio thread; n must not exceed the prepared block size. Tests
    // call it to hear the voices alone.
    void renderVoices (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, int n) noexcept;
    // The host offered a layout other than stereo out: the block stays as it is.
    void rejectBlock() noexcept { stereoError = true; }

    // The program image (23758 bytes).
    void getState (juce::MemoryBlock& destData);
    // A host restore: a foreign or damaged image keeps the current sound.
    void setState (const void* data, int sizeInBytes);
    // Bytes taken, or 0 when the image was rejected; throws UserPresentException
    // for an image of the wrong size.
    int loadFromBytes (const void* data, int size, bool isPreset);
    std::uint32_t getProgramLoadCount() const noexcept { return programLoads.load (std::memory_order_acquire); }

    // "OH SNAP!": the last output becomes the captured oscillator tables; zone
    // 0 is stored with the program. The voices take the new tables at their
    // next block.
    void captureWaveform();
    // Whether every spline parameter lies in [0, 1]; marks every point present.
    bool checkSplinePoints();

    // Status for the editor.
    bool isClipping() const noexcept { return clipIndicator > 0; }
    int getClipIndicator() const noexcept { return clipIndicator; }
    bool hasStereoError() const noexcept { return stereoError; }
    bool hasBadBuffer() const noexcept { return badBuffer; }
    double getScopePeriod() const noexcept { return scopePeriod; }

    Solvane& getFacade() noexcept { return *facade; }
    ParameterValue* getParameters() noexcept { return parameters; }
    EventAggregator& getEventBus() noexcept { return *eventBus; }
    const TimeBase& getTimeBase() const noexcept { return facade->getTimeBase(); }
    SolvaneSynthesiser& getSynthesiser() noexcept { return synthesiser; }
    OscilloscopeFeed& getOscilloscopeFeed() noexcept { return *oscilloscopeFeed; }
    Lfo& getVibratoLfo() noexcept { return vibratoLfo; }
    MasterChain& getMasterChain() noexcept { return *masterChain; }
    const std::array<SplinePoint, kNumSplinePoints>& getSplinePoints() const noexcept { return splinePoints; }
    std::int32_t getRoutingWord() const noexcept { return routingWord; }
    // Points drawn by hand instead of built from the parameters (tests): the
    // voices read them again when the routing word's generation changes.
    std::array<SplinePoint, kNumSplinePoints>& getSplinePoints() noexcept { return splinePoints; }
    void setRoutingWord (std::int32_t word) noexcept { routingWord = word; }
    const OutputLimiter& getLimiter (int channel) const noexcept { return limiters[(size_t) channel]; }
    const CapturedTableBank& getCapturedTableBank() const noexcept { return capturedBank; }
    CapturedTableBank& getCapturedTableBank() noexcept { return capturedBank; }
    const ShapeTableCache& getShapeTables() const noexcept { return shapeTables; }

    void onEvent (int id, int value) override;

    // What setting a parameter asks of the parts the audio thread runs; each
    // parameter's own flags are in its row of the parameter table.
    enum Reaction : std::uint32_t
    {
        kEchoSetUp = reaction::echoSetUp,
        kReverbSetUp = reaction::reverbSetUp,
        kReverbClear = reaction::reverbClear,
        kSaturatorReset = reaction::saturatorReset,
        kTempoResync = reaction::tempoResync,
        kSplineRebuild = reaction::splineRebuild,
        kVoiceRelease = reaction::voiceRelease,
        kAmpEnvelopeNotice = reaction::ampEnvelopeNotice,
        kFilterEnvelopeNotice = reaction::filterEnvelopeNotice
    };
    static std::uint32_t reactionsFor (int index) noexcept;

private:
    void buildVoices();
    void growBlockBuffers (int n);
    void requestReactions (std::uint32_t reactions) noexcept;
    void applyPendingReactions (double beatsPerSecond) noexcept;
    void runTempoResync (const TransportFollower::Block& transport) noexcept;
    void restartRunningPhases (const TransportFollower::Block& transport) noexcept;
    void followTempo (double bpm) noexcept;
    void rebuildSplinePoints() noexcept;
    void applyCapturedWaveformFromProgram();
    void rebuildCapturedZones (double sampleRate);

    // First, so it goes last: the buffers built in the constructor and in
    // prepare live in it. The scope is open from here (the members below take
    // from the arena too) to the end of the constructor.
    ResidentArena arena;
    ResidentArena::Scope building { arena };
    std::unique_ptr<EventAggregator> eventBus;
    ResidentObject<OscilloscopeFeed> oscilloscopeFeed; // 700 kB of ring
    std::unique_ptr<Solvane> facade;
    ParameterValue* parameters = nullptr;
    std::array<SplinePoint, kNumSplinePoints> splinePoints {};
    Relaxed<std::int32_t> routingWord { 0 };
    Relaxed<bool> routingDirty { true };
    Relaxed<bool> secondTick { true };

    CapturedTableBank capturedBank;
    ShapeTableCache shapeTables;
    Lfo vibratoLfo;
    // Every voice's spline cycles in one block, made resident at once.
    ResidentBlock splineCycles;
    SolvaneSynthesiser synthesiser;
    std::unique_ptr<MasterChain> masterChain;
    std::array<OutputLimiter, 2> limiters;

    Relaxed<int> clipIndicator { 0 };
    Relaxed<bool> stereoError { false };
    Relaxed<bool> badBuffer { false };
    Relaxed<double> scopePeriod { 100.0 };
    Relaxed<bool> audioRunning { false };
    std::int64_t secondCounter = 0; // samples since the last tempo resync
    TransportFollower transport;
    std::atomic<std::uint32_t> pendingReactions { 0 };
    std::atomic<std::uint32_t> programLoads { 0 };
    double echoBeatsPerSecond = 0.0; // the tempo the echo was last set up for
    double capturedZonesRate = 0.0;  // the rate the captured zones were filtered for
    double hostRate = 0.0;           // the rate the host prepared us for
    int maxBlockSize = 0;
};
} // namespace solvane
