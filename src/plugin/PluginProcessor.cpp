/*
 * Connects the framework's processor to the engine. Audio, parameter values and state pass
 * straight to the engine, a stereo-only output is declared and enforced, and the host's play head
 * is turned into a HostTime for each block. Under the LV2 wrapper every parameter value is
 * announced again after prepare, after a state restore and after a load that takes bytes. Workers
 * handed over by pages wait in a disposal queue that a 2-second timer drains. The timer runs only
 * while the queue holds jobs, and the destructor stops all of them before the settings are saved.
 */
#include "plugin/PluginProcessor.h"

#include "core/ParameterTable.h"
#include "plugin/PluginEditorFactory.h"

using namespace solvane;

namespace
{
constexpr int kDisposalIntervalMs = 2000;

// Where the host's transport stands, in the engine's terms.
HostTime hostTimeFrom (juce::AudioPlayHead* head, double sampleRate)
{
    // Without a play head, or when it reports no position, the default-built HostTime goes back
    // unchanged.
    HostTime time;
    if (head == nullptr)
        return time;
    const auto position = head->getPosition();
    if (! position.hasValue())
        return time;
    time.known = true;
    if (const auto bpm = position->getBpm())
    {
        time.hasBpm = true;
        time.bpm = *bpm;
    }
    time.hasPpq = position->getPpqPosition().hasValue();
    // ppq falls back to 0 when the host gives none; hasPpq tells the engine not to rely on it.
    time.ppq = position->getPpqPosition().orFallback (0.0);
    if (const auto seconds = position->getTimeInSeconds())
    {
        time.hasSeconds = true;
        time.seconds = *seconds;
    }
    else if (const auto samples = position->getTimeInSamples(); samples.hasValue() && sampleRate > 0.0)
    {
        // When the host gives no time in seconds, it is derived from the sample position: 88200
        // samples at 44100 Hz give 2.0 seconds; with a rate of 0 or below, hasSeconds stays false.
        time.hasSeconds = true;
        time.seconds = (double) *samples / sampleRate;
    }
    time.playing = position->getIsPlaying();
    return time;
}
} // namespace

ZuviDevi2AudioProcessor::ZuviDevi2AudioProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      EventListener ("PluginProcessor")
{
}

ZuviDevi2AudioProcessor::~ZuviDevi2AudioProcessor()
{
    stopTimer();
    // Jobs of pages that went away end before anything of this instance does:
    // the module may be unloaded right after, and no thread may still run in it.
    disposalQueue.stopAll();
    // Saving holds the shared settings lock; it is recursive, so the same thread may take it again
    // inside the save.
    std::lock_guard<std::recursive_mutex> g (PropertyProxy::lock());
    settings.saveIfNeeded();
}

bool ZuviDevi2AudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.inputBuses.isEmpty() && layouts.outputBuses.size() == 1
           && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

void ZuviDevi2AudioProcessor::prepareToPlay (double sampleRate, int hostBlockSize)
{
    engine.prepare (sampleRate, hostBlockSize);
    // The LV2 wrapper prepares while it instantiates, which is when a host
    // asks for the properties' values (and would otherwise show zeros).
    announceValuesToLv2Host();
}

void ZuviDevi2AudioProcessor::announceValuesToLv2Host()
{
    if (wrapperType != wrapperType_LV2)
        return;
    for (int i = 0; i < kNumParameters; ++i)
        sendParamChangeMessageToListeners (i, engine.getParameter (i));
}

void ZuviDevi2AudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Any layout other than two output channels makes the engine reject the block instead of
    // rendering into it.
    if (getTotalNumOutputChannels() != 2)
    {
        engine.rejectBlock();
        return;
    }
    const auto time = hostTimeFrom (getPlayHead(), getSampleRate());
    engine.process (buffer, midi, &time);
}

juce::AudioProcessorEditor* ZuviDevi2AudioProcessor::createEditor()
{
    return createSolvaneEditor (*this);
}

const juce::String ZuviDevi2AudioProcessor::getParameterName (int index)
{
    // Zero-filled so the text always ends, and reads as empty if the facade writes nothing.
    char text[128] = {};
    engine.getFacade().getParameterName (index, text);
    return juce::String (text);
}

float ZuviDevi2AudioProcessor::getParameterDefaultValue (int index)
{
    // Indices outside the parameter table report 0 instead of reading past it.
    return index >= 0 && index < kNumParameters ? ParameterTable::defaultValue (index) : 0.0f;
}

const juce::String ZuviDevi2AudioProcessor::getParameterText (int index)
{
    char text[128] = {};
    engine.getFacade().getParameterDisplay (index, text);
    return juce::String (text);
}

void ZuviDevi2AudioProcessor::setParameter (int index, float value)
{
    engine.setParameter (index, value);
}

void ZuviDevi2AudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    engine.getState (destData);
}

void ZuviDevi2AudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    engine.setState (data, sizeInBytes);
    announceValuesToLv2Host();
}

int ZuviDevi2AudioProcessor::loadFromBytes (const void* data, int size, bool isPreset)
{
    const int taken = engine.loadFromBytes (data, size, isPreset);
    // Only an image that was taken (more than 0 bytes) is announced to an LV2 host; a rejected one
    // is not.
    if (taken > 0)
        announceValuesToLv2Host();
    return taken;
}

void ZuviDevi2AudioProcessor::appendToDisposalQueue (std::unique_ptr<juce::Thread> job)
{
    disposalQueue.append (std::move (job));
    // Starts the timer only when it is idle, so repeated appends do not keep pushing the 2-second
    // wait back.
    if (disposalQueue.size() > 0 && ! isTimerRunning())
        startTimer (kDisposalIntervalMs);
}

void ZuviDevi2AudioProcessor::timerCallback()
{
    disposalQueue.drain();
    // When a drain leaves the queue empty, the timer stops; the next append starts it again.
    if (disposalQueue.size() == 0)
        stopTimer();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ZuviDevi2AudioProcessor();
}
