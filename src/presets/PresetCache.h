#pragma once
#include "protocol/PresetMetaData.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

class PresetLibraryHost;

// The local preset folder: a copy of every preset the user saves, deletes or
// downloads, and marker files for changes the preset server has not heard of
// yet. Everything here does nothing (and finds nothing) while the setting
// "enableLocalCache" is off or the folder cannot be made.
//
// Cheap to construct: it holds only the instance whose settings and sound it
// uses, so whoever needs the folder makes one per call on the instance's
// PresetLibraryHost. Message thread, except readCachedPreset, which a sync
// upload may call on its worker thread.
class PresetCache
{
public:
    static constexpr const char* kFolderName = "presetcache";
    static constexpr const char* kListingPattern = "*.SolvaneKVPreset;*.solvanekvpreset";
    static constexpr const char* kNeedSyncSuffix = ".needsync";
    static constexpr const char* kMarkedDeleteSuffix = ".markeddelete";
    static constexpr const char* kTimeFormat = "%Y-%m-%d %H:%M:%S";
    static constexpr std::size_t kMaxTimeTextLength = 31;
    // A stored year at or before this one means "no time".
    static constexpr int kLatestMeaninglessYear = 1970;
    // Left in the folder once the factory bank has been offered to it.
    static constexpr const char* kFactoryBankMarker = ".factorybank";
    static constexpr const char* kFactoryBankVariable = "SOLVANEKV_FACTORY_BANK";

    explicit PresetCache (PresetLibraryHost& instance);

    bool isEnabled() const;
    // The folder, created when missing; a null File when the cache is unusable.
    juce::File folder() const;

    std::vector<PresetMetaData> listPresetsNeedingSync() const;
    std::vector<PresetMetaData> listLocalPresets() const;
    bool isMarkedForDeletion (const PresetMetaData& description) const;
    void clearSyncMarkers (const PresetMetaData& description) const;
    // The program image of the cached file, when the file is not older than
    // the description (to the minute).
    bool readCachedPreset (const PresetMetaData& description, juce::MemoryBlock& image) const;
    // readCachedPreset, then the instance's loadFromBytes; a miss when the
    // file holds another account's preset of the same file name. A
    // UserPresentException of the instance ("wrong preset size") passes through.
    bool loadCachedPreset (const PresetMetaData& description) const;
    // What a local save or delete came to; true only when it was written.
    struct Write
    {
        enum class Result
        {
            written,
            unusable,         // the cache is off or its folder cannot be made
            pendingOfAnother, // the file holds another preset's change that waits for its sync
            failed            // the disc refused the file
        };
        Result result = Result::written;
        explicit operator bool() const noexcept { return result == Result::written; }
    };

    // Stamps the description with the current time and writes it with the
    // current sound. Nothing is written when the cache is unusable, or when
    // the file holds another preset's change that waits for its sync (two
    // accounts whose addresses share the part before "@" share file names),
    // which is never overwritten; no sync marker is left for a write that failed.
    Write saveLocalPreset (PresetMetaData& description, bool markForSync) const;
    Write deleteLocalPreset (PresetMetaData& description, bool markOnly) const;
    // The cache write after a download: never over a file whose change waits
    // for its sync, whoever made it. False when nothing was written.
    bool saveDownloadedPreset (PresetMetaData& description) const;

    // The factory bank the packages install (/usr/share/solvanekv/presets),
    // or the folder named by $SOLVANEKV_FACTORY_BANK when it is set (empty:
    // none). A null File when there is none.
    static juce::File installedFactoryBank();
    // Copies the bank's presets into a cache folder that holds none of them
    // and has never been offered the bank; a preset file of the user's is
    // never replaced. Returns how many files were copied. After one offer
    // (copied, or the user's cache already holding some of the bank) the
    // folder is left alone for good, so presets the user deletes stay deleted.
    static int offerFactoryBank (const juce::File& bank, const juce::File& cacheFolder);

    // The file a description is kept in, inside the given folder.
    static juce::File presetFileIn (const juce::File& cacheFolder, const PresetMetaData& description);
    // The preset's file name; one too long for the file system (with the
    // temporary and marker suffixes added to it) is cut, and a digest of the
    // whole name keeps it apart from others cut the same way.
    static juce::String cacheFileName (const PresetMetaData& description);
    static constexpr int kMaxCacheFileNameBytes = 200;
    // lastModified as a UTC time, seconds ignored; nothing when unparsable.
    // Times are written and read in UTC on both sides (the preset server's too).
    static std::optional<juce::Time> parseLastModified (const PresetMetaData& description);
    static juce::String formatTime (juce::Time t);

    // The file's own description names this preset (same name, same author).
    static bool holdsPreset (const juce::File& file, const PresetMetaData& description);
    // The file waits for its sync and holds a preset other than this one.
    static bool holdsPendingChangeOfAnother (const juce::File& file, const PresetMetaData& description);

private:
    enum class Listing
    {
        needingSync,
        local
    };
    std::vector<PresetMetaData> list (Listing which) const;
    bool writePresetFile (const juce::File& file, PresetMetaData& description) const;
    // The file a description is kept in, or none when the cache is off or unusable.
    juce::File cachedFile (const PresetMetaData& description) const;

    PresetLibraryHost& instance;
};
