#pragma once
#include "protocol/ProgramImage.h"
#include "protocol/PresetMetaData.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace solvane::presetfile
{
// A ".SolvaneKVPreset" file: the 1776-byte description followed by the program image.
constexpr const char* kExtension = ".SolvaneKVPreset";
constexpr std::size_t kFileSize = kPresetMetaDataSize + image::kSize; // 25534

struct Parts
{
    PresetMetaData description;
    const std::uint8_t* image = nullptr; // everything after the description
    std::size_t imageSize = 0;
};

// Readers take the first 1776 bytes as the description and the rest as the
// image, whatever its length; a file shorter than a description yields an
// empty description and an empty image. Text fields are terminated on the way
// in so no reader runs past them.
Parts split (const void* data, std::size_t size) noexcept;

std::vector<std::uint8_t> join (const PresetMetaData& description, const void* image, std::size_t imageSize);
} // namespace solvane::presetfile
