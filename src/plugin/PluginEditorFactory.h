#pragma once
#include <juce_audio_processors/juce_audio_processors.h>

class ZuviDevi2AudioProcessor;

// The processor asks here for its editor, so the core does not depend on the UI.
juce::AudioProcessorEditor* createSolvaneEditor (ZuviDevi2AudioProcessor& processor);
