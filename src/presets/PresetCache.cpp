#include "presets/PresetCache.h"

#include "protocol/PresetFileFormat.h"
#include "core/PropertyProxy.h"
#include "host/PresetLibraryHost.h"
#include "presets/PresetFile.h"

#include <algorithm>
#include <cstdlib>

namespace
{
// Positions of the fields in "YYYY-MM-DD HH:MM:SS"; the seconds are never read.
struct TimeField
{
    int start, length;
};
constexpr TimeField kYear { 0, 4 }, kMonth { 5, 2 }, kDay { 8, 2 }, kHour { 11, 2 }, kMinute { 14, 2 };
constexpr int kShortestTimeText = 16; // up to and including the minutes

int decimalField (const juce::String& text, TimeField f)
{
    int value = 0;
    for (int i = f.start; i < f.start + f.length; ++i)
    {
        const auto c = text[i];
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (int) (c - '0');
    }
    return value;
}

juce::File markerOf (const juce::File& presetFile, const char* suffix)
{
    return presetFile.getSiblingFile (presetFile.getFileName() + suffix);
}

// The description at the head of a cached file; nothing when the file is
// shorter than a description or cannot be read.
std::optional<PresetMetaData> readDescription (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return std::nullopt;
    std::vector<std::uint8_t> head (kPresetMetaDataSize);
    if (in.read (head.data(), (int) head.size()) != (int) head.size())
        return std::nullopt;
    return solvane::presetfile::split (head.data(), head.size()).description;
}
} // namespace

PresetCache::PresetCache (PresetLibraryHost& i) : instance (i) {}

bool PresetCache::isEnabled() const
{
    return instance.getSettings().getBoolValue (solvane::settings::kEnableLocalCache, false);
}

juce::File PresetCache::folder() const
{
    if (! isEnabled())
        return {};
    const auto dir = solvane::PropertyProxy::settingsFolder().getChildFile (kFolderName);
    if (! dir.isDirectory() && ! dir.createDirectory().wasOk())
        return {};
    if (! dir.isDirectory())
        return {};
    // One look at the marker once the bank has been offered.
    if (! dir.getChildFile (kFactoryBankMarker).exists())
        offerFactoryBank (installedFactoryBank(), dir);
    return dir;
}

