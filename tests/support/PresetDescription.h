#pragma once
#include "protocol/PresetMetaData.h"

#include <cstdint>
#include <string>

// The description the presets page builds when it saves a preset: name,
// author and comments cut to their fields, the program version of today's
// images.
PresetMetaData describeUpload (const std::string& name, const std::string& author, const std::string& comments = {},
                               std::int32_t categories = 0, bool isPublic = true);
