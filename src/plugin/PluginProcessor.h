#pragma once
#include "core/DisposalQueue.h"
#include "core/EventAggregator.h"
#include "core/OscilloscopeFeed.h"
#include "core/PropertyProxy.h"
#include "core/Solvane.h"
#include "engine/CapturedTableBank.h"
#include "engine/Lfo.h"
#include "engine/SolvaneSynthesiser.h"
#include "engine/SplinePoint.h"
#include "engine/effects/MasterChain.h"
#include "engine/effects/OutputLimiter.h"
#include "plugin/ParameterIdentifiers.h"
#include "protocol/PresetMetaData.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// The object the host talks to: owns everything that sounds and the shared
// state the editor reads.
class ZuviDevi2AudioProcessor : public juce::AudioProcessor,
                                public EventListener,
                                private juce::Timer
{
public:
    ZuviDevi2AudioProcessor();
    ~ZuviDevi2AudioProcessor() override;

    // Host-facing
    const juce::String getName() const override { return "SolvaneKV"; }
    void prepareToPlay (double sampleRate, int hostBlockSize) override;
    void releaseResources() override {}
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 1.0; }
    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
    int getNumParameters() override { return solvane::kNumParameters; }
    const juce::String getParameterName (int index) override;
    float getParameter (int index) override;
    const juce::String getParameterText (int index) override;
    void setParameter (int index, float value) override;
    bool isParameterAutomatable (int) const override { return true; }
    juce::String getParameterID (int index) override { return parameterIdentifier (index, wrapperType); }
    // LV2 and VST3 hosts publish it and reset parameters to it.
    float getParameterDefaultValue (int index) override;
    const juce::String getInputChannelName (int i) const override { return juce::String (i + 1); }
    const juce::String getOutputChannelName (int i) const override { return juce::String (i + 1); }
    bool isInputChannelStereoPair (int) const override { return true; }
    bool isOutputChannelStereoPair (int) const override { return true; }
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // Offered to the editor and the presets pages
    // Bytes taken, or 0 when the image was rejected; throws UserPresentException
    // for an image of the wrong size.
    int loadFromBytes (const void* data, int size, bool isPreset);
    // Counts the programs applied as a whole (host restores, loaded presets):
    // an open page compares it with the count it last showed.
    std::uint32_t getProgramLoadCount() const noexcept { return programLoads.load (std::memory_order_acquire); }
    bool checkSplinePoints();
    bool isClipping() const noexcept { return clipIndicator > 0; }
    bool hasStereoError() const noexcept { return stereoError; }
    bool hasBadBuffer() const noexcept { return badBuffer; }
    double getScopePeriod() const noexcept { return scopePeriod; }
    void appendToDisposalQueue (std::unique_ptr<juce::Thread> job);
    size_t getDisposalQueueSize() const { return disposalQueue.size(); }

    // The local preset cache (presets/PresetCache.h); message thread, except
    // readCachedPreset, which a sync upload calls on its worker thread.
    juce::File presetCacheFolder();
    std::vector<PresetMetaData> listPresetsNeedingSync();
    std::vector<PresetMetaData> listLocalPresets();
    bool isMarkedForDeletion (const PresetMetaData& description);
    void clearSyncMarkers (const PresetMetaData& description);
    bool readCachedPreset (const PresetMetaData& description, juce::MemoryBlock& image);
    bool loadCachedPreset (const PresetMetaData& description);
    bool saveLocalPreset (PresetMetaData& description, bool markForSync);
    bool deleteLocalPreset (PresetMetaData& description, bool markOnly);
    bool saveDownloadedPreset (PresetMetaData& description);

    solvane::Solvane* getEngine() noexcept { return engine.get(); }
    solvane::ParameterValue* getParameters() noexcept { return parameters; }
    solvane::ProgramRecord& getCurrentProgramRecord() noexcept { return engine->getCurrentProgram(); }
    EventAggregator* getEventBus() noexcept { return eventBus.get(); }
    solvane::PropertyProxy& getSettings() noexcept { return settings; }
    juce::PropertySet& getInstanceProperties() noexcept { return instanceProperties; }
    solvane::SolvaneSynthesiser& getSynthesiser() noexcept { return synthesiser; }
    solvane::OscilloscopeFeed& getOscilloscopeFeed() noexcept { return *oscilloscopeFeed; }
    solvane::Lfo& getVibratoLfo() noexcept { return vibratoLfo; }
    solvane::MasterChain& getMasterChain() noexcept { return *masterChain; }
    const std::array<solvane::SplinePoint, solvane::kNumSplinePoints>& getSplinePoints() const noexcept { return splinePoints; }
    std::int32_t getRoutingWord() const noexcept { return routingWord; }
    int getClipIndicator() const noexcept { return clipIndicator; }
    const solvane::OutputLimiter& getLimiter (int channel) const noexcept { return limiters[(size_t) channel]; }

    void onEvent (int id, int value) override;

    // "OH SNAP!": turns the last output into the captured oscillator tables and
    // stores zone 0 with the program. Message thread; the voices take the new
    // tables at their next block.
    void captureWaveform();
    const solvane::CapturedTableBank& getCapturedTableBank() const noexcept { return capturedBank; }
    solvane::CapturedTableBank& getCapturedTableBank() noexcept { return capturedBank; }

