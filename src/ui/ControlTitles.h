#pragma once
#include <juce_core/juce_core.h>

// The names a screen reader announces for the page's controls: whole words,
// one name per parameter, unlike the host's names, which are cut to eight
// characters and repeat ("nrOf osc" for both oscillators' voice counts).
namespace ControlTitles
{
// Empty for a parameter the page shows no control for.
juce::String forParameter (int parameter);
} // namespace ControlTitles
