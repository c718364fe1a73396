#pragma once
#include "protocol/PresetMetaData.h"
#include "presets/PresetsPageThread.h"

#include <vector>

// One result page of a search: up to 40 descriptions from the server.
class ListPresetThread : public PresetsPageThread
{
public:
    ListPresetThread (PresetLibraryHost& instance, const juce::String& searchText, int listOffset);
    ~ListPresetThread() override;

    // Set after construction, before the thread starts.
    void setCategories (std::int32_t categoryBits) noexcept { categories = categoryBits; }

    void run() override;

    const std::vector<PresetMetaData>& getResult() const noexcept { return result; }

private:
    std::string searchText;
    int listOffset;
    std::int32_t categories = 0;
    std::vector<PresetMetaData> result;
};
