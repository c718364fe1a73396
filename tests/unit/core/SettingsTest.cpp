/*
 * Tests the settings proxy against a real settings file in the per-user settings folder. The
 * fixture deletes that folder before and after each test, so every case starts as a first run. The
 * tests cover defaults read without creating a file, values that survive destroying and recreating
 * a proxy, and one file object shared by live proxies. They also cover damaged files, which read
 * as defaults and stay untouched until a save, and passwords, which are stored sealed with a
 * separate key file while plain stored passwords are still accepted.
 */
#include "core/PasswordProtection.h"
#include "core/PropertyProxy.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace solvane;

namespace
{
// Each test starts with no settings file and no proxy alive, as on a first run.
struct SettingsTest : ::testing::Test
{
    void SetUp() override
    {
        // Deleting the whole folder removes both the settings file and any key file written by the
        // password tests, so nothing left over can affect the next test.
        PropertyProxy::settingsFolder().deleteRecursively();
    }
    void TearDown() override { PropertyProxy::settingsFolder().deleteRecursively(); }
};
} // namespace

TEST_F (SettingsTest, FirstRunReadsEveryDefault)
{
    PropertyProxy settings;
    struct Case
    {
        const char* key;
        int defaultValue;
        int expected;
    };
    // Each row reads one key with a default; with no file yet the default must come back
    // unchanged, e.g. colour set with default 5 returns 5.
    const Case table[] = { { settings::kColourSet, 5, 5 }, { settings::kKnobVelocitySensitive, 0, 0 }, { settings::kDrawShadows, 1, 1 }, { settings::kThinLineKnobs, 1, 1 }, { settings::kEnableLocalCache, 0, 0 }, { settings::kOScopeBlur, 1, 1 } };
    for (auto& c : table)
        EXPECT_EQ (settings.getIntValue (c.key, c.defaultValue), c.expected) << c.key;
    EXPECT_EQ (settings.getIntValueZeroMeansDefault (settings::kKnobSliderStyle, 7), 7);
    EXPECT_EQ (settings.getValue (settings::kEmail), "");
    // Reading alone must not create the file; only a save writes it.
    EXPECT_FALSE (PropertyProxy::settingsFile().existsAsFile());
}

TEST_F (SettingsTest, ValuesPersistAndStoredZeroKnobStyleMeansDefault)
{
    {
        PropertyProxy settings;
        // A stored 0 for the knob style is the case the zero-means-default getter maps back to the
        // caller's default.
        settings.setValueAndSave (settings::kKnobSliderStyle, 0);
        settings.setValueAndSave (settings::kDrawShadows, 0);
        settings.setValueAndSave (settings::kEmail, "someone@example.org");
    }
    // The proxy in the block above has been destroyed, so this checks what actually reached the
    // disk and that it sits at the fixed per-user path.
    const auto file = PropertyProxy::settingsFile();
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.getFullPathName(), juce::File ("~/.config/SolvaneKV/SolvaneKV.settings").getFullPathName());
    {
        PropertyProxy settings;
        // The stored 0 reads as the default 7 here, while the stored 0 for shadows reads as false
        // despite the default true, so the zero mapping belongs only to this getter.
        EXPECT_EQ (settings.getIntValueZeroMeansDefault (settings::kKnobSliderStyle, 7), 7);
        EXPECT_FALSE (settings.getBoolValue (settings::kDrawShadows, true));
        EXPECT_EQ (settings.getValue (settings::kEmail), "someone@example.org");
        settings.setValueAndSave (settings::kKnobSliderStyle, 4);
    }
    PropertyProxy settings;
    // A non-zero style such as 4 comes back as itself.
    EXPECT_EQ (settings.getIntValueZeroMeansDefault (settings::kKnobSliderStyle, 7), 4);
}

TEST_F (SettingsTest, AllProxiesShareOneFileObject)
{
    PropertyProxy one, two;
    // Both proxies hold the same file object, so a save through one is seen by the other without
    // reloading.
    EXPECT_EQ (one.getFile(), two.getFile());
    one.setValueAndSave (settings::kColourSet, 3);
    EXPECT_EQ (two.getIntValue (settings::kColourSet, 5), 3);
}

