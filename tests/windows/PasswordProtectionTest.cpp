// The stored service password under the Windows per-user data protection, and
// where the settings live on Windows. Runs under wine with a prefix of its own,
// so %APPDATA% is that prefix's roaming folder.
#include "core/PasswordProtection.h"
#include "core/PropertyProxy.h"
#include "presets/PresetCache.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

using namespace solvane;

namespace
{
// Wipes the settings folder before and after each test, so no test sees a settings file or key
// left behind by another.
struct WindowsSettings : ::testing::Test
{
    void SetUp() override { PropertyProxy::settingsFolder().deleteRecursively(); }
    void TearDown() override { PropertyProxy::settingsFolder().deleteRecursively(); }
};

juce::File roamingAppData()
{
    wchar_t buffer[MAX_PATH] = {};
    const DWORD n = GetEnvironmentVariableW (L"APPDATA", buffer, MAX_PATH);
    // GetEnvironmentVariableW returns 0 when the variable is unset and a size of at least MAX_PATH
    // when the buffer is too small. Both cases give an empty File, which the isDirectory assertion
    // then rejects.
    return n > 0 && n < MAX_PATH ? juce::File (juce::String (buffer)) : juce::File();
}

// A value some other program sealed for the same user, without our purpose.
juce::String sealedByAnotherProgram (const char* plain)
{
    DATA_BLOB in { (DWORD) std::strlen (plain), (BYTE*) plain };
    DATA_BLOB out {};
    // Sealed with no optional entropy and with any prompt forbidden. On failure an empty string is
    // returned, which the caller asserts against.
    if (! CryptProtectData (&in, L"other", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return {};
    auto text = juce::Base64::toBase64 (out.pbData, out.cbData);
    // CryptProtectData allocates the output buffer itself, so it is released with LocalFree once
    // it has been copied into Base64.
    LocalFree (out.pbData);
    return text;
}
} // namespace

TEST_F (WindowsSettings, SettingsAndPresetCacheLiveInTheRoamingApplicationData)
{
    const auto appData = roamingAppData();
    ASSERT_TRUE (appData.isDirectory()) << "APPDATA is not set in this prefix";
    // Both expected paths are built from APPDATA, so this checks that the settings resolve under
    // the roaming folder of this prefix.
    EXPECT_EQ (PropertyProxy::settingsFile(), appData.getChildFile ("SolvaneKV").getChildFile ("SolvaneKV.settings"));
    EXPECT_EQ (PropertyProxy::settingsFolder().getChildFile (PresetCache::kFolderName),
               appData.getChildFile ("SolvaneKV").getChildFile ("presetcache"));

    {
        PropertyProxy settings;
        // The inner scope destroys the proxy before the file is checked, so the saved file is what
        // gets tested.
        settings.setValueAndSave (settings::kEmail, "someone@example.org");
    }
    EXPECT_TRUE (appData.getChildFile ("SolvaneKV\\SolvaneKV.settings").existsAsFile());
}

TEST_F (WindowsSettings, PasswordRoundTripNeverStoresItReadable)
{
    // The escapes are UTF-8 multi-byte characters, so the round trip also checks non-ASCII text.
    const juce::String secret = juce::CharPointer_UTF8 ("correct horse \xc3\xa9t\xc3\xa9 battery");
    {
        PropertyProxy settings;
        settings.setPasswordAndSave (secret);
        EXPECT_EQ (settings.getPassword(), secret);
    }
    const auto text = PropertyProxy::settingsFile().loadFileAsString();
    EXPECT_FALSE (text.contains ("correct horse"));
    // The stored form carries the dpapi1: prefix in place of the readable text.
    EXPECT_TRUE (text.contains ("dpapi1:"));
    EXPECT_FALSE (PropertyProxy::settingsFolder().getChildFile ("SolvaneKV.key").exists())
        << "the system keeps the key on Windows";

    // A new proxy has only the file to go on, so this proves the sealed value decodes from disk.
    PropertyProxy settings;
    EXPECT_EQ (settings.getPassword(), secret) << "read back by a fresh proxy";
}

TEST_F (WindowsSettings, PlainPasswordsAreAccepted)
{
    PropertyProxy settings;
    // A value stored under the password key without the prefix comes back unchanged.
    settings.setValueAndSave (settings::kPassword, "plain-old-password");
    EXPECT_EQ (settings.getPassword(), "plain-old-password");
}

TEST_F (WindowsSettings, ForeignOrDamagedValuesReadEmpty)
{
    // The key file path is passed in, but on Windows no key file is expected to be written.
    PasswordProtection protection (PropertyProxy::settingsFolder().getChildFile ("unused.key"));
    const auto sealed = protection.protect ("secret");
    ASSERT_TRUE (sealed.startsWith ("dpapi1:"));
    ASSERT_EQ (protection.unprotect (sealed), "secret");

    const auto foreign = sealedByAnotherProgram ("secret");
    ASSERT_TRUE (foreign.isNotEmpty());
    juce::MemoryOutputStream blob;
    // substring (7) skips the seven characters of the dpapi1: prefix and decodes the rest to the
    // raw blob.
    ASSERT_TRUE (juce::Base64::convertFromBase64 (blob, sealed.substring (7)));
    auto damaged = blob.getMemoryBlock();
    // The blob ends in the signature over the sealed text; some header bytes
    // before it are not covered, so change a byte the check must see.
    static_cast<char*> (damaged.getData())[damaged.getSize() - 1] ^= 0x40;
    auto truncated = blob.getMemoryBlock();
    // Keeps only the first third of the blob's bytes.
    truncated.setSize (truncated.getSize() / 3);

    struct Case
    {
        const char* what;
        juce::String stored;
    };
    // Every entry keeps the prefix, so each one reaches the decoding path instead of being read as
    // a plain password.
    const Case table[] = { { "sealed by another program", "dpapi1:" + foreign },
                           { "signature changed", "dpapi1:" + juce::Base64::toBase64 (damaged.getData(), damaged.getSize()) },
                           { "cut short", "dpapi1:" + juce::Base64::toBase64 (truncated.getData(), truncated.getSize()) },
                           { "not base64", "dpapi1:!!" },
                           { "nothing after the prefix", "dpapi1:" } };
    for (const auto& c : table)
        EXPECT_EQ (protection.unprotect (c.stored), "") << c.what;
    // Empty input gives an empty string rather than a sealed blob.
    EXPECT_EQ (protection.protect (""), "");
}

int main (int argc, char** argv)
{
    // Keeps JUCE initialised for the whole test run.
    juce::ScopedJuceInitialiser_GUI juce;
    testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
