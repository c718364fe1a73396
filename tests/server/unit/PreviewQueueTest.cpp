// The preview queue over a real storage, SQLite and PostgreSQL: every public
// preset gets its preview, a changed preset gets a new one, refusals are kept
// and not retried, claims keep two workers (or servers) apart and expire with
// a dead worker, and the workers stop cleanly.
#include "PresetStore.h"
#include "page/PreviewPicture.h"
#include "page/PreviewQueue.h"
#include "page/PreviewRenderer.h"
#include "page/VorbisCodec.h"
#include "protocol/PresetFileFormat.h"
#include "support/TemporaryPostgres.h"

#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
using BankPreset = preview::PresetFileContents;

// Loads a preset from the factory bank, found under SOLVANE_FACTORY_BANK as
// factory_<name>.SolvaneKVPreset.
BankPreset bankPreset (const std::string& name)
{
    return preview::readPresetFile ((fs::path (SOLVANE_FACTORY_BANK) / ("factory_" + name + ".SolvaneKVPreset")).string());
}

TemporaryPostgres& postgres()
{
    // The function-local static starts the PostgreSQL server on first use, which happens only in
    // the postgresql runs, and shares it across all of them.
    static TemporaryPostgres server;
    return server;
}

// Converts seconds to the microsecond times passed to claimPreviewJob: micros (60) is 60000000.
std::int64_t micros (double seconds) { return (std::int64_t) (seconds * 1.0e6); }

class PreviewQueueOnStorage : public testing::TestWithParam<std::string>
{
protected:
    void SetUp() override
    {
        if (GetParam() == "sqlite")
        {
            // The process id keeps concurrent test binaries from sharing a database; removing
            // first clears what an earlier crashed run left.
            folder = fs::temp_directory_path() / ("solvane-previews-" + std::to_string (::getpid()));
            fs::remove_all (folder);
            fs::create_directories (folder);
            store = openPresetStore ("sqlite://" + (folder / "presets.db").string(), 4);
        }
        else
        {
            // A clean schema for every test.
            {
                pqxx::connection c (postgres().url());
                pqxx::work w (c);
                // Dropping and recreating the public schema removes every table an earlier test
                // made; the inner block commits and closes this connection before the store opens
                // its own.
                w.exec ("DROP SCHEMA public CASCADE; CREATE SCHEMA public");
                w.commit();
            }
            store = openPresetStore (postgres().url(), 4);
        }
        // save attributes every preset to this author.
        ASSERT_TRUE (store->addAccount ({ "ann@example.org", "hash", "2026-12-14 00:00:00" }));
    }
    void TearDown() override
    {
        store.reset();
        if (! folder.empty())
            fs::remove_all (folder);
    }

    void save (const std::string& name, const BankPreset& preset, bool isPublic = true)
    {
        StoredPresetInfo info;
        info.name = name;
        info.author = "ann@example.org";
        info.lastModified = "2026-12-14 00:00:00";
        info.categories = preset.categories;
        info.isPublic = isPublic;
        info.programVersion = 103;
        // Each save passes the next stamp: 1001, 1002 and so on.
        ASSERT_TRUE (store->savePreset (info, preset.image, ++stamp));
    }

    PreviewQueue::Settings settings (int workers = 0)
    {
        PreviewQueue::Settings s;
        // Tests that call runOne themselves use the default of no workers.
        s.workers = workers;
        s.workerName = "test";
        s.pollSeconds = 0.05;
        return s;
    }

    fs::path folder;
    std::unique_ptr<PresetStore> store;
    std::int64_t stamp = 1000;
};
} // namespace

TEST_P (PreviewQueueOnStorage, EveryPublicPresetGetsAPlayablePreviewAndAPicture)
{
    save ("Pad", bankPreset ("Breathing_Pad"));
    save ("Bass", bankPreset ("Deep_Sub"));
    save ("Secret", bankPreset ("Felt_Keys"), false);
    // Two of the three saved presets are public, and only those are pending.
    EXPECT_EQ (store->countPendingPreviews(), 2);
    EXPECT_FALSE (store->loadPreview ("ann@example.org", "Pad").has_value());

    PreviewQueue queue (*store, settings());
    // Each runOne handles one pending preset and reports whether there was one.
    EXPECT_TRUE (queue.runOne());
    EXPECT_TRUE (queue.runOne());
    EXPECT_FALSE (queue.runOne()); // private presets are not previewed
    EXPECT_EQ (store->countPendingPreviews(), 0);

    for (const char* name : { "Pad", "Bass" })
    {
        const auto preview = store->loadPreview ("ann@example.org", name);
        ASSERT_TRUE (preview.has_value()) << name;
        const auto decoded = preview::decodeVorbis (preview->audio);
        ASSERT_TRUE (decoded.ok) << decoded.problem;
        // The decoded audio lasts exactly kPreviewSeconds, and the profile holds one entry per
        // kSliceSeconds slice, rounded to the nearest count.
        EXPECT_EQ (decoded.left.size(), (std::size_t) (preview::kPreviewSeconds * preview::kSampleRate));
        EXPECT_EQ (preview->profile.size(), (std::size_t) (preview::kPreviewSeconds / preview::kSliceSeconds + 0.5));
    }
    EXPECT_FALSE (store->loadPreview ("ann@example.org", "Secret").has_value());
    EXPECT_FALSE (store->loadPreview ("ann@example.org", "Nothing").has_value());
}

