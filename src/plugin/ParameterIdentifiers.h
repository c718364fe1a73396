#pragma once
#include <juce_audio_processors/juce_audio_processors.h>

// The identifier a host stores for a parameter in its projects and automation.
// VST2 hosts address parameters by index and never see it.
juce::String parameterIdentifier (int index, juce::AudioProcessor::WrapperType wrapper);