juce::File PresetCache::installedFactoryBank()
{
    const char* named = std::getenv (kFactoryBankVariable);
    const juce::String path = named != nullptr ? juce::String (named) : juce::String (SOLVANE_FACTORY_BANK_DIR);
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

int PresetCache::offerFactoryBank (const juce::File& bank, const juce::File& cacheFolder)
{
    const auto marker = cacheFolder.getChildFile (kFactoryBankMarker);
    if (bank == juce::File() || ! bank.isDirectory() || ! cacheFolder.isDirectory() || marker.exists())
        return 0;
    const auto presets = bank.findChildFiles (juce::File::findFiles, false, kListingPattern);
    if (presets.isEmpty())
        return 0; // nothing offered yet: a bank installed later still arrives

    // A cache with any of the bank in it (a file, or the markers of one the
    // user deleted offline) got the bank some other way: it stays as it is.
    const bool holdsSome = std::any_of (presets.begin(), presets.end(), [&] (const juce::File& preset) {
        const auto cached = cacheFolder.getChildFile (preset.getFileName());
        return cached.exists() || markerOf (cached, kNeedSyncSuffix).exists() || markerOf (cached, kMarkedDeleteSuffix).exists();
    });
    int copied = 0;
    if (! holdsSome)
        for (const auto& preset : presets)
        {
            const auto target = cacheFolder.getChildFile (preset.getFileName());
            juce::MemoryBlock bytes;
            // Written anew rather than copied, so the file's time is now and
            // the cache takes it as current (replaceWithData also never leaves
            // half a file behind).
            if (! target.exists() && preset.loadFileAsData (bytes) && target.replaceWithData (bytes.getData(), bytes.getSize()))
                ++copied;
        }
    marker.replaceWithText (bank.getFullPathName() + "\n");
    return copied;
}

juce::String PresetCache::cacheFileName (const PresetMetaData& description)
{
    const auto full = juce::File::createLegalPathName (juce::String (presetFileName (description)));
    // presetFileName writes ASCII only: characters are bytes here.
    if (full.length() <= kMaxCacheFileNameBytes)
        return full;
    const juce::String extension = ".SolvaneKVPreset";
    // FNV-1a over the whole name: the same short form on every run and machine.
    std::uint64_t hash = 14695981039346656037ull;
    for (const auto* c = full.toRawUTF8(); *c != 0; ++c)
        hash = (hash ^ (std::uint8_t) *c) * 1099511628211ull;
    const auto digest = juce::String::toHexString ((juce::int64) hash).paddedLeft ('0', 16);
    const int kept = kMaxCacheFileNameBytes - extension.length() - 1 - digest.length();
    return full.substring (0, kept) + "~" + digest + extension;
}

juce::File PresetCache::presetFileIn (const juce::File& cacheFolder, const PresetMetaData& description)
{
    // presetFileName keeps only letters, digits and -_&#!@, so the name never
    // leaves the folder; checked all the same, since outside text becomes a path here.
    const auto file = cacheFolder.getChildFile (cacheFileName (description));
    return file.getParentDirectory() == cacheFolder ? file : juce::File();
}

juce::File PresetCache::cachedFile (const PresetMetaData& description) const
{
    const auto dir = folder();
    return dir == juce::File() ? juce::File() : presetFileIn (dir, description);
}

juce::String PresetCache::formatTime (juce::Time t)
{
    // UTC, as the preset server writes it: a zone of its own on either side
    // would shift the comparison by the difference between the zones. Written
    // out by hand because the framework formats local time only (the civil
    // calendar from a day count, H. Hinnant's days_from_civil inverse).
    const juce::int64 ms = t.toMilliseconds();
    const juce::int64 seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    const juce::int64 days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    const int secondOfDay = (int) (seconds - days * 86400);
    const juce::int64 z = days + 719468;
    const juce::int64 era = (z >= 0 ? z : z - 146096) / 146097;
    const juce::int64 dayOfEra = z - era * 146097;
    const juce::int64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const juce::int64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const juce::int64 mp = (5 * dayOfYear + 2) / 153;
    const int day = (int) (dayOfYear - (153 * mp + 2) / 5 + 1);
    const int month = (int) (mp < 10 ? mp + 3 : mp - 9);
    const juce::int64 year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char text[64];
    std::snprintf (text, sizeof text, "%04lld-%02d-%02d %02d:%02d:%02d", (long long) year, month, day, secondOfDay / 3600,
                   secondOfDay / 60 % 60, secondOfDay % 60);
    return juce::String (text).substring (0, (int) kMaxTimeTextLength);
}

std::optional<juce::Time> PresetCache::parseLastModified (const PresetMetaData& description)
{
    const juce::String text (fieldText (description.lastModified));
    if (text.length() < kShortestTimeText)
        return std::nullopt;
    const int year = decimalField (text, kYear), month = decimalField (text, kMonth), day = decimalField (text, kDay),
              hour = decimalField (text, kHour), minute = decimalField (text, kMinute);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || year <= kLatestMeaninglessYear)
        return std::nullopt;
    return juce::Time (year, month - 1, day, hour, minute, 0, 0, false); // UTC, as formatTime writes it
}

std::vector<PresetMetaData> PresetCache::list (Listing which) const
{
    std::vector<PresetMetaData> result;
    const auto dir = folder();
    if (dir == juce::File())
        return result;

    for (const auto& file : dir.findChildFiles (juce::File::findFiles, false, kListingPattern))
    {
        const bool needsSync = markerOf (file, kNeedSyncSuffix).existsAsFile();
        const bool markedDelete = markerOf (file, kMarkedDeleteSuffix).existsAsFile();
        if ((which == Listing::needingSync && ! needsSync) || (which == Listing::local && markedDelete))
            continue;
        auto description = readDescription (file);
        if (! description.has_value())
            continue;
        if (description->lastModified[0] == 0)
            setFieldText (description->lastModified, formatTime (file.getLastModificationTime()).toStdString(),
                          kMaxTimeTextLength);
        result.push_back (*description);
    }
    return result;
}

std::vector<PresetMetaData> PresetCache::listPresetsNeedingSync() const
{
    return list (Listing::needingSync);
}

std::vector<PresetMetaData> PresetCache::listLocalPresets() const
{
    return list (Listing::local);
}

bool PresetCache::isMarkedForDeletion (const PresetMetaData& description) const
{
    const auto file = cachedFile (description);
    if (file == juce::File() || ! markerOf (file, kNeedSyncSuffix).existsAsFile()
        || ! markerOf (file, kMarkedDeleteSuffix).existsAsFile())
        return false;
    const auto stored = readDescription (file);
    return stored.has_value() && fieldText (stored->name) == fieldText (description.name)
           && fieldText (stored->author) == fieldText (description.author);
}

