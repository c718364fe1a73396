// The local preset cache of a processor: file naming, the
// minute-resolution time rule, the sync markers and the "enableLocalCache" switch.
#include "protocol/PresetFileFormat.h"
#include "protocol/ProgramImage.h"
#include "core/PropertyProxy.h"
#include "protocol/UserPresentException.h"
#include "plugin/PluginProcessor.h"
#include "presets/PresetFile.h"
#include "presets/PresetCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>
#include <random>
#include <thread>
#include <set>

namespace
{
// Author for most cases; the expected file names show its part before "@" becoming the "ann_lee_"
// prefix, with the dot turned into an underscore.
constexpr const char* kAnn = "ann.lee@example.org";

// Builds a description with the name and author capped at 127 characters and the time at 31. An
// empty lastModified is the "no time" case the time-rule test relies on. programVersion is set to
// the current image version, so files written from it match what the cache writes itself.
PresetMetaData describe (const std::string& name, const std::string& author, const std::string& lastModified = {})
{
    PresetMetaData d = makeEmptyPresetMetaData();
    setFieldText (d.name, name, 127);
    setFieldText (d.author, author, 127);
    setFieldText (d.lastModified, lastModified, 31);
    d.programVersion = solvane::image::kVersion;
    return d;
}

// Copies the processor's saved state into a byte vector, so sounds compare with == against each
// other and against cached images.
std::vector<std::uint8_t> stateOf (ZuviDevi2AudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return { (const std::uint8_t*) block.getData(), (const std::uint8_t*) block.getData() + block.getSize() };
}

// Moves a few sound parameters to seeded values, so two sounds can be told apart.
void changeSound (ZuviDevi2AudioProcessor& p, unsigned seed)
{
    // A fixed seed gives the same values on every run, so one seed always gives the same sound and
    // two different seeds give two different sounds.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    // setParameter by index is deprecated in JUCE, so its warning is silenced for these calls
    // only.
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
    for (int i : { 1, 2, 3, 14, 18, 24, 27, 30 })
        p.setParameter (i, unit (rng));
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
}

// Each test gets a fresh processor and a cache bound to it, and SetUp and TearDown wipe the cache
// folder on disk.
class PresetCacheTest : public ::testing::Test
{
protected:
    // The folder is removed first so files from an earlier run or test cannot show up in listings.
    void SetUp() override
    {
        cacheFolder().deleteRecursively();
        setCacheEnabled (true);
    }
    // The switch is saved into the processor's settings, so it is set back off before the folder
    // is removed.
    void TearDown() override
    {
        setCacheEnabled (false);
        cacheFolder().deleteRecursively();
    }

    // Works out the folder path without asking the cache, so tests can check where files land even
    // while the cache is off, when cache.folder() is an empty File.
    static juce::File cacheFolder()
    {
        return solvane::PropertyProxy::settingsFolder().getChildFile (PresetCache::kFolderName);
    }
    void setCacheEnabled (bool on) { processor.getSettings().setValueAndSave (solvane::settings::kEnableLocalCache, on ? 1 : 0); }

    juce::File fileOf (const PresetMetaData& d) { return PresetCache::presetFileIn (cacheFolder(), d); }
    // Markers sit beside the preset and are named after it, e.g.
    // "ann_lee_Interrupted.SolvaneKVPreset.needsync".
    juce::File marker (const PresetMetaData& d, const char* suffix)
    {
        return cacheFolder().getChildFile (PresetCache::cacheFileName (d) + suffix);
    }
    // A set ignores listing order but also merges duplicates, so tests that care how many entries
    // there are check size() as well.
    static std::set<std::string> namesOf (const std::vector<PresetMetaData>& list)
    {
        std::set<std::string> names;
        for (const auto& d : list)
            names.insert (fieldText (d.name));
        return names;
    }

    // Declared before the cache, so the processor is built first and is still alive while the
    // cache is destroyed.
    ZuviDevi2AudioProcessor processor;
    PresetCache cache { processor };
};
} // namespace

