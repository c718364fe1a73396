#pragma once
#include <juce_audio_basics/juce_audio_basics.h>

namespace solvane
{
// The synthesiser's single sound: every note on every channel.
class SolvaneKVSound : public juce::SynthesiserSound
{
public:
    bool appliesToNote (int) override { return true; }
    bool appliesToChannel (int) override { return true; }
};
} // namespace solvane
