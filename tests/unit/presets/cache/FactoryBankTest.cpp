// The factory bank the packages install, offered to a user's preset cache that
// holds none of it: copied once, never over the user's own files, never again
// after the user has had it.
#include "core/PropertyProxy.h"
#include "plugin/PluginProcessor.h"
#include "presets/PresetCache.h"
#include "presets/PresetFile.h"
#include "protocol/ProgramImage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace
{
PresetMetaData describe (const std::string& name, const std::string& author)
{
    PresetMetaData d = makeEmptyPresetMetaData();
    setFieldText (d.name, name, 127);
    setFieldText (d.author, author, 127);
    d.programVersion = solvane::image::kVersion;
    return d;
}

class FactoryBankTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        cacheFolder().deleteRecursively();
        bank.deleteRecursively();
        bank.createDirectory();
        // Three presets as the bank tool writes them: author "factory".
        for (const char* name : { "Deep Kick", "Warm Strings", "Glass Bell" })
        {
            const auto d = describe (name, "factory");
            ASSERT_TRUE (solvane::PresetFile::write (PresetCache::presetFileIn (bank, d), d, processor));
        }
        ::setenv (PresetCache::kFactoryBankVariable, bank.getFullPathName().toRawUTF8(), 1);
        setCacheEnabled (true);
    }
    void TearDown() override
    {
        setCacheEnabled (false);
        ::setenv (PresetCache::kFactoryBankVariable, "", 1);
        cacheFolder().deleteRecursively();
        bank.deleteRecursively();
    }

    static juce::File cacheFolder()
    {
        return solvane::PropertyProxy::settingsFolder().getChildFile (PresetCache::kFolderName);
    }
    void setCacheEnabled (bool on) { processor.getSettings().setValueAndSave (solvane::settings::kEnableLocalCache, on ? 1 : 0); }
    std::set<std::string> listedNames()
    {
        std::set<std::string> names;
        for (const auto& d : cache.listLocalPresets())
            names.insert (fieldText (d.name));
        return names;
    }
    static std::set<std::string> fileNamesIn (const juce::File& folder)
    {
        std::set<std::string> names;
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false))
            names.insert (f.getFileName().toStdString());
        return names;
    }
    juce::File bankFile (const char* fileName) const { return bank.getChildFile (fileName); }

    // In the test program's own home, as the cache is: test programs run side by side.
    const juce::File bank = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("factory-bank");
    ZuviDevi2AudioProcessor processor;
    PresetCache cache { processor };
};

const std::set<std::string> kBankNames { "Deep Kick", "Warm Strings", "Glass Bell" };
const std::set<std::string> kBankFiles { "factory_Deep_Kick.SolvaneKVPreset", "factory_Warm_Strings.SolvaneKVPreset",
                                         "factory_Glass_Bell.SolvaneKVPreset" };
} // namespace

TEST_F (FactoryBankTest, AnEmptyCacheGetsTheBankByteForByteAndListsIt)
{
    EXPECT_EQ (listedNames(), kBankNames);
    for (const auto& name : kBankFiles)
    {
        juce::MemoryBlock installed, cached;
        ASSERT_TRUE (bankFile (name.c_str()).loadFileAsData (installed));
        ASSERT_TRUE (cacheFolder().getChildFile (name).loadFileAsData (cached)) << name;
        EXPECT_EQ (installed, cached) << name;
    }
    // The copies are current: the cache serves and loads them.
    EXPECT_TRUE (cache.loadCachedPreset (describe ("Warm Strings", "factory")));
    EXPECT_TRUE (cacheFolder().getChildFile (PresetCache::kFactoryBankMarker).existsAsFile());
}

