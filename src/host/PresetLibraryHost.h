#pragma once
#include <juce_core/juce_core.h>

#include <memory>

namespace solvane
{
class PropertyProxy;
struct ProgramRecord;
} // namespace solvane

// What the presets page, its workers and the local preset cache ask of the
// plug-in instance: the account and page settings, the current program and
// its image, loading an image and the queue that deletes workers a closed
// page left running. The local preset cache is a PresetCache made on this
// interface (presets/PresetCache.h), not a part of the instance.
class PresetLibraryHost
{
public:
    virtual ~PresetLibraryHost() = default;

    // The per-user settings (account, cache switch) and the instance's own
    // page settings (search text and category, the public flag).
    virtual solvane::PropertyProxy& getSettings() noexcept = 0;
    virtual juce::PropertySet& getInstanceProperties() noexcept = 0;

    // The program as it sounds now; name, comments and categories are edited
    // through the page.
    virtual solvane::ProgramRecord& getCurrentProgramRecord() noexcept = 0;
    virtual void setCurrentProgramName (const char* name) = 0;
    // The image of the current sound, as a host would store it.
    virtual void getStateInformation (juce::MemoryBlock& destData) = 0;
    // Bytes taken, or 0 when the image was rejected; throws UserPresentException
    // for an image of the wrong size.
    virtual int loadFromBytes (const void* data, int size, bool isPreset) = 0;
    // Brings the spline point records in step with the parameters before the
    // sound is read or after a load.
    virtual bool checkSplinePoints() = 0;
    // After a load: notes of the old sound stop.
    virtual void releaseAllVoices() = 0;

    // Takes a worker whose thread may still run; the instance deletes it once
    // the thread has ended, and stops it when the instance goes away.
    virtual void appendToDisposalQueue (std::unique_ptr<juce::Thread> job) = 0;
};
