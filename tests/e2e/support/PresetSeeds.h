#pragma once
#include "protocol/PresetMetaData.h"
#include "support/PresetDescription.h"

#include <cstdint>
#include <string>
#include <vector>

class ZuviDevi2AudioProcessor;

namespace e2e
{
// The state image of a fresh processor whose sound controls were moved to
// seeded values. Loading it into another processor gives back the same
// image, byte for byte: the kind of preset the page saves.
std::vector<std::uint8_t> makeSoundImage (unsigned seed, const std::string& programName = {});

// Moves the processor's sound controls to seeded values.
void changeSound (ZuviDevi2AudioProcessor& processor, unsigned seed);

std::vector<std::uint8_t> stateOf (ZuviDevi2AudioProcessor& processor);

// The description the presets page builds when it saves.
using ::describeUpload;

// Uploads through the plug-in's own client; the process-wide client state
// must point at the server and hold its key. Throws on failure.
void upload (const std::string& email, const std::string& password, const PresetMetaData& description,
             const std::vector<std::uint8_t>& image);

// Every description the server lists for a search (all result pages), as
// the given account sees them.
std::vector<PresetMetaData> listAll (const std::string& searchText, const std::string& email = {},
                                     const std::string& password = {});
// The bytes the server returns for a preset, or nothing.
std::vector<std::uint8_t> download (const PresetMetaData& description, const std::string& email = {},
                                    const std::string& password = {});
} // namespace e2e
