#include "plugin/ParameterIdentifiers.h"

juce::String parameterIdentifier (int index, juce::AudioProcessor::WrapperType wrapper)
{
    // A VST3 host knows each parameter by a hash of the bare index text and
    // keeps that number in its projects and automation lanes: it stays.
    if (wrapper == juce::AudioProcessor::wrapperType_VST3)
        return juce::String (index);

    // LV2 makes the identifier a URI fragment, which must not start with a
    // digit; the framework puts "_" in place of a leading digit, so "12" and
    // "22" would be one parameter. Four digits, because LV2 hosts list a
    // plug-in's parameters in the order of their URIs.
    return "p" + juce::String (index).paddedLeft ('0', 4);
}
