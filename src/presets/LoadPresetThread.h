#pragma once
#include "protocol/PresetMetaData.h"
#include "presets/PresetsPageThread.h"

#include <cstdint>
#include <vector>

// Downloads the preset of one table row. It keeps its own copy of the row's
// description: a worker handed over to the instance at page destruction may
// still build its request after the page and its rows are gone.
class LoadPresetThread : public PresetsPageThread
{
public:
    LoadPresetThread (PresetLibraryHost& instance, const PresetMetaData& description);
    ~LoadPresetThread() override;

    void run() override;

    const std::vector<std::uint8_t>& getBytes() const noexcept { return bytes; }
    int getSize() const noexcept { return size; }

private:
    const PresetMetaData description;
    std::vector<std::uint8_t> bytes;
    int size = 0;
};