TEST_F (FactoryBankTest, TheUsersOwnPresetsStayAsTheyAreBesideTheBank)
{
    // A preset of the user's, and a change of the user's waiting for the server.
    cacheFolder().createDirectory();
    const auto own = cacheFolder().getChildFile ("ann_Own_Pad.SolvaneKVPreset");
    auto ownDescription = describe ("Own Pad", "ann@example.org");
    ASSERT_TRUE (solvane::PresetFile::write (own, ownDescription, processor));
    juce::MemoryBlock before;
    ASSERT_TRUE (own.loadFileAsData (before));
    own.getSiblingFile (own.getFileName() + PresetCache::kNeedSyncSuffix).create();

    auto names = kBankNames;
    names.insert ("Own Pad");
    EXPECT_EQ (listedNames(), names);
    juce::MemoryBlock after;
    ASSERT_TRUE (own.loadFileAsData (after));
    EXPECT_EQ (before, after);
    EXPECT_TRUE (own.getSiblingFile (own.getFileName() + PresetCache::kNeedSyncSuffix).existsAsFile());
}

TEST_F (FactoryBankTest, ACacheHoldingAnyOfTheBankIsLeftAlone)
{
    struct Case
    {
        const char* what;
        const char* suffix; // what of "factory_Deep_Kick.SolvaneKVPreset" the user's cache holds
    };
    for (const Case& c : { Case { "the preset, changed by the user", "" },
                           Case { "the markers of its offline deletion", PresetCache::kMarkedDeleteSuffix },
                           Case { "the marker of a change waiting for the server", PresetCache::kNeedSyncSuffix } })
    {
        SCOPED_TRACE (c.what);
        setCacheEnabled (false);
        cacheFolder().deleteRecursively();
        cacheFolder().createDirectory();
        const auto held = cacheFolder().getChildFile (juce::String ("factory_Deep_Kick.SolvaneKVPreset") + c.suffix);
        ASSERT_TRUE (held.replaceWithText ("the user's"));
        setCacheEnabled (true);

        ASSERT_NE (cache.folder(), juce::File());
        std::set<std::string> expected { held.getFileName().toStdString(), PresetCache::kFactoryBankMarker };
        EXPECT_EQ (fileNamesIn (cacheFolder()), expected);
        EXPECT_EQ (held.loadFileAsString(), "the user's");
    }
}

TEST_F (FactoryBankTest, TheBankIsOfferedOnceSoDeletedPresetsStayDeleted)
{
    EXPECT_EQ (listedNames(), kBankNames);
    // The user deletes every bank preset (online: the files go).
    for (const auto& name : kBankNames)
    {
        auto d = describe (name, "factory");
        ASSERT_TRUE (cache.deleteLocalPreset (d, false));
    }
    EXPECT_TRUE (listedNames().empty());
    EXPECT_EQ (PresetCache::offerFactoryBank (bank, cacheFolder()), 0);
    EXPECT_TRUE (listedNames().empty());
}

TEST_F (FactoryBankTest, NothingHappensWithoutABankOrWithTheCacheOff)
{
    // Off: no folder, no copies (the cache does nothing at all then).
    setCacheEnabled (false);
    EXPECT_EQ (cache.folder(), juce::File());
    EXPECT_TRUE (cache.listLocalPresets().empty());
    EXPECT_FALSE (cacheFolder().exists());

    // On, but no bank installed (none named, a missing or an empty folder):
    // nothing copied and nothing remembered, so a bank installed later still arrives.
    setCacheEnabled (true);
    const auto empty = bank.getSiblingFile ("empty-bank");
    empty.createDirectory();
    for (const juce::String& named : { juce::String(), bank.getSiblingFile ("no-such-bank").getFullPathName(),
                                       empty.getFullPathName(), juce::String ("relative/bank") })
    {
        SCOPED_TRACE (named);
        ::setenv (PresetCache::kFactoryBankVariable, named.toRawUTF8(), 1);
        EXPECT_TRUE (listedNames().empty());
        EXPECT_FALSE (cacheFolder().getChildFile (PresetCache::kFactoryBankMarker).exists());
    }
    empty.deleteRecursively();

    ::setenv (PresetCache::kFactoryBankVariable, bank.getFullPathName().toRawUTF8(), 1);
    EXPECT_EQ (listedNames(), kBankNames);
}

TEST_F (FactoryBankTest, TheInstalledBankIsTheNamedFolderOrThePackagesFolder)
{
    EXPECT_EQ (PresetCache::installedFactoryBank(), bank);
    ::unsetenv (PresetCache::kFactoryBankVariable);
    EXPECT_EQ (PresetCache::installedFactoryBank(), juce::File ("/usr/share/solvanekv/presets"));
}
