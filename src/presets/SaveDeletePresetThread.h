#pragma once
#include "protocol/PresetMetaData.h"
#include "presets/PresetsPageThread.h"

// Uploads a preset or deletes one on the server. With the use-current-state
// flag the uploaded bytes are the instance's current sound, otherwise the
// preset's file in the local cache (a replay of an offline save), taken when
// the worker is made.
class SaveDeletePresetThread : public PresetsPageThread
{
public:
    enum Mode
    {
        save = 0,
        remove = 1
    };

    SaveDeletePresetThread (PresetLibraryHost& instance, const PresetMetaData& description, Mode mode,
                            bool useCurrentState);
    ~SaveDeletePresetThread() override;

    void run() override;

    Mode getMode() const noexcept { return mode; }
    const PresetMetaData& getDescription() const noexcept { return description; }
    bool usesCurrentState() const noexcept { return useCurrentState; }
    // What a save sends: the image taken when the worker was made.
    const juce::MemoryBlock& getImage() const noexcept { return bytes; }

private:
    juce::MemoryBlock bytes;
    PresetMetaData description;
    Mode mode;
    bool useCurrentState;
};
