#pragma once
#include <juce_audio_processors/juce_audio_processors.h>

namespace solvane::testing
{
// A host transport the test sets: tempo, position in quarter notes, playing.
struct HostPosition : juce::AudioPlayHead
{
    double bpm = 120.0, ppq = 0.0;
    bool playing = true;

    HostPosition() = default;
    HostPosition (double tempo, double position, bool isPlaying = true) : bpm (tempo), ppq (position), playing (isPlaying) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setPpqPosition (ppq);
        info.setIsPlaying (playing);
        return info;
    }
};
} // namespace solvane::testing
