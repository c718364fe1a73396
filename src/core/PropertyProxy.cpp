/*
 * Gives every plug-in instance in the process one shared settings file: the first proxy opens it,
 * later proxies reuse it, and the last one to go closes it. All reads and writes go through the
 * recursive settings lock. A named process lock keeps other processes from writing the file at the
 * same time. The password is sealed before it is stored and unsealed when it is read, with a key
 * file kept beside the settings.
 */
#include "core/PropertyProxy.h"

#include "core/PasswordProtection.h"

namespace solvane
{
namespace
{
juce::InterProcessLock& interProcessLockInstance()
{
    // Every process that opens the file uses this same lock name, so their writes to it are
    // serialised.
    static juce::InterProcessLock l ("propertyFileLock");
    return l;
}

juce::PropertiesFile* sharedFile = nullptr;
// Both are changed only under lock(); the count decides when the shared file is deleted.
int proxyCount = 0;

constexpr int kSaveDelayMs = 3000;

juce::PropertiesFile::Options fileOptions()
{
    juce::PropertiesFile::Options o;
    o.applicationName = "SolvaneKV";
    o.folderName = "SolvaneKV";
    o.filenameSuffix = ".settings";
    o.osxLibrarySubFolder = "Application Support";
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.millisecondsBeforeSaving = kSaveDelayMs;
    o.processLock = &interProcessLockInstance();
    return o;
}
} // namespace

// Recursive so a caller holding it around getFile() can still call the getters below.
std::recursive_mutex& PropertyProxy::lock()
{
    static std::recursive_mutex m;
    return m;
}

juce::File PropertyProxy::settingsFile()
{
    // The user's application-data folder (~/.config here), as on other systems.
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("SolvaneKV")
        .getChildFile ("SolvaneKV.settings");
}

PropertyProxy::PropertyProxy()
{
    std::lock_guard<std::recursive_mutex> g (lock());
    if (sharedFile == nullptr)
    {
        auto options = fileOptions();
        // The file is opened at the explicit path from settingsFile(), not at a location derived
        // from the option names.
        sharedFile = new juce::PropertiesFile (settingsFile(), options);
    }
    ++proxyCount;
    file = sharedFile;
}

PropertyProxy::~PropertyProxy()
{
    std::lock_guard<std::recursive_mutex> g (lock());
    if (--proxyCount == 0)
    {
        delete sharedFile; // saves pending changes
        sharedFile = nullptr;
    }
}

juce::String PropertyProxy::getValue (const juce::String& key, const juce::String& defaultValue) const
{
    std::lock_guard<std::recursive_mutex> g (lock());
    // With no file open, this returns an empty string, not defaultValue.
    return file != nullptr ? file->getValue (key, defaultValue) : juce::String();
}

int PropertyProxy::getIntValue (const juce::String& key, int defaultValue) const
{
    std::lock_guard<std::recursive_mutex> g (lock());
    return file != nullptr ? file->getIntValue (key, defaultValue) : 0;
}

bool PropertyProxy::getBoolValue (const juce::String& key, bool defaultValue) const
{
    // The flag is stored as an integer, so any nonzero value, such as 2, reads as true.
    return getIntValue (key, defaultValue ? 1 : 0) != 0;
}

int PropertyProxy::getIntValueZeroMeansDefault (const juce::String& key, int defaultValue) const
{
    const int v = getIntValue (key, 0);
    // A missing key also reads as 0 and so gives defaultValue.
    return v == 0 ? defaultValue : v;
}

void PropertyProxy::setValueAndSave (const juce::String& key, const juce::var& value)
{
    std::lock_guard<std::recursive_mutex> g (lock());
    if (file == nullptr)
        return;
    file->setValue (key, value);
    // Writes the change now instead of after the 3-second save delay.
    file->saveIfNeeded();
}

bool PropertyProxy::save()
{
    std::lock_guard<std::recursive_mutex> g (lock());
    return file != nullptr && file->save();
}

bool PropertyProxy::saveIfNeeded()
{
    std::lock_guard<std::recursive_mutex> g (lock());
    return file != nullptr && file->saveIfNeeded();
}

bool PropertyProxy::reload()
{
    std::lock_guard<std::recursive_mutex> g (lock());
    return file != nullptr && file->reload();
}

static PasswordProtection passwordProtection()
{
    return PasswordProtection (PropertyProxy::settingsFolder().getChildFile ("SolvaneKV.key"));
}

juce::String PropertyProxy::getPassword() const
{
    // A plain value written by an older build passes through unchanged.
    return passwordProtection().unprotect (getValue (settings::kPassword));
}

void PropertyProxy::setPasswordAndSave (const juce::String& plain)
{
    setValueAndSave (settings::kPassword, passwordProtection().protect (plain));
}
} // namespace solvane
