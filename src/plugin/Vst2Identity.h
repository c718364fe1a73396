#pragma once
// Force-included into the VST2 wrapper only. VST2 hosts read the version as a
// plain decimal (major*100 + minor*10 + patch = 130), while VST3, LV2 and the
// standalone app keep the ordinary "1.3.0" version code.
#undef JucePlugin_VersionCode
#define JucePlugin_VersionCode 130
#define JUCE_VST_RETURN_HEX_VERSION_NUMBER_DIRECTLY 1