TEST_F (SettingsTest, DamagedFilesReadAsDefaultsAndSurviveUntilTheNextSave)
{
    const auto file = PropertyProxy::settingsFile();
    // Three kinds of damage: an empty file, XML cut off inside an attribute, and bytes that are
    // not XML at all.
    const char* damaged[] = { "", "<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"color_set\" val", "not xml at all \x01\x02" };
    for (const char* content : damaged)
    {
        // The fixture removed the folder, and the file can't be written without its parent
        // directory.
        file.getParentDirectory().createDirectory();
        file.replaceWithText (content);
        {
            PropertyProxy settings;
            EXPECT_EQ (settings.getIntValue (settings::kColourSet, 5), 5);
            EXPECT_EQ (settings.getIntValue (settings::kOScopeBlur, 1), 1);
        }
        // Neither reading nor destroying the proxy may write defaults back over the damaged file.
        EXPECT_EQ (file.loadFileAsString(), juce::String (content)) << "reading must not rewrite the file";
    }
    {
        PropertyProxy settings;
        // The first save replaces the damaged file with a readable one, which the next proxy
        // loads.
        settings.setValueAndSave (settings::kColourSet, 2);
    }
    PropertyProxy settings;
    EXPECT_EQ (settings.getIntValue (settings::kColourSet, 5), 2);
}

TEST_F (SettingsTest, PasswordIsNeverStoredReadable)
{
    const juce::String secret ("correct horse battery staple");
    {
        PropertyProxy settings;
        settings.setPasswordAndSave (secret);
        // getPassword returns the plain text, while the file holds only the sealed form carrying
        // the prefix.
        EXPECT_EQ (settings.getPassword(), secret);
    }
    const auto text = PropertyProxy::settingsFile().loadFileAsString();
    EXPECT_FALSE (text.contains (secret));
    EXPECT_TRUE (text.contains (PasswordProtection::kPrefix));

    const auto keyFile = PropertyProxy::settingsFolder().getChildFile ("SolvaneKV.key");
    struct stat st
    {};
    ASSERT_EQ (::stat (keyFile.getFullPathName().toRawUTF8(), &st), 0);
    // The key file must be readable and writable by its owner only.
    EXPECT_EQ (st.st_mode & 0777, 0600u);

    PropertyProxy settings;
    // A fresh proxy reads the same key file and unseals the stored value back to the original
    // text.
    EXPECT_EQ (settings.getPassword(), secret);
}

TEST_F (SettingsTest, PlainPasswordsFromOlderFilesAreAccepted)
{
    PropertyProxy settings;
    // A value stored under the password key without the prefix is returned as it stands.
    settings.setValueAndSave (settings::kPassword, "plain-old-password");
    EXPECT_EQ (settings.getPassword(), "plain-old-password");
}

TEST_F (SettingsTest, SealedValuesFromAnotherKeyOrDamagedReadEmpty)
{
    const auto folder = PropertyProxy::settingsFolder();
    folder.createDirectory();
    // Two protectors with separate key files behave as two different keys.
    PasswordProtection mine (folder.getChildFile ("a.key")), theirs (folder.getChildFile ("b.key"));
    const auto sealed = theirs.protect ("secret");
    EXPECT_EQ (theirs.unprotect (sealed), "secret");
    EXPECT_EQ (mine.unprotect (sealed), "");
    // Overwriting the last four characters damages the sealed text; unprotect then returns an
    // empty string instead of throwing.
    EXPECT_EQ (theirs.unprotect (sealed.dropLastCharacters (4) + "AAAA"), "");
    EXPECT_EQ (theirs.unprotect (juce::String (PasswordProtection::kPrefix) + "!!"), "");
    EXPECT_NE (theirs.protect ("secret"), sealed) << "every seal uses a fresh nonce";
}