void PresetCache::clearSyncMarkers (const PresetMetaData& description) const
{
    const auto file = cachedFile (description);
    if (file == juce::File())
        return;
    markerOf (file, kNeedSyncSuffix).deleteFile();
    markerOf (file, kMarkedDeleteSuffix).deleteFile();
}

bool PresetCache::readCachedPreset (const PresetMetaData& description, juce::MemoryBlock& image) const
{
    const auto file = cachedFile (description);
    if (file == juce::File() || ! file.existsAsFile())
        return false;
    // A file waiting for its deletion holds whatever sound was current when
    // the user deleted it, not the preset: never serve it.
    if (markerOf (file, kMarkedDeleteSuffix).existsAsFile())
        return false;

    const auto fileTime = file.getLastModificationTime();
    const auto describedTime = parseLastModified (description).value_or (fileTime);
    if (describedTime > fileTime)
        return false;

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes) || bytes.getSize() < kPresetMetaDataSize)
        return false;
    image.replaceAll (static_cast<const char*> (bytes.getData()) + kPresetMetaDataSize, bytes.getSize() - kPresetMetaDataSize);
    return true;
}

bool PresetCache::loadCachedPreset (const PresetMetaData& description) const
{
    // Presets of two accounts can share a file name; the file holds the other
    // one's preset, not the one asked for.
    const auto file = cachedFile (description);
    if (file == juce::File() || ! holdsPreset (file, description))
        return false;
    juce::MemoryBlock image;
    if (! readCachedPreset (description, image))
        return false;
    return instance.loadFromBytes (image.getData(), (int) image.getSize(), true) != 0;
}

bool PresetCache::writePresetFile (const juce::File& file, PresetMetaData& description) const
{
    setFieldText (description.lastModified, formatTime (juce::Time::getCurrentTime()).toStdString(), kMaxTimeTextLength);
    return solvane::PresetFile::write (file, description, instance);
}

bool PresetCache::holdsPreset (const juce::File& file, const PresetMetaData& description)
{
    const auto stored = readDescription (file);
    return stored.has_value() && fieldText (stored->name) == fieldText (description.name)
           && fieldText (stored->author) == fieldText (description.author);
}

bool PresetCache::holdsPendingChangeOfAnother (const juce::File& file, const PresetMetaData& description)
{
    return markerOf (file, kNeedSyncSuffix).existsAsFile() && file.existsAsFile() && ! holdsPreset (file, description);
}

bool PresetCache::saveDownloadedPreset (PresetMetaData& description) const
{
    const auto file = cachedFile (description);
    // A change the server has not had yet is newer than anything downloaded.
    if (file == juce::File() || markerOf (file, kNeedSyncSuffix).exists())
        return false;
    writePresetFile (file, description);
    return true;
}

PresetCache::Write PresetCache::saveLocalPreset (PresetMetaData& description, bool markForSync) const
{
    const auto file = cachedFile (description);
    if (file == juce::File())
        return { Write::Result::unusable };
    if (holdsPendingChangeOfAnother (file, description))
        return { Write::Result::pendingOfAnother };
    // A marker without its file would announce a change that is not there.
    if (! writePresetFile (file, description))
        return { Write::Result::failed };
    // Saving again after an offline deletion means the user wants the preset:
    // a replayed deletion must not remove it from the server afterwards.
    markerOf (file, kMarkedDeleteSuffix).deleteFile();
    if (markForSync && ! markerOf (file, kNeedSyncSuffix).create())
        return { Write::Result::failed };
    return {};
}

PresetCache::Write PresetCache::deleteLocalPreset (PresetMetaData& description, bool markOnly) const
{
    const auto file = cachedFile (description);
    if (file == juce::File())
        return { Write::Result::unusable };
    if (holdsPendingChangeOfAnother (file, description))
        return { Write::Result::pendingOfAnother };
    if (markOnly)
    {
        if (! writePresetFile (file, description) || ! markerOf (file, kNeedSyncSuffix).create()
            || ! markerOf (file, kMarkedDeleteSuffix).create())
            return { Write::Result::failed };
        return {};
    }
    writePresetFile (file, description);
    file.deleteFile();
    // Markers left behind would come back to life with the next file of this name.
    markerOf (file, kNeedSyncSuffix).deleteFile();
    markerOf (file, kMarkedDeleteSuffix).deleteFile();
    return {};
}