TEST_F (PresetCacheTest, FileNamesAreTheLegalFormOfTheProtocolName)
{
    struct Case
    {
        const char* name;
        const char* author;
        const char* fileName;
    };
    // The expected name is the author's part before "@", then "_", then the cleaned name. For
    // example "../../evil" becomes the separator plus six underscores, then "evil". An empty name
    // and author still give "_" plus the extension.
    const Case cases[] = {
        { "Deep Bass 2", kAnn, "ann_lee_Deep_Bass_2.SolvaneKVPreset" },
        { "A#B", kAnn, "ann_lee_AB.SolvaneKVPreset" },                 // "#" is removed by the legal-path cleaning
        { "Pad (soft)", "plain", "plain_Pad__soft_.SolvaneKVPreset" }, // no "@": the whole author
        { "mail@home", "x@y.org", "x_mailhome.SolvaneKVPreset" },      // "@" inside the name goes too
        { "../../evil", kAnn, "ann_lee_______evil.SolvaneKVPreset" },  // separators never survive
        { "", "", "_.SolvaneKVPreset" },
    };
    for (const auto& c : cases)
    {
        const auto d = describe (c.name, c.author);
        EXPECT_EQ (PresetCache::cacheFileName (d), juce::String (c.fileName)) << c.name;
        // The parent check proves no name, however cleaned, can point outside the cache folder.
        EXPECT_EQ (fileOf (d).getParentDirectory(), cacheFolder()) << c.name;
    }

    // Saving 'A#B' really stores it in the file without "#".
    auto d = describe ("A#B", kAnn);
    // false means an online save, so no sync marker is written and only the preset file is
    // checked.
    cache.saveLocalPreset (d, false);
    EXPECT_TRUE (cacheFolder().getChildFile ("ann_lee_AB.SolvaneKVPreset").existsAsFile());
    EXPECT_EQ (cacheFolder().findChildFiles (juce::File::findFiles, false, "*#*").size(), 0);
}

TEST_F (PresetCacheTest, LongNamesFitTheFileSystemAndStayApart)
{
    // The longest texts the client writes: a 96-character local part and a 127-character name.
    const std::string author = std::string (96, 'a') + "@example.org";
    // 126 characters plus the digit gives 127, the full name field, and the two names differ only
    // in that last character.
    const std::string name = std::string (126, 'n');
    auto first = describe (name + "1", author);
    auto second = describe (name + "2", author);
    // The name must fit kMaxCacheFileNameBytes yet keep the extension, the author prefix, and the
    // difference in the final character.
    const auto firstName = PresetCache::cacheFileName (first);
    EXPECT_LE (firstName.length(), PresetCache::kMaxCacheFileNameBytes);
    EXPECT_TRUE (firstName.endsWith (".SolvaneKVPreset")) << firstName;
    EXPECT_TRUE (firstName.startsWith (juce::String (std::string (96, 'a') + "_nnn"))) << firstName;
    EXPECT_NE (firstName, PresetCache::cacheFileName (second));
    EXPECT_EQ (firstName, PresetCache::cacheFileName (describe (name + "1", author))); // the same every time

    // An offline save of such a preset is kept, with its marker, and reads back.
    changeSound (processor, 5);
    const auto sound = stateOf (processor);
    ASSERT_TRUE (cache.saveLocalPreset (first, true));
    EXPECT_TRUE (fileOf (first).existsAsFile());
    // The full 127-character name comes back from the listing, so listings read the stored
    // description and not the shortened file name.
    EXPECT_EQ (namesOf (cache.listPresetsNeedingSync()), std::set<std::string> { name + "1" });
    juce::MemoryBlock image;
    ASSERT_TRUE (cache.readCachedPreset (first, image));
    EXPECT_EQ (std::vector<std::uint8_t> ((const std::uint8_t*) image.getData(), (const std::uint8_t*) image.getData() + image.getSize()), sound);
    // true means an offline delete: the file stays and is only marked.
    ASSERT_TRUE (cache.deleteLocalPreset (first, true));
    EXPECT_TRUE (cache.isMarkedForDeletion (first));
}

TEST_F (PresetCacheTest, AFailedWriteLeavesNoMarkerAndSaysSo)
{
    auto d = describe ("Read only", kAnn);
    // folder() creates the cache folder when it is missing, which the next step needs before it
    // can put a child inside the preset's path.
    ASSERT_TRUE (cache.folder().isDirectory());
    // A folder with something in it where the file should be: the write
    // cannot replace it (as root, permissions would not stop it).
    ASSERT_TRUE (fileOf (d).getChildFile ("inside").create().wasOk());
    const auto saved = cache.saveLocalPreset (d, true);
    // saveLocalPreset returns a Write that converts to bool and also carries a result. Here the
    // result must be failed, and neither a marker nor a listing entry may appear.
    EXPECT_EQ (saved.result, PresetCache::Write::Result::failed);
    EXPECT_FALSE (marker (d, PresetCache::kNeedSyncSuffix).exists());
    EXPECT_TRUE (cache.listPresetsNeedingSync().empty());
}

