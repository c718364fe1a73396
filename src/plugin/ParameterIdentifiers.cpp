#include "plugin/ParameterIdentifiers.h"

#include "core/ParameterIds.h"

#include <cstdint>

juce::String parameterIdentifier (int index, juce::AudioProcessor::WrapperType wrapper)
{
    // A VST3 host knows each parameter by a hash of the bare index text and
    // keeps that number in its projects and automation lanes: it stays. Only
    // where the hash falls on the numbers the wrapper gives its own bypass and
    // MIDI controller parameters (from the parameter count on; "80" to "99")
    // was the parameter never reachable; those take a text whose hash is free.
    if (wrapper == juce::AudioProcessor::wrapperType_VST3)
    {
        const juce::String bare (index);
        const auto number = (std::uint32_t) bare.hashCode() & 0x7fffffffu;
        constexpr std::uint32_t firstWrapperNumber = solvane::kNumParameters;
        constexpr std::uint32_t wrapperNumbers = 1 + 16 * 130; // bypass, then 16 channels of controllers
        if (number >= firstWrapperNumber && number < firstWrapperNumber + wrapperNumbers)
            return "p" + bare;
        return bare;
    }

    // LV2 makes the identifier a URI fragment, which must not start with a
    // digit; the framework puts "_" in place of a leading digit, so "12" and
    // "22" would be one parameter. Four digits, because LV2 hosts list a
    // plug-in's parameters in the order of their URIs.
    return "p" + juce::String (index).paddedLeft ('0', 4);
}