private:
    void timerCallback() override;
    void runTempoResync();
    void rebuildSplinePoints();
    // What setting a parameter asks of the parts the audio thread runs.
    enum Reaction : std::uint32_t
    {
        kEchoSetUp = 1u << 0,
        kReverbSetUp = 1u << 1,
        kReverbClear = 1u << 2,
        kSaturatorReset = 1u << 3,
        kTempoResync = 1u << 4,
        kSplineRebuild = 1u << 5
    };
    static std::uint32_t reactionsFor (int index) noexcept;
    void requestReactions (std::uint32_t reactions) noexcept;
    void applyPendingReactions (double beatsPerSecond) noexcept;
    double hostBeatsPerSecond();
    void applyCapturedWaveformFromProgram();
    void rebuildCapturedZones (double sampleRate);
    void buildVoices();
    void growBlockBuffers (int n);

    solvane::PropertyProxy settings;
    solvane::DisposalQueue disposalQueue;
    std::array<solvane::SplinePoint, solvane::kNumSplinePoints> splinePoints {};
    solvane::Relaxed<std::int32_t> routingWord { 0 };
    solvane::Relaxed<bool> routingDirty { true };
    solvane::Relaxed<bool> secondTick { true };

    solvane::SolvaneSynthesiser synthesiser;
    solvane::CapturedTableBank capturedBank;
    solvane::Lfo vibratoLfo;
    std::unique_ptr<EventAggregator> eventBus;
    std::unique_ptr<solvane::OscilloscopeFeed> oscilloscopeFeed;
    std::unique_ptr<solvane::Solvane> engine;
    solvane::ParameterValue* parameters = nullptr;
    std::unique_ptr<solvane::MasterChain> masterChain;
    std::array<solvane::OutputLimiter, 2> limiters;
    juce::PropertySet instanceProperties;

    solvane::Relaxed<int> clipIndicator { 0 };
    int blockClipCount = 0;
    solvane::Relaxed<bool> stereoError { false };
    solvane::Relaxed<bool> badBuffer { false };
    solvane::Relaxed<double> scopePeriod { 100.0 };
    std::int64_t secondCounter = 0; // samples since the last tempo resync
    std::atomic<std::uint32_t> pendingReactions { 0 };
    std::atomic<std::uint32_t> programLoads { 0 };
    double echoBeatsPerSecond = 0.0; // the tempo the echo was last set up for
    double capturedZonesRate = 0.0;  // the rate the captured zones were filtered for
    int maxBlockSize = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZuviDevi2AudioProcessor)
};