TEST_F (PresetCacheTest, SameAuthorPartAndNameShareOneFile)
{
    // Both authors give the prefix "sam", so both descriptions map to "sam_Shared".
    auto first = describe ("Shared", "sam@one.org");
    auto second = describe ("Shared", "sam@two.org");
    EXPECT_EQ (fileOf (first), fileOf (second));

    changeSound (processor, 1);
    cache.saveLocalPreset (first, false);
    changeSound (processor, 2);
    const auto secondSound = stateOf (processor);
    cache.saveLocalPreset (second, false);

    const auto local = cache.listLocalPresets();
    ASSERT_EQ (local.size(), 1u);
    EXPECT_EQ (fieldText (local[0].author), "sam@two.org") << "the later save replaced the file";
    juce::MemoryBlock image;
    // readCachedPreset still hits for the first author and returns the second sound. The first
    // description's time was stamped at the earlier save, so it is not newer than the file.
    // Compare loadCachedPreset, which refuses another author's file in
    // ACachedFileServesOnlyThePresetItHolds.
    ASSERT_TRUE (cache.readCachedPreset (first, image));
    EXPECT_EQ (std::vector<std::uint8_t> ((const std::uint8_t*) image.getData(), (const std::uint8_t*) image.getData() + image.getSize()),
               secondSound);
}

TEST_F (PresetCacheTest, SavedFileHoldsTheStampedDescriptionAndTheCurrentSound)
{
    changeSound (processor, 7);
    auto d = describe ("Stamped", kAnn);
    const auto before = juce::Time::getCurrentTime();
    cache.saveLocalPreset (d, false);

    // The caller's description carries the time of the write.
    const auto stamp = PresetCache::parseLastModified (d);
    ASSERT_TRUE (stamp.has_value()) << fieldText (d.lastModified);
    // The stamp has whole-second resolution and the division truncates, so up to 61 seconds of
    // difference is allowed for the truncation and a slow run.
    EXPECT_LE (std::abs ((stamp->toMilliseconds() - before.toMilliseconds()) / 1000), 61);
    // 19 characters is the length of "YYYY-MM-DD HH:MM:SS".
    EXPECT_EQ (fieldText (d.lastModified).size(), 19u);

    juce::MemoryBlock bytes;
    ASSERT_TRUE (fileOf (d).loadFileAsData (bytes));
    // A preset file has one fixed size, and split cuts it into the description and the sound
    // image.
    ASSERT_EQ (bytes.getSize(), solvane::presetfile::kFileSize);
    const auto parts = solvane::presetfile::split (bytes.getData(), bytes.getSize());
    EXPECT_EQ (fieldText (parts.description.name), "Stamped");
    EXPECT_EQ (fieldText (parts.description.lastModified), fieldText (d.lastModified));
    EXPECT_EQ (std::vector<std::uint8_t> (parts.image, parts.image + parts.imageSize), stateOf (processor));
    EXPECT_FALSE (marker (d, PresetCache::kNeedSyncSuffix).exists());
    EXPECT_FALSE (marker (d, PresetCache::kMarkedDeleteSuffix).exists());
}

namespace
{
// Sets the process's time zone for one scope (POSIX zone texts need no tz database).
class TimeZoneScope
{
public:
    // The old TZ text is kept so the destructor can restore it, and tzset makes the C library read
    // the new zone at once.
    explicit TimeZoneScope (const char* zone)
    {
        if (const char* old = std::getenv ("TZ"))
            previous = old;
        setenv ("TZ", zone, 1);
        tzset();
    }
    ~TimeZoneScope()
    {
        // With no earlier TZ the variable is removed, not set to empty, so the process returns to
        // its default zone.
        if (previous.has_value())
            setenv ("TZ", previous->c_str(), 1);
        else
            unsetenv ("TZ");
        tzset();
    }

private:
    std::optional<std::string> previous;
};

// The preset server stamps lastModified in UTC, and the cache compares in UTC,
// so the client's own zone never shifts the rule.
constexpr const char* kZones[] = { "UTC0", "JST-9", "PST8", "NPT-5:45" };
} // namespace

