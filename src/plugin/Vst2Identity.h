#pragma once
// Force-included into the VST2 wrapper only. VST2 hosts read the version as a
// plain decimal (major*100 + minor*10 + patch: 130 for 1.3.0), while VST3, LV2
// and the standalone app keep the ordinary "1.3.0" version code. Both come
// from the project version.
#include "solvane/Version.h"

#undef JucePlugin_VersionCode
#define JucePlugin_VersionCode (SOLVANE_VERSION_MAJOR * 100 + SOLVANE_VERSION_MINOR * 10 + SOLVANE_VERSION_PATCH)
#define JUCE_VST_RETURN_HEX_VERSION_NUMBER_DIRECTLY 1
