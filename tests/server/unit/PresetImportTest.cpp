// Importing preset files into a real SQLite storage: what is stored, what is
// replaced, and how damaged files are reported without stopping the rest.
#include "PasswordHasher.h"
#include "PresetImport.h"
#include "PresetStore.h"
#include "protocol/PresetFileFormat.h"
#include "protocol/ProgramImage.h"
#include "protocol/PasswordEncoding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <tuple>
#include <unistd.h>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace
{
// An image every reader accepts, different for every seed; laid out from the
// documented offsets, not from the code under test.
std::vector<std::uint8_t> validImage (unsigned seed)
{
    // 23758 bytes: 1770 floats drawn from 0 to 1 at the start, 1.0 at offset 7080, then 4096
    // floats from -1 to 1 at offset 7092, which end at 7092 + 4 * 4096 = 23476; the rest stays
    // zero. The seeded mt19937 makes the same seed give the same bytes.
    std::vector<std::uint8_t> image (23758, 0);
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f), wave (-1.0f, 1.0f);
    auto put = [&image] (std::size_t offset, float v) { std::memcpy (image.data() + offset, &v, 4); };
    for (std::size_t i = 0; i < 1770; ++i)
        put (4 * i, unit (random));
    put (7080, 1.0f);
    for (std::size_t i = 0; i < 4096; ++i)
        put (7092 + 4 * i, wave (random));
    return image;
}

PresetMetaData description (const std::string& name, const std::string& author, const std::string& comments, std::int32_t categories)
{
    // The lastModified set here is one the import must not keep, and every description is public
    // with programVersion 103.
    PresetMetaData m = makeEmptyPresetMetaData();
    setFieldText (m.name, name);
    setFieldText (m.author, author);
    setFieldText (m.comments, comments);
    setFieldText (m.lastModified, "2020-01-02 03:04:05");
    m.categories = categories;
    m.presetPublic = 1;
    m.programVersion = 103;
    return m;
}

void writeAll (const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    // Parent folders are created first so nested paths such as bank/pads/ can be written directly.
    fs::create_directories (path.parent_path());
    std::ofstream out (path, std::ios::binary);
    out.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());
}