TEST_F (PresetCacheTest, TimeRuleHasMinuteResolutionInEveryZone)
{
    auto d = describe ("Timed", kAnn);
    cache.saveLocalPreset (d, false);
    // The cached copy was last written at 10:20:30 UTC.
    const juce::Time fileTime (2024, 4, 6, 10, 20, 30, 0, false);
    ASSERT_TRUE (fileOf (d).setLastModificationTime (fileTime));

    struct Case
    {
        const char* lastModified;
        bool hit;
    };
    // A case hits when the description's minute is not later than the file's minute. For example,
    // 10:20:59 falls in minute 10:20, which equals the file's minute, so it hits. 10:21:00 is one
    // minute later, so it misses. The texts are taken as UTC in every zone.
    const Case cases[] = {
        { "2024-05-06 10:20:59", true }, // same minute: the seconds are not read
        { "2024-05-06 10:20:00", true },
        { "2024-05-06 10:19:59", true },  // older description
        { "2024-05-06 10:21:00", false }, // a later minute: the description is newer
        { "2024-05-06 01:21:00", true },  // 10:21 in Tokyo's local time, hours before the file
        { "2024-05-06 18:21:00", false }, // 10:21 in Los Angeles' local time, hours after the file
        { "2025-01-01 00:00:00", false },
        { "", true },                    // no time: the file's own time
        { "1970-01-01 09:00:00", true }, // 1970 and earlier mean no time
        { "garbage text here!!", true },
    };
    // Each zone is set only for one pass of the loop, and the table must give the same answer in
    // all of them.
    for (const char* zone : kZones)
    {
        TimeZoneScope inZone (zone);
        for (const auto& c : cases)
        {
            const auto probe = describe ("Timed", kAnn, c.lastModified);
            juce::MemoryBlock image;
            EXPECT_EQ (cache.readCachedPreset (probe, image), c.hit) << zone << ": " << c.lastModified;
            if (c.hit)
            {
                // A hit copies out exactly one image of the fixed size.
                EXPECT_EQ (image.getSize(), solvane::image::kSize) << zone << ": " << c.lastModified;
            }
        }
    }

    // A preset that was never cached is a miss whatever its time.
    juce::MemoryBlock image;
    EXPECT_FALSE (cache.readCachedPreset (describe ("Never cached", kAnn), image));
}

