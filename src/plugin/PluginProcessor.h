#pragma once
#include "core/DisposalQueue.h"
#include "core/EventAggregator.h"
#include "core/OscilloscopeFeed.h"
#include "core/PropertyProxy.h"
#include "core/Solvane.h"
#include "engine/SynthEngine.h"
#include "host/EditorHost.h"
#include "host/PresetLibraryHost.h"
#include "plugin/ParameterIdentifiers.h"
#include "protocol/PresetMetaData.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// The object the host talks to: turns host calls into calls of the engine,
// which owns everything that sounds; keeps what only a plug-in instance has
// (its settings, its editor's jobs).
class ZuviDevi2AudioProcessor : public juce::AudioProcessor,
                                public EditorHost,
                                public PresetLibraryHost,
                                public EventListener,
                                private juce::Timer
{
public:
    ZuviDevi2AudioProcessor();
    ~ZuviDevi2AudioProcessor() override;

    // Host-facing
    const juce::String getName() const override { return "SolvaneKV"; }
    void prepareToPlay (double sampleRate, int blockSize) override;
    void releaseResources() override { engine.release(); }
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
    float getParameter (int index) override { return engine.getParameter (index); }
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
    int loadFromBytes (const void* data, int size, bool isPreset) override;
    // Counts the programs applied as a whole (host restores, loaded presets):
    // an open page compares it with the count it last showed.
    std::uint32_t getProgramLoadCount() const noexcept override { return engine.getProgramLoadCount(); }
    bool checkSplinePoints() override { return engine.checkSplinePoints(); }
    bool isClipping() const noexcept { return engine.isClipping(); }
    bool hasStereoError() const noexcept override { return engine.hasStereoError(); }
    bool hasBadBuffer() const noexcept override { return engine.hasBadBuffer(); }
    double getScopePeriod() const noexcept override { return engine.getScopePeriod(); }
    double getTempoBpm() const noexcept override { return engine.getTimeBase().bpm(); }
    void appendToDisposalQueue (std::unique_ptr<juce::Thread> job) override;
    size_t getDisposalQueueSize() const { return disposalQueue.size(); }

    solvane::Solvane* getEngine() noexcept { return &engine.getFacade(); }
    solvane::SynthEngine& getSynthEngine() noexcept { return engine; }
    solvane::ParameterValue* getParameters() noexcept override { return engine.getParameters(); }
    solvane::ProgramRecord& getCurrentProgramRecord() noexcept override { return engine.getFacade().getCurrentProgram(); }
    EventAggregator* getEventBus() noexcept override { return &engine.getEventBus(); }
    solvane::PropertyProxy& getSettings() noexcept override { return settings; }
    juce::PropertySet& getInstanceProperties() noexcept override { return instanceProperties; }
    solvane::SolvaneSynthesiser& getSynthesiser() noexcept { return engine.getSynthesiser(); }
    solvane::OscilloscopeFeed& getOscilloscopeFeed() noexcept override { return engine.getOscilloscopeFeed(); }
    solvane::Lfo& getVibratoLfo() noexcept { return engine.getVibratoLfo(); }
    solvane::MasterChain& getMasterChain() noexcept { return engine.getMasterChain(); }
    const std::array<solvane::SplinePoint, solvane::kNumSplinePoints>& getSplinePoints() const noexcept { return engine.getSplinePoints(); }
    std::int32_t getRoutingWord() const noexcept { return engine.getRoutingWord(); }
    int getClipIndicator() const noexcept override { return engine.getClipIndicator(); }
    const solvane::OutputLimiter& getLimiter (int channel) const noexcept { return engine.getLimiter (channel); }

    void onEvent (int id, int value) override { engine.onEvent (id, value); }

    // "OH SNAP!": turns the last output into the captured oscillator tables and
    // stores zone 0 with the program. Message thread; the voices take the new
    // tables at their next block.
    void captureWaveform() override { engine.captureWaveform(); }
    const solvane::CapturedTableBank& getCapturedTableBank() const noexcept { return engine.getCapturedTableBank(); }
    solvane::CapturedTableBank& getCapturedTableBank() noexcept { return engine.getCapturedTableBank(); }

    // What only the editor and presets page interfaces add; each forwards to
    // the part that does the work.
    juce::AudioProcessor& getAudioProcessorForEditor() noexcept override { return *this; }
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
    void setParameterNotifyingHost (int index, float value) override { juce::AudioProcessor::setParameterNotifyingHost (index, value); }
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
    void setCurrentProgramName (const char* name) override { getEngine()->setProgramName (name); }
    void releaseAllVoices() override { getSynthesiser().releaseAllVoices(); }

private:
    // LV2 hosts learn property values only from what the plug-in sends them:
    // every value goes out with the next block (not on the audio thread).
    void announceValuesToLv2Host();

    void timerCallback() override;

    solvane::PropertyProxy settings;
    solvane::DisposalQueue disposalQueue;
    solvane::SynthEngine engine;
    juce::PropertySet instanceProperties;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZuviDevi2AudioProcessor)
};
