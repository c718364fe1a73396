#pragma once
#include "core/Relaxed.h"

#include <cstdint>

namespace juce
{
class AudioProcessor;
}
class EventAggregator;
namespace solvane
{
class PropertyProxy;
struct OscilloscopeFeed;
} // namespace solvane

// What the editor window and its synth page ask of the plug-in instance: the
// parameters and the bus they are bound to, the scope feed, the status the
// page shows, the waveform capture and the settings. The editor sees the
// instance through this alone, so the pages build and test without the
// processor's header and everything it pulls in.
class EditorHost
{
public:
    virtual ~EditorHost() = default;

    // The framework's editor base is built on the processor itself.
    virtual juce::AudioProcessor& getAudioProcessorForEditor() noexcept = 0;

    virtual EventAggregator* getEventBus() noexcept = 0;
    virtual solvane::ParameterValue* getParameters() noexcept = 0;
    virtual solvane::OscilloscopeFeed& getOscilloscopeFeed() noexcept = 0;
    virtual solvane::PropertyProxy& getSettings() noexcept = 0;

    // The parameters the host knows of; a change below this count is told to
    // the host, one above it only to the instance.
    virtual int getNumParameters() = 0;
    virtual void setParameter (int index, float value) = 0;
    virtual void setParameterNotifyingHost (int index, float value) = 0;

    // Counts the programs applied as a whole: a page compares it with the
    // count it last showed.
    virtual std::uint32_t getProgramLoadCount() const noexcept = 0;
    // "OH SNAP!": the last output becomes the captured oscillator tables.
    virtual void captureWaveform() = 0;

    virtual bool hasStereoError() const noexcept = 0;
    virtual bool hasBadBuffer() const noexcept = 0;
    virtual int getClipIndicator() const noexcept = 0;
    virtual double getScopePeriod() const noexcept = 0;
    // The tempo this instance's host last reported (120 until it reports
    // one): the page shows synced rates at it. Any thread.
    virtual double getTempoBpm() const noexcept = 0;
};
