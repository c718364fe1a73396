#pragma once
#include "core/DerivedSettings.h"
#include "core/Relaxed.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace solvane
{
// The framework synthesiser with the plug-in's note handling on top.
class SolvaneSynthesiser : public juce::Synthesiser
{
public:
    static constexpr int kDefaultSamplesPerBeat = 22050;
    static constexpr double kInitialScopePeriod = 123.0;

    void setParameters (ParameterValue* p, DerivedSettings* d) noexcept
    {
        parameters = p;
        derived = d;
    }

    void renderBlock (juce::AudioBuffer<float>& output, const juce::MidiBuffer& midi, int startSample, int numSamples)
    {
        renderNextBlock (output, midi, startSample, numSamples);
    }

    // True when the unison choice asks for more than one layer.
    bool isStereo() const noexcept;
    void releaseAllVoices();
    void setSamplesPerBeat (int samples) noexcept { samplesPerBeat = samples; }
    int getSamplesPerBeat() const noexcept { return samplesPerBeat; }

    const juce::CriticalSection& getLock() const noexcept { return lock; }

    Relaxed<double> scopePeriod { kInitialScopePeriod };

protected:
    ParameterValue* parameters = nullptr;
    DerivedSettings* derived = nullptr;
    Relaxed<int> samplesPerBeat { kDefaultSamplesPerBeat };
};
} // namespace solvane
