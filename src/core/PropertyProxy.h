#pragma once
#include <juce_data_structures/juce_data_structures.h>

#include <mutex>

namespace solvane
{
// Settings keys, used exactly as written in the file.
namespace settings
{
constexpr const char* kColourSet = "color_set";
constexpr const char* kKnobSliderStyle = "knobSliderStyle";
constexpr const char* kKnobVelocitySensitive = "knobVelocitySensitive";
constexpr const char* kDrawShadows = "draw_shadows";
constexpr const char* kThinLineKnobs = "thin_line_knobs";
constexpr const char* kEnableLocalCache = "enableLocalCache";
constexpr const char* kOScopeBlur = "OScopeBlur";
constexpr const char* kEditorZoom = "editor_zoom"; // percent of the 829 x 740 layout
constexpr const char* kEmail = "email";
constexpr const char* kPassword = "password";

// Keys a presets page keeps per plug-in instance, in memory only.
constexpr const char* kPresetsPageSearchText = "presetsPageSearchText";
constexpr const char* kPresetsPageSearchCategoryInt = "presetsPageSearchCategoryInt";
constexpr const char* kPresetsPageSavePresetPublic = "presetsPageSavePresetPublic";
} // namespace settings

// The per-user settings file, one object shared by every plug-in instance of
// the process. Every access holds the settings lock.
class PropertyProxy
{
public:
    PropertyProxy();
    ~PropertyProxy();

    PropertyProxy (const PropertyProxy&) = delete;
    PropertyProxy& operator= (const PropertyProxy&) = delete;

    juce::String getValue (const juce::String& key, const juce::String& defaultValue = {}) const;
    int getIntValue (const juce::String& key, int defaultValue = 0) const;
    bool getBoolValue (const juce::String& key, bool defaultValue = false) const;
    // A stored 0 also means "use the default" (the knob style).
    int getIntValueZeroMeansDefault (const juce::String& key, int defaultValue) const;
    void setValueAndSave (const juce::String& key, const juce::var& value);
    bool save();
    bool saveIfNeeded();
    bool reload();

    // The service password, sealed in the file and unsealed here.
    juce::String getPassword() const;
    void setPasswordAndSave (const juce::String& plain);

    // For callers that set or read several values at once: hold the lock while
    // using the file object (it may be null when the file could not be opened).
    static std::recursive_mutex& lock();
    juce::PropertiesFile* getFile() const noexcept { return file; }

    static juce::File settingsFile();
    static juce::File settingsFolder() { return settingsFile().getParentDirectory(); }

private:
    juce::PropertiesFile* file = nullptr;
};
} // namespace solvane