TEST_F (PresetCacheTest, SavedTimeIsWrittenInUtcWhateverTheZone)
{
    for (const char* zone : kZones)
    {
        TimeZoneScope inZone (zone);
        auto d = describe (std::string ("Stamped in ") + zone, kAnn);
        // The save happens between these two readings, so its stamp is one of the seconds from
        // before to after, all included.
        const std::time_t before = std::time (nullptr);
        cache.saveLocalPreset (d, false);
        const std::time_t after = std::time (nullptr);

        // The C library's own UTC calendar is the reference.
        std::set<std::string> expected;
        // Every second in the window is formatted with the C library's UTC calendar, because the
        // clock may tick during the save.
        for (std::time_t t = before; t <= after; ++t)
        {
            std::tm utc {};
            gmtime_r (&t, &utc);
            char text[32];
            std::strftime (text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
            expected.insert (text);
        }
        // The stamp must equal one of these texts exactly, whatever TZ says.
        EXPECT_EQ (expected.count (fieldText (d.lastModified)), 1u) << zone << ": " << fieldText (d.lastModified);

        // And the copy just written is a hit for its own description.
        juce::MemoryBlock image;
        // The stamp and the file time share a minute, so the copy just written is a hit.
        EXPECT_TRUE (cache.readCachedPreset (d, image)) << zone;
    }

    // Dates far from today, checked against the C library too.
    for (const std::time_t t : { (std::time_t) 0, (std::time_t) 951782400 /* 2000-02-29 */, (std::time_t) 4107542399 /* 2100-02-28 23:59:59 */,
                                 (std::time_t) 1709210096 })
    {
        std::tm utc {};
        gmtime_r (&t, &utc);
        char text[32];
        std::strftime (text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
        // Adding 999 ms checks that the fraction is dropped, not rounded: for t = 0 the time 0.999
        // s must still print as "1970-01-01 00:00:00".
        EXPECT_EQ (PresetCache::formatTime (juce::Time ((juce::int64) t * 1000 + 999)).toStdString(), text);
    }
}

TEST_F (PresetCacheTest, EmptyLastModifiedIsFilledFromTheFileTime)
{
    auto d = describe ("No time", kAnn);
    cache.saveLocalPreset (d, false);
    // A file whose description carries no time, as an older writer left it.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (fileOf (d).loadFileAsData (bytes));
    // The description is at the start of the file, as the memcpy in
    // ListingsSeeBothExtensionSpellingsOnly also relies on. So offsetof finds lastModified inside
    // the raw bytes, and the field is zeroed in place.
    std::memset (static_cast<char*> (bytes.getData()) + offsetof (PresetMetaData, lastModified), 0, sizeof d.lastModified);
    ASSERT_TRUE (fileOf (d).replaceWithData (bytes.getData(), bytes.getSize()));
    // Month 10 is November, as in the expected text below.
    const juce::Time fileTime (2023, 10, 9, 8, 7, 6, 0, true);
    ASSERT_TRUE (fileOf (d).setLastModificationTime (fileTime));

    // The sync listing is empty here because the save was online, so the check below ensures the
    // first listing really had an entry.
    for (const auto& list : { cache.listLocalPresets(), cache.listPresetsNeedingSync() })
        for (const auto& listed : list)
            EXPECT_EQ (fieldText (listed.lastModified), "2023-11-09 08:07:06");
    ASSERT_EQ (cache.listLocalPresets().size(), 1u);
}

TEST_F (PresetCacheTest, OfflineSaveAndDeleteLeaveMarkers)
{
    auto kept = describe ("Kept", kAnn);
    auto pendingSave = describe ("Pending save", kAnn);
    auto pendingDelete = describe ("Pending delete", kAnn);
    cache.saveLocalPreset (kept, false);
    cache.saveLocalPreset (pendingSave, true);
    cache.saveLocalPreset (pendingDelete, false);
    // Deleting offline after an online save adds both markers, and the delete marker is an empty
    // file.
    cache.deleteLocalPreset (pendingDelete, true);

    EXPECT_TRUE (marker (pendingSave, PresetCache::kNeedSyncSuffix).existsAsFile());
    EXPECT_FALSE (marker (pendingSave, PresetCache::kMarkedDeleteSuffix).exists());
    EXPECT_TRUE (fileOf (pendingDelete).existsAsFile()) << "the file stays until the deletion is sent";
    EXPECT_TRUE (marker (pendingDelete, PresetCache::kNeedSyncSuffix).existsAsFile());
    EXPECT_TRUE (marker (pendingDelete, PresetCache::kMarkedDeleteSuffix).existsAsFile());
    EXPECT_EQ (marker (pendingDelete, PresetCache::kMarkedDeleteSuffix).getSize(), 0);

    // A preset marked for deletion is left out of the local listing but appears among those
    // needing sync.
    EXPECT_EQ (namesOf (cache.listLocalPresets()), (std::set<std::string> { "Kept", "Pending save" }));
    EXPECT_EQ (namesOf (cache.listPresetsNeedingSync()), (std::set<std::string> { "Pending save", "Pending delete" }));
    EXPECT_TRUE (cache.isMarkedForDeletion (pendingDelete));
    EXPECT_FALSE (cache.isMarkedForDeletion (pendingSave));
    EXPECT_FALSE (cache.isMarkedForDeletion (kept));
    // Same file, other author: not the preset that was deleted.
    EXPECT_FALSE (cache.isMarkedForDeletion (describe ("Pending delete", "ann.lee@elsewhere.org")));
    // A file waiting for its deletion holds the sound current at the deletion, not the preset.
    juce::MemoryBlock image;
    EXPECT_FALSE (cache.readCachedPreset (pendingDelete, image));

    // After the markers are cleared, the pending-delete file, still on disk, lists as an ordinary
    // local preset.
    cache.clearSyncMarkers (pendingSave);
    cache.clearSyncMarkers (pendingDelete);
    cache.clearSyncMarkers (kept); // missing markers are ignored
    EXPECT_TRUE (cache.listPresetsNeedingSync().empty());
    EXPECT_EQ (namesOf (cache.listLocalPresets()), (std::set<std::string> { "Kept", "Pending save", "Pending delete" }));
}

TEST_F (PresetCacheTest, OnlineDeleteRemovesTheFileAndItsMarkers)
{
    auto d = describe ("Gone", kAnn);
    cache.saveLocalPreset (d, true);
    // An online delete removes the file and the need-sync marker the offline save left behind.
    cache.deleteLocalPreset (d, false);
    EXPECT_FALSE (fileOf (d).exists());
    EXPECT_FALSE (marker (d, PresetCache::kNeedSyncSuffix).exists());
    EXPECT_TRUE (cache.listLocalPresets().empty());
    EXPECT_TRUE (cache.listPresetsNeedingSync().empty());
}

TEST_F (PresetCacheTest, SavingAgainAfterAnOfflineDeletionCancelsTheDeletion)
{
    auto d = describe ("Back again", kAnn);
    cache.saveLocalPreset (d, false);
    cache.deleteLocalPreset (d, true);
    ASSERT_TRUE (cache.isMarkedForDeletion (d));

    changeSound (processor, 11);
    // Saving offline again removes the delete marker but keeps, or writes, the need-sync marker.
    cache.saveLocalPreset (d, true);
    EXPECT_FALSE (cache.isMarkedForDeletion (d));
    EXPECT_FALSE (marker (d, PresetCache::kMarkedDeleteSuffix).exists());
    EXPECT_TRUE (marker (d, PresetCache::kNeedSyncSuffix).existsAsFile()) << "the save itself still waits for upload";
    EXPECT_EQ (namesOf (cache.listLocalPresets()), (std::set<std::string> { "Back again" }));
}

TEST_F (PresetCacheTest, LoadCachedPresetAppliesTheImage)
{
    changeSound (processor, 3);
    auto d = describe ("Loadable", kAnn);
    cache.saveLocalPreset (d, false);
    const auto saved = stateOf (processor);

    changeSound (processor, 4);
    // Without this check a load that changed nothing would still pass.
    ASSERT_NE (stateOf (processor), saved);
    EXPECT_TRUE (cache.loadCachedPreset (d));
    EXPECT_EQ (stateOf (processor), saved);

    // A damaged file of the wrong length: the processor's message passes through.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (fileOf (d).loadFileAsData (bytes));
    // One byte is cut off, so the image no longer has the expected size and the processor's
    // exception reaches the caller.
    ASSERT_TRUE (fileOf (d).replaceWithData (bytes.getData(), bytes.getSize() - 1));
    try
    {
        cache.loadCachedPreset (d);
        ADD_FAILURE() << "a short file was loaded";
    }
    catch (const UserPresentException& e)
    {
        EXPECT_STREQ (e.what(), "wrong preset size");
    }

    // An image the processor rejects is a miss (the page then downloads it).
    std::vector<std::uint8_t> rejected (saved);
    // Writes 1.5 into the image at byte offset 4 × 5. join keeps the same description, so only the
    // image differs and the processor rejects it.
    solvane::image::writeFloat (rejected.data(), 4 * 5, 1.5f);
    const auto file = solvane::presetfile::join (d, rejected.data(), rejected.size());
    ASSERT_TRUE (fileOf (d).replaceWithData (file.data(), file.size()));
    EXPECT_FALSE (cache.loadCachedPreset (d));

    // Files shorter than a description are left out of the listings.
    ASSERT_TRUE (fileOf (d).replaceWithData (file.data(), kPresetMetaDataSize - 1));
    EXPECT_TRUE (cache.listLocalPresets().empty());
    juce::MemoryBlock image;
    EXPECT_FALSE (cache.readCachedPreset (d, image));
}

TEST_F (PresetCacheTest, SwitchedOffWritesAndFindsNothing)
{
    auto d = describe ("Unsaved", kAnn);
    cache.saveLocalPreset (d, true);
    const auto cachedWhileOn = fileOf (d);
    ASSERT_TRUE (cachedWhileOn.existsAsFile());
    // Removes the file written while on, so the folder existing later could only come from the
    // switched-off calls.
    cacheFolder().deleteRecursively();

    setCacheEnabled (false);
    auto offline = describe ("Offline", kAnn);
    cache.saveLocalPreset (offline, true);
    cache.deleteLocalPreset (offline, true);
    EXPECT_EQ (fieldText (offline.lastModified), "") << "nothing is stamped either";
    EXPECT_FALSE (cacheFolder().exists());
    // While off, folder() is an empty File, and no call creates the folder on disk.
    EXPECT_EQ (cache.folder(), juce::File());
    EXPECT_TRUE (cache.listLocalPresets().empty());
    EXPECT_TRUE (cache.listPresetsNeedingSync().empty());

    // Files written while the cache was on are invisible while it is off.
    setCacheEnabled (true);
    // The file is written while on and then hidden by switching off: the file is still on disk,
    // but listings, reads, loads and marker checks behave as if it were not there.
    cache.saveLocalPreset (d, true);
    setCacheEnabled (false);
    EXPECT_TRUE (cache.listLocalPresets().empty());
    EXPECT_FALSE (cache.isMarkedForDeletion (d));
    juce::MemoryBlock image;
    EXPECT_FALSE (cache.readCachedPreset (d, image));
    EXPECT_FALSE (cache.loadCachedPreset (d));
}

TEST_F (PresetCacheTest, AFolderThatCannotBeMadeMakesTheCacheUnusable)
{
    // A plain file where the folder should be cannot be turned into a folder, so the cache reports
    // no folder and leaves the file alone.
    ASSERT_TRUE (cacheFolder().replaceWithText ("not a folder"));
    auto d = describe ("Nowhere", kAnn);
    cache.saveLocalPreset (d, true);
    EXPECT_EQ (cache.folder(), juce::File());
    EXPECT_TRUE (cache.listPresetsNeedingSync().empty());
    EXPECT_TRUE (cacheFolder().existsAsFile());
    cacheFolder().deleteFile();
    // Once the file is gone, folder() creates the directory.
    EXPECT_TRUE (cache.folder().isDirectory()) << "created when missing";
}

TEST_F (PresetCacheTest, ListingsSeeBothExtensionSpellingsOnly)
{
    auto d = describe ("Listed", kAnn);
    cache.saveLocalPreset (d, false);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (fileOf (d).loadFileAsData (bytes));
    auto lower = describe ("Lower case", kAnn);
    // Copying a new description over the start of the file gives a valid preset named "Lower
    // case".
    std::memcpy (bytes.getData(), &lower, sizeof lower);
    ASSERT_TRUE (cacheFolder().getChildFile ("ann_lee_Lower_case.solvanekvpreset").replaceWithData (bytes.getData(), bytes.getSize()));
    // Same contents but another extension, so it must not be listed.
    ASSERT_TRUE (cacheFolder().getChildFile ("stray.txt").replaceWithData (bytes.getData(), bytes.getSize()));
    EXPECT_EQ (namesOf (cache.listLocalPresets()), (std::set<std::string> { "Listed", "Lower case" }));
}

TEST_F (PresetCacheTest, AChangeWaitingForItsSyncIsNeverOverwritten)
{
    // The shared-file case: two accounts whose addresses share the part before "@".
    struct Case
    {
        const char* what;
        const char* pendingAuthor; // who saved offline
        bool pendingIsDeletion;
        const char* laterAuthor; // whose preset of the same name comes next
        // What each later action is expected to return: whether the download, the local save or
        // the online delete was written.
        bool downloadWrites, saveWrites, deleteWrites;
    };
    // Another account's pending change blocks all three actions. The author's own pending save
    // allows its own save and delete, but not a download over it.
    const Case cases[] = {
        { "other account's pending save", "sam@one.org", false, "sam@two.org", false, false, false },
        { "other account's pending deletion", "sam@one.org", true, "sam@two.org", false, false, false },
        { "own pending save", "sam@one.org", false, "sam@one.org", false, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        for (const int action : { 0, 1, 2 }) // download, save, delete
        {
            // Each action starts from an empty folder, so one action's result cannot leak into the
            // next.
            cacheFolder().deleteRecursively();
            auto pending = describe ("Shared", c.pendingAuthor);
            changeSound (processor, 11);
            cache.saveLocalPreset (pending, true);
            if (c.pendingIsDeletion)
                cache.deleteLocalPreset (pending, true);
            juce::MemoryBlock before;
            ASSERT_TRUE (fileOf (pending).loadFileAsData (before));

            changeSound (processor, 12);
            auto later = describe ("Shared", c.laterAuthor);
            // Download returns bool directly, while the save and delete results are converted.
            const bool wrote = action == 0   ? cache.saveDownloadedPreset (later)
                               : action == 1 ? (bool) cache.saveLocalPreset (later, false)
                                             : (bool) cache.deleteLocalPreset (later, false);
            const bool expected = action == 0 ? c.downloadWrites : action == 1 ? c.saveWrites
                                                                               : c.deleteWrites;
            EXPECT_EQ (wrote, expected) << "action " << action;
            // When the action was allowed to write, the untouched-file checks below do not apply.
            if (expected)
                continue;
            juce::MemoryBlock after;
            ASSERT_TRUE (fileOf (pending).loadFileAsData (after)) << "action " << action;
            // A refused action leaves the file's bytes, its markers and the single waiting entry
            // exactly as the pending author left them.
            EXPECT_EQ (after, before) << "action " << action;
            EXPECT_TRUE (marker (pending, PresetCache::kNeedSyncSuffix).existsAsFile()) << "action " << action;
            EXPECT_EQ (marker (pending, PresetCache::kMarkedDeleteSuffix).existsAsFile(), c.pendingIsDeletion);
            const auto waiting = cache.listPresetsNeedingSync();
            ASSERT_EQ (waiting.size(), 1u);
            EXPECT_EQ (fieldText (waiting[0].author), c.pendingAuthor);
        }
    }

    // Without a marker a download is written like any other copy.
    cacheFolder().deleteRecursively();
    auto synced = describe ("Shared", "sam@one.org");
    cache.saveLocalPreset (synced, false);
    changeSound (processor, 13);
    auto downloaded = describe ("Shared", "sam@two.org");
    // With no markers, the download replaces the file of the other author that shares the name,
    // and stamps the description.
    EXPECT_TRUE (cache.saveDownloadedPreset (downloaded));
    EXPECT_EQ (fieldText (cache.listLocalPresets().at (0).author), "sam@two.org");
    EXPECT_NE (fieldText (downloaded.lastModified), "") << "stamped like every write";
}

TEST_F (PresetCacheTest, ACachedFileServesOnlyThePresetItHolds)
{
    changeSound (processor, 14);
    auto own = describe ("Shared", "sam@one.org");
    cache.saveLocalPreset (own, false);
    const auto ownSound = stateOf (processor);

    changeSound (processor, 15);
    const auto current = stateOf (processor);
    // Same file name, but another account's preset, or another name cleaned to the same file.
    for (const auto& asked : { describe ("Shared", "sam@two.org"), describe ("Sha#red", "sam@one.org") })
    {
        ASSERT_EQ (fileOf (asked), fileOf (own));
        // A miss must leave the processor's sound exactly as it was.
        EXPECT_FALSE (cache.loadCachedPreset (asked)) << fieldText (asked.author) << " " << fieldText (asked.name);
        EXPECT_EQ (stateOf (processor), current);
    }
    EXPECT_TRUE (cache.loadCachedPreset (own));
    EXPECT_EQ (stateOf (processor), ownSound);
}

TEST_F (PresetCacheTest, AWriteCutShortLeavesNothingThatListsAsAPreset)
{
    auto d = describe ("Interrupted", kAnn);
    cache.saveLocalPreset (d, true);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (fileOf (d).loadFileAsData (bytes));
    // What a crash in the middle of the next write of this preset leaves behind.
    const auto leftover = fileOf (d).getSiblingFile (fileOf (d).getFileName() + solvane::PresetFile::kTemporarySuffix + "7f3a9c01");
    ASSERT_TRUE (leftover.replaceWithData (bytes.getData(), bytes.getSize()));

    EXPECT_EQ (cache.listLocalPresets().size(), 1u);
    EXPECT_EQ (cache.listPresetsNeedingSync().size(), 1u);

    // Whatever a write holds on disc while it runs, a listing in the middle of
    // it (as after a crash at that moment) sees the one preset only.
    leftover.deleteFile();
    std::atomic<bool> writing { true };
    std::atomic<int> listings { 0 }, mostSeen { 0 };
    // Lists the folder with the cache's own pattern over and over while the main thread saves 300
    // times, recording the most matches seen at once.
    std::thread lister ([&] {
        while (writing)
        {
            const int n = cacheFolder().findChildFiles (juce::File::findFiles, false, PresetCache::kListingPattern).size();
            // Only this thread writes mostSeen, so the separate load and store cannot lose an
            // update.
            mostSeen = std::max (mostSeen.load(), n);
            ++listings;
        }
    });
    for (int i = 0; i < 300; ++i)
        cache.saveLocalPreset (d, true);
    writing = false;
    lister.join();
    // Printed only to show how many listings overlapped the writes; the check is on mostSeen.
    std::cout << listings << " listings during 300 writes saw at most " << mostSeen << " preset file(s)\n";
    EXPECT_EQ (mostSeen.load(), 1);

    // A completed write leaves only the preset and its marker.
    for (int i = 0; i < 5; ++i)
        cache.saveLocalPreset (d, true);
    std::set<std::string> files;
    for (const auto& f : cacheFolder().findChildFiles (juce::File::findFiles, false))
        files.insert (f.getFileName().toStdString());
    // After completed writes only the preset and its need-sync marker remain, with no temporary
    // files left.
    EXPECT_EQ (files, (std::set<std::string> { "ann_lee_Interrupted.SolvaneKVPreset", "ann_lee_Interrupted.SolvaneKVPreset.needsync" }));
}