class PresetImport : public testing::Test
{
protected:
    void SetUp() override
    {
        // The process id and test name give each test its own folder and database; removing it
        // first clears anything a crashed run left behind.
        folder = fs::temp_directory_path() / ("solvane-import-" + std::to_string (::getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all (folder);
        fs::create_directories (folder);
        store = openPresetStore ("sqlite://" + (folder / "presets.db").string(), 2);
    }
    void TearDown() override
    {
        // The store is closed before its folder is removed, so the database files are no longer in
        // use.
        store.reset();
        fs::remove_all (folder);
    }

    // A preset file as the plug-in writes it; returns its image.
    std::vector<std::uint8_t> writePreset (const std::string& relativePath, const PresetMetaData& m, unsigned seed)
    {
        const auto image = validImage (seed);
        writeAll (folder / relativePath, solvane::presetfile::join (m, image.data(), image.size()));
        return image;
    }

    ImportResult import (const std::vector<std::string>& paths, const ImportOptions& options = {})
    {
        // Both streams are emptied so each check sees only the messages of the latest import.
        out.str ({});
        err.str ({});
        return importPresetFiles (*store, paths, options, out, err);
    }

    std::vector<StoredPresetInfo> listed (const std::string& viewer = {})
    {
        PresetQuery q;
        q.viewer = viewer;
        // The limit is well above any test's count so everything the viewer may see is listed; an
        // empty viewer sees only public presets.
        q.limit = 1000;
        return store->listPresets (q).presets;
    }

    fs::path folder;
    std::unique_ptr<PresetStore> store;
    std::ostringstream out, err;
};
} // namespace

TEST_F (PresetImport, AFolderIsImportedAndBadFilesAreReportedByName)
{
    const auto pad = writePreset ("bank/pads/Glass Pad.SolvaneKVPreset", description ("Glass Pad", "factory", "hold a chord", 4), 1);
    const auto bass = writePreset ("bank/Sub Bass.SolvaneKVPreset", description ("Sub Bass", "factory", "play low", 1), 2);
    // The lower-case extension is still imported, so the extension is matched without regard to
    // case.
    const auto lead = writePreset ("bank/lead.solvanekvpreset", description ("Saw Lead", "factory", "", 16), 3);

    // One byte short, one byte over, a parameter out of range, a waveform value out of range.
    auto file = solvane::presetfile::join (description ("Short", "factory", "", 1), pad.data(), pad.size());
    // The whole file is 25534 bytes, so dropping one byte gives the 25533 the report names and
    // adding one gives 25535.
    writeAll (folder / "bank/short.SolvaneKVPreset", std::vector<std::uint8_t> (file.begin(), file.end() - 1));
    auto longer = file;
    longer.push_back (0);
    writeAll (folder / "bank/long.SolvaneKVPreset", longer);
    auto damaged = file;
    // The image starts at byte 25534 - 23758 = 1776 of the file; the sixth float is set to 1.5,
    // above the 0 to 1 range validImage keeps there.
    solvane::image::writeFloat (damaged.data() + 1776, 4 * 5, 1.5f);
    writeAll (folder / "bank/damaged.SolvaneKVPreset", damaged);
    auto badWave = file;
    // The 101st waveform value is set just below -1.
    solvane::image::writeFloat (badWave.data() + 1776, 7092 + 4 * 100, -1.01f);
    writeAll (folder / "bank/badwave.SolvaneKVPreset", badWave);
    // A file without the preset extension is neither imported nor counted as skipped.
    writeAll (folder / "bank/notes.txt", { 'x' });

    const auto result = import ({ (folder / "bank").string() });
    EXPECT_EQ (result.imported, 3);
    EXPECT_EQ (result.replaced, 0);
    EXPECT_EQ (result.skipped, 4);
    const std::string problems = err.str();
    for (const char* name : { "short", "long", "damaged", "badwave" })
        EXPECT_NE (problems.find ((folder / "bank" / (std::string (name) + ".SolvaneKVPreset")).string() + ": "), std::string::npos) << problems;
    EXPECT_NE (problems.find ("short.SolvaneKVPreset: wrong size: 25533 bytes"), std::string::npos) << problems;
    EXPECT_NE (problems.find ("long.SolvaneKVPreset: wrong size: 25535 bytes"), std::string::npos) << problems;
    EXPECT_EQ (problems.find ("notes.txt"), std::string::npos);

    const auto presets = listed();
    ASSERT_EQ (presets.size(), 3u);
    for (const auto& [name, image, categories, comments] :
         { std::tuple { "Glass Pad", pad, 4, "hold a chord" }, { "Sub Bass", bass, 1, "play low" }, { "Saw Lead", lead, 16, "" } })
    {
        StoredPresetInfo info;
        const auto bytes = store->loadPreset ("factory", name, {}, &info);
        ASSERT_TRUE (bytes.has_value()) << name;
        // The stored bytes equal the image from validImage, so only the program part of the file
        // is kept, without the description.
        EXPECT_EQ (*bytes, image) << name << ": the program bytes exactly as in the file";
        EXPECT_EQ (info.categories, categories);
        EXPECT_EQ (info.comments, comments);
        EXPECT_TRUE (info.isPublic);
        EXPECT_EQ (info.programVersion, 103);
        EXPECT_NE (info.lastModified, "2020-01-02 03:04:05") << "the library's own time of the import";
    }
}

TEST_F (PresetImport, ASecondImportReplacesTheSameNameAndAuthorAndKeepsTheRest)
{
    writePreset ("one/Warm.SolvaneKVPreset", description ("Warm", "ann@example.org", "first", 2), 10);
    const auto keep = writePreset ("one/Keep.SolvaneKVPreset", description ("Keep", "ann@example.org", "", 2), 11);
    const auto bobsWarm = writePreset ("bob/Warm.SolvaneKVPreset", description ("Warm", "bob@example.org", "bob's", 2), 12);
    // Both folders go in one call: ann's two presets and bob's Warm.
    ASSERT_EQ (import ({ (folder / "one").string(), (folder / "bob").string() }).imported, 3);

    const auto newWarm = writePreset ("two/Warm.SolvaneKVPreset", description ("Warm", "ann@example.org", "second", 4), 13);
    const auto again = import ({ (folder / "two/Warm.SolvaneKVPreset").string() });
    // A replacement counts in imported as well as in replaced.
    EXPECT_EQ (again.imported, 1);
    EXPECT_EQ (again.replaced, 1);
    EXPECT_NE (out.str().find ("replaced \"Warm\" by ann@example.org"), std::string::npos) << out.str();

    // Still three presets: ann's Warm was replaced, and bob's Warm, which shares the name but not
    // the author, stayed.
    EXPECT_EQ (listed().size(), 3u);
    StoredPresetInfo info;
    EXPECT_EQ (store->loadPreset ("ann@example.org", "Warm", {}, &info), newWarm);
    EXPECT_EQ (info.comments, "second");
    EXPECT_EQ (info.categories, 4);
    EXPECT_EQ (store->loadPreset ("ann@example.org", "Keep", {}), keep);
    EXPECT_EQ (store->loadPreset ("bob@example.org", "Warm", {}), bobsWarm);
}

TEST_F (PresetImport, AuthorAndPrivacyFromTheCommandLine)
{
    // carol already has an account with a known hash, kept for the comparison below.
    const std::string existingHash = passwordhash::hashDigest (presetservice::passwordDigestHex ("carol pw"));
    ASSERT_TRUE (store->addAccount ({ "carol@example.org", existingHash, "2026-01-01 00:00:00" }));
    const auto image = writePreset ("Secret.SolvaneKVPreset", description ("Secret", "factory", "", 8), 20);
    writePreset ("Open.SolvaneKVPreset", description ("Open", "factory", "", 8), 21);

    // The options name carol as author and make the preset private, overriding the factory author
    // in the file.
    const auto result = import ({ (folder / "Secret.SolvaneKVPreset").string() }, { "carol@example.org", false });
    EXPECT_EQ (result.imported, 1);
    EXPECT_TRUE (listed().empty()) << "a private preset is nobody else's to see";
    ASSERT_EQ (listed ("carol@example.org").size(), 1u);
    EXPECT_EQ (listed ("carol@example.org")[0].author, "carol@example.org");
    // Loading with carol as viewer succeeds; with no viewer the private preset is not found.
    EXPECT_EQ (store->loadPreset ("carol@example.org", "Secret", "carol@example.org"), image);
    EXPECT_FALSE (store->loadPreset ("carol@example.org", "Secret", {}).has_value());
    EXPECT_EQ (store->findAccount ("carol@example.org")->passwordHash, existingHash) << "an existing account is left as it is";
    // No factory account appears, since the file's own author was replaced.
    EXPECT_FALSE (store->findAccount ("factory").has_value());

    // An author without an account gets one that no password opens.
    EXPECT_EQ (import ({ (folder / "Open.SolvaneKVPreset").string() }).imported, 1);
    const auto factory = store->findAccount ("factory");
    ASSERT_TRUE (factory.has_value());
    // None of these guesses, the empty one included, verifies against the new account's hash.
    for (const char* guess : { "", "factory", "!imported presets only: no password" })
        EXPECT_FALSE (passwordhash::verifyDigest (factory->passwordHash, presetservice::passwordDigestHex (guess))) << guess;
    EXPECT_NE (out.str().find ("added account factory without a password"), std::string::npos);
}

TEST_F (PresetImport, FilesWithoutNameOrAuthorAreSkipped)
{
    writePreset ("NoAuthor.SolvaneKVPreset", description ("No Author", "", "", 1), 30);
    // A name of spaces alone counts as no name.
    writePreset ("NoName.SolvaneKVPreset", description ("   ", "ann@example.org", "", 1), 31);
    // A description without a name falls back to the name inside the program.
    auto image = validImage (32);
    // 23476 is where validImage's waveform values end; the text written there is the name the
    // import falls back to.
    std::memcpy (image.data() + 23476, "Inner Name", 10);
    writeAll (folder / "Inner.SolvaneKVPreset", solvane::presetfile::join (description ("", "ann@example.org", "", 1), image.data(), image.size()));

    // The folder holds the three presets and presets.db, which is ignored; the missing path adds a
    // third skip beside NoAuthor and NoName.
    const auto result = import ({ folder.string(), (folder / "missing.SolvaneKVPreset").string() });
    EXPECT_EQ (result.imported, 1);
    EXPECT_EQ (result.skipped, 3);
    EXPECT_NE (err.str().find ("NoAuthor.SolvaneKVPreset: the preset names no author"), std::string::npos) << err.str();
    EXPECT_NE (err.str().find ("NoName.SolvaneKVPreset: the preset has no name"), std::string::npos) << err.str();
    EXPECT_NE (err.str().find ("missing.SolvaneKVPreset: no such file or folder"), std::string::npos) << err.str();
    EXPECT_EQ (store->loadPreset ("ann@example.org", "Inner Name", {}), image);

    // Named with --author, the file without one is imported.
    EXPECT_EQ (import ({ (folder / "NoAuthor.SolvaneKVPreset").string() }, { "dan@example.org", true }).imported, 1);
}

TEST_F (PresetImport, TheExitCodeSaysWhetherAnythingWasLeftOut)
{
    writePreset ("good/A.SolvaneKVPreset", description ("A", "ann@example.org", "", 1), 40);
    writeAll (folder / "bad/B.SolvaneKVPreset", std::vector<std::uint8_t> (100, 0));
    fs::create_directories (folder / "empty");
    std::ostringstream o, e;
    // 0 means nothing was skipped, and the summary line reports the counts.
    EXPECT_EQ (runImportCommand (*store, { (folder / "good").string() }, {}, o, e), 0);
    EXPECT_NE (o.str().find ("imported 1 presets (0 replaced), skipped 0"), std::string::npos) << o.str();
    // A skipped file makes the result 1, and so does a folder with no preset files at all.
    EXPECT_EQ (runImportCommand (*store, { (folder / "good").string(), (folder / "bad").string() }, {}, o, e), 1);
    EXPECT_EQ (runImportCommand (*store, { (folder / "empty").string() }, {}, o, e), 1);
    // A is imported again as a replacement of itself, so one preset remains.
    EXPECT_EQ (store->countPresets(), 1);
}