TEST_P (PreviewQueueOnStorage, AChangedPresetIsPreviewedAgainAndADeletedOneTakesItsPreviewAlong)
{
    save ("Keys", bankPreset ("Felt_Keys"));
    PreviewQueue queue (*store, settings());
    ASSERT_TRUE (queue.runOne());
    const auto first = store->loadPreview ("ann@example.org", "Keys");
    ASSERT_TRUE (first.has_value());

    // The same name, now a bass: the old preview is not shown for the new sound.
    save ("Keys", bankPreset ("Rubber_Pluck"));
    // Saving under the same name discards the old preview at once and queues the preset again.
    EXPECT_EQ (store->countPendingPreviews(), 1);
    EXPECT_FALSE (store->loadPreview ("ann@example.org", "Keys").has_value());
    ASSERT_TRUE (queue.runOne());
    const auto second = store->loadPreview ("ann@example.org", "Keys");
    ASSERT_TRUE (second.has_value());
    EXPECT_NE (second->audio, first->audio);

    ASSERT_TRUE (store->deletePreset ("ann@example.org", "Keys"));
    // After a delete and a fresh save no preview survives, and the store's integrity check finds
    // nothing.
    save ("Keys", bankPreset ("Felt_Keys"));
    EXPECT_FALSE (store->loadPreview ("ann@example.org", "Keys").has_value());
    EXPECT_EQ (store->integrityProblems(), "");
}

TEST_P (PreviewQueueOnStorage, APresetWithoutSoundIsRefusedOnceAndNotRetried)
{
    auto silent = bankPreset ("Breathing_Pad");
    const float zero = 0.0f;
    std::memcpy (silent.image.data() + 4 * 33, &zero, 4); // volume 0
    save ("Silent", silent);
    PreviewQueue queue (*store, settings());
    // runOne reports the job as handled even though no preview is stored, and the preset leaves
    // the pending count, so a second call finds nothing to do.
    EXPECT_TRUE (queue.runOne());
    EXPECT_FALSE (store->loadPreview ("ann@example.org", "Silent").has_value());
    EXPECT_EQ (store->countPendingPreviews(), 0);
    EXPECT_FALSE (queue.runOne());
}

TEST_P (PreviewQueueOnStorage, ClaimsKeepWorkersApartUntilTheirLeaseEnds)
{
    save ("One", bankPreset ("Deep_Sub"));
    save ("Two", bankPreset ("Felt_Keys"));
    // Each claim holds a 60-second lease from now, and the two claimers get different presets.
    const std::int64_t now = micros (1000.0);
    const auto a = store->claimPreviewJob ("server-a", now, now + micros (60));
    const auto b = store->claimPreviewJob ("server-b", now, now + micros (60));
    ASSERT_TRUE (a.has_value() && b.has_value());
    EXPECT_NE (a->presetId, b->presetId);
    // Newest first.
    EXPECT_EQ (a->name, "Two");
    // At 30 seconds both presets are still leased, so a third claimer gets nothing.
    EXPECT_FALSE (store->claimPreviewJob ("server-c", now + micros (30), now + micros (90)).has_value());

    // server-a died: after its lease, its preset is taken over.
    const auto c = store->claimPreviewJob ("server-c", now + micros (61), now + micros (120));
    ASSERT_TRUE (c.has_value());
    // Both leases end at 60 seconds, so at 61 either preset may be taken.
    EXPECT_TRUE (c->presetId == a->presetId || c->presetId == b->presetId);
    // The claim carries the full program image of 23758 bytes.
    EXPECT_EQ (c->image.size(), 23758u);
}

TEST_P (PreviewQueueOnStorage, WorkersPreviewUploadsWhenWokenAndNeverRunMoreRendersThanAllowed)
{
    for (const char* name : { "Breathing_Pad", "Deep_Sub", "Felt_Keys", "Rubber_Pluck", "Supersaw_Lead" })
        save (name, bankPreset (name));
    PreviewQueue queue (*store, settings (2));
    // wake prompts the workers to handle the saved presets; the loop checks every 20 milliseconds
    // for up to 60 seconds.
    queue.wake();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (store->countPendingPreviews() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    EXPECT_EQ (store->countPendingPreviews(), 0);
    // With two workers, at most two renders ran at the same time, and at least one ran.
    EXPECT_LE (queue.peakConcurrentRenders(), 2);
    EXPECT_GE (queue.peakConcurrentRenders(), 1);
}

TEST_P (PreviewQueueOnStorage, StoppingWhileWorkersWaitEndsAtOnce)
{
    auto s = settings (3);
    // An hour-long poll means the workers would sleep far past the 10-second limit unless
    // destroying the queue interrupts their wait.
    s.pollSeconds = 3600.0;
    const auto started = std::chrono::steady_clock::now();
    {
        PreviewQueue queue (*store, s);
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (10));
}

// The name generator turns the parameter into the test name suffix, so runs read as .../sqlite and
// .../postgresql.
INSTANTIATE_TEST_SUITE_P (Storage, PreviewQueueOnStorage, testing::Values ("sqlite", "postgresql"),
                          [] (const testing::TestParamInfo<std::string>& param) { return param.param; });
