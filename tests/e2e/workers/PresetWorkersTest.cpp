// The five preset workers against the real preset server: the process-wide
// one-second spacing, every outcome text a real reply or a real unreachable
// address produces, and the hand-over of a worker that is still talking.
#include "core/PropertyProxy.h"
#include "plugin/PluginProcessor.h"
#include "presets/GetMetaDataThread.h"
#include "presets/ListPresetThread.h"
#include "presets/LoadPresetThread.h"
#include "presets/PresetCache.h"
#include "protocol/PresetServerAddress.h"
#include "presets/PresetServerClient.h"
#include "presets/SaveDeletePresetThread.h"
#include "presets/UpdateServerIpThread.h"
#include "support/PresetSeeds.h"
#include "support/MessageLoop.h"
#include "support/TestServer.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <thread>

namespace
{
// Passed to the server as --latest-version; the metadata case expects this number back whenever
// the server is reached.
constexpr int kLatestVersion = 104;
// Each runToEnd waits up to 30 seconds for a worker's thread.
constexpr auto kWorkerDeadline = std::chrono::seconds (30);

struct SharedServer
{
    TemporaryFolder folder;
    std::unique_ptr<TestServer> server;
};
SharedServer* shared = nullptr;

// Runs a worker's thread to its end and returns how long that took.
std::int64_t runToEnd (PresetsPageThread& w)
{
    // Time is measured from before startThread, so the result includes any spacing wait; a thread
    // still running at the deadline is reported as a failure, but its elapsed time is still
    // returned.
    const auto start = PresetsPageThread::nowMs();
    w.startThread();
    const auto deadline = std::chrono::steady_clock::now() + kWorkerDeadline;
    while (w.isThreadRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    EXPECT_FALSE (w.isThreadRunning()) << w.getThreadName();
    return PresetsPageThread::nowMs() - start;
}
} // namespace

class PresetWorkers : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        shared = new SharedServer();
        shared->server = std::make_unique<TestServer> (shared->folder.path(),
                                                       std::vector<std::string> { "--latest-version", std::to_string (kLatestVersion) });
        shared->server->connectClients();
        // What the status cases download, delete and search for.
        e2e::upload (TestServer::kBob, TestServer::kBobPassword, e2e::describeUpload ("status seed bob", TestServer::kBob),
                     e2e::makeSoundImage (1));
        e2e::upload (TestServer::kAnn, TestServer::kAnnPassword, e2e::describeUpload ("status seed ann", TestServer::kAnn),
                     e2e::makeSoundImage (2));
    }
    static void TearDownTestSuite()
    {
        delete shared;
        shared = nullptr;
    }

    void SetUp() override
    {
        // Every test starts from the real server's address, port and key, since earlier tests and
        // cases point the client state elsewhere.
        server().connectClients();
        setCredentials (TestServer::kAnn, TestServer::kAnnPassword);
    }
    void TearDown() override
    {
        processor.getSettings().setValueAndSave (solvane::settings::kEnableLocalCache, 0);
        solvane::PropertyProxy::settingsFolder().getChildFile (PresetCache::kFolderName).deleteRecursively();
    }

    static TestServer& server() { return *shared->server; }
    void setCredentials (const std::string& email, const std::string& password)
    {
        processor.getSettings().setValueAndSave (solvane::settings::kEmail, juce::String (email));
        processor.getSettings().setPasswordAndSave (juce::String (password));
    }
    // Searches as Ann and returns the first entry whose name matches exactly; when none matches it
    // records a failure and returns empty metadata so the test can go on.
    static PresetMetaData listed (const std::string& name)
    {
        for (const auto& d : e2e::listAll (name, TestServer::kAnn, TestServer::kAnnPassword))
            if (fieldText (d.name) == name)
                return d;
        ADD_FAILURE() << name << " is not on the server";
        return makeEmptyPresetMetaData();
    }

    ZuviDevi2AudioProcessor processor;
};

TEST_F (PresetWorkers, AddressLookupFindsTheServerAndItsKey)
{
    // A bogus address and an empty key, so a passing check proves the lookup thread wrote both.
    presetservice::setServerAddress ("somewhere.invalid");
    presetservice::setServerPublicKey ({});
    UpdateServerIpThread found (processor);
    runToEnd (found);
    EXPECT_TRUE (found.hasSucceeded());
    EXPECT_EQ (found.getErrorMessage(), "");
    EXPECT_EQ (presetservice::getServerAddress(), "127.0.0.1");
    EXPECT_FALSE (presetservice::getServerPublicKey().empty());

    // A lookup page nobody answers: no address, no key, failure without a text.
    TestServer::pointClientsAtNothing();
    // With the lookup pointed at a dead port, the thread leaves both the address and the key empty
    // and gives no error text.
    UpdateServerIpThread lost (processor);
    runToEnd (lost);
    EXPECT_FALSE (lost.hasSucceeded());
    EXPECT_EQ (lost.getErrorMessage(), "");
    EXPECT_EQ (presetservice::getServerAddress(), "");
    EXPECT_TRUE (presetservice::getServerPublicKey().empty());
}

TEST_F (PresetWorkers, ExchangesAreSpacedOneSecondApart)
{
    // A worker ends; the next starts 300 ms later and waits about 700 ms more.
    GetMetaDataThread first (processor);
    runToEnd (first);
    // The last request time marks the moment the first exchange ended.
    const auto firstEnded = PresetsPageThread::getLastRequestTime();
    // Waits until 300 ms have passed since then before the next worker starts.
    while (PresetsPageThread::nowMs() < firstEnded + 300)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    const auto secondStarted = PresetsPageThread::nowMs();

    ListPresetThread second (processor, "status seed", 0);
    runToEnd (second);
    EXPECT_TRUE (second.hasSucceeded()) << second.getErrorMessage();
    // With one-second spacing, 1000 - 300 = 700 ms is about the longest the second worker can be
    // asked to wait; the lower bound of 650 allows for time lost before its thread starts.
    const int waited = second.getSpacingWaitMs();
    const auto gap = second.getExchangeStartTime() - firstEnded;
    std::cout << "started " << secondStarted - firstEnded << " ms after the last exchange, asked to wait " << waited
              << " ms, exchange began " << gap << " ms after the last one\n";
    EXPECT_GE (waited, 650);
    EXPECT_LE (waited, 701);
    // The exchange itself must begin at least about one second (995 ms) after the previous one,
    // and well under 1.5 seconds after it.
    EXPECT_GE (gap, 995);
    EXPECT_LT (gap, 1500);

    // More than a second later nothing waits.
    std::this_thread::sleep_for (std::chrono::milliseconds (1100));
    GetMetaDataThread third (processor);
    runToEnd (third);
    EXPECT_EQ (third.getSpacingWaitMs(), 0);
    EXPECT_LT (third.getExchangeStartTime() - PresetsPageThread::getLastRequestTime(), 5);

    // Signalling cuts the wait short (and a signalled worker sends nothing).
    GetMetaDataThread fourth (processor);
    // Started right after the third worker ended, the fourth must wait nearly a full second; it is
    // signalled 100 ms in.
    fourth.startThread();
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    const auto signalled = PresetsPageThread::nowMs();
    // Setting the exit flag alone would not wake the spacing wait; notify wakes it so it ends now
    // instead of after the full wait.
    fourth.signalThreadShouldExit();
    fourth.notify();
    runToEnd (fourth);
    // It was asked to wait more than 500 ms, yet its exchange-start time lies within 300 ms of the
    // signal.
    EXPECT_GT (fourth.getSpacingWaitMs(), 500);
    EXPECT_LT (fourth.getExchangeStartTime() - signalled, 300);
}

TEST_F (PresetWorkers, EveryOutcomeTextFromRealReplies)
{
    enum class Target
    {
        server,
        nobody,   // a loopback port nobody listens on
        noAddress // the address lookup left the address empty
    };
    enum class Kind
    {
        list,
        load,
        save,
        remove,
        metadata
    };
    // One row of the table: the worker kind, where the client state points, the credentials, the
    // preset, and the expected success flag and error text.
    struct Case
    {
        const char* what;
        Kind kind;
        Target target;
        const char* email;
        const char* password;
        const char* presetName; // search text, or the preset to load or delete
        bool succeeded;
        const char* message;
    };
    using T = TestServer;
    // The cases run in order and share the server: the save case creates the preset that the
    // failing deletes still find and the final delete case removes. A failed delete of another's
    // preset gives no text, and metadata succeeds even when unreachable.
    const Case cases[] = {
        { "list found", Kind::list, Target::server, T::kAnn, T::kAnnPassword, "status seed", true, "" },
        { "list of nothing", Kind::list, Target::server, T::kAnn, T::kAnnPassword, "no preset is called this", false,
          "error getting presets from server" },
        { "list unreachable", Kind::list, Target::nobody, T::kAnn, T::kAnnPassword, "status seed", false,
          "error getting presets from server" },
        { "list without address", Kind::list, Target::noAddress, T::kAnn, T::kAnnPassword, "status seed", false,
          "problem sending to server" },
        { "load", Kind::load, Target::server, T::kAnn, T::kAnnPassword, "status seed bob", true, "" },
        { "load unknown", Kind::load, Target::server, T::kAnn, T::kAnnPassword, "never uploaded", false, "error loading preset" },
        { "load unreachable", Kind::load, Target::nobody, T::kAnn, T::kAnnPassword, "status seed bob", false,
          "empty preset from server" },
        { "load without address", Kind::load, Target::noAddress, T::kAnn, T::kAnnPassword, "status seed bob", false,
          "problem sending to server" },
        { "save", Kind::save, Target::server, T::kAnn, T::kAnnPassword, "status save", true, "" },
        { "save wrong password", Kind::save, Target::server, T::kAnn, "not ann's secret", "status save", false,
          "wrong email or password" },
        { "save unknown account", Kind::save, Target::server, "nobody@example.org", "x", "status save", false,
          "wrong email or password" },
        { "save unreachable", Kind::save, Target::nobody, T::kAnn, T::kAnnPassword, "status save", false, "error saving preset" },
        { "save without address", Kind::save, Target::noAddress, T::kAnn, T::kAnnPassword, "status save", false,
          "problem connecting to server" },
        { "delete another's", Kind::remove, Target::server, T::kAnn, T::kAnnPassword, "status seed bob", false, "" },
        { "delete wrong password", Kind::remove, Target::server, T::kAnn, "wrong", "status save", false, "wrong email or password" },
        { "delete unreachable", Kind::remove, Target::nobody, T::kAnn, T::kAnnPassword, "status save", false, "error saving preset" },
        { "delete", Kind::remove, Target::server, T::kAnn, T::kAnnPassword, "status save", true, "" },
        { "metadata", Kind::metadata, Target::server, "", "", "", true, "" },
        { "metadata unreachable", Kind::metadata, Target::nobody, "", "", "", true, "" },
    };

    // Bob's seed is downloaded once up front, so a successful load can be compared with it byte
    // for byte.
    const auto bobsPreset = listed ("status seed bob");
    const auto bobsImage = e2e::download (bobsPreset);
    ASSERT_EQ (bobsImage.size(), solvane::image::kSize);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case first restores the address, port and key, then applies its target; noAddress
        // blanks only the address and leaves the port and key in place.
        server().connectClients();
        if (c.target == Target::nobody)
            TestServer::pointClientsAtNothing();
        else if (c.target == Target::noAddress)
            presetservice::setServerAddress ("");
        setCredentials (c.email, c.password);

        // Load and delete need a full description: the listed record for Bob's seed, a
        // Bob-authored description for the preset that was never uploaded, and an Ann-authored one
        // otherwise.
        PresetMetaData description = e2e::describeUpload (c.presetName, c.email);
        if (c.kind == Kind::load || c.kind == Kind::remove)
            description = std::string (c.presetName) == "never uploaded"    ? e2e::describeUpload (c.presetName, T::kBob)
                          : std::string (c.presetName) == "status seed bob" ? bobsPreset
                                                                            : e2e::describeUpload (c.presetName, T::kAnn);

        std::unique_ptr<PresetsPageThread> w;
        switch (c.kind)
        {
            case Kind::list: w = std::make_unique<ListPresetThread> (processor, c.presetName, 0); break;
            case Kind::load: w = std::make_unique<LoadPresetThread> (processor, description); break;
            case Kind::save:
                // The sound is changed before the worker is made, so the save case can compare the
                // server copy with the current state.
                e2e::changeSound (processor, 5);
                w = std::make_unique<SaveDeletePresetThread> (processor, description, SaveDeletePresetThread::save, true);
                break;
            case Kind::remove:
                w = std::make_unique<SaveDeletePresetThread> (processor, description, SaveDeletePresetThread::remove, true);
                break;
            case Kind::metadata: w = std::make_unique<GetMetaDataThread> (processor); break;
        }
        runToEnd (*w);
        EXPECT_EQ (w->hasSucceeded(), c.succeeded);
        EXPECT_EQ (w->getErrorMessage(), juce::String (c.message));

        // Reconnecting after the worker lets the checks below reach the server, even after a
        // nobody or noAddress case.
        server().connectClients();
        if (c.kind == Kind::list && c.succeeded)
        {
            // The cast matches the worker made in the switch for this kind; the search matches
            // both seeds, giving two results with a total of 2.
            const auto& result = static_cast<ListPresetThread&> (*w).getResult();
            ASSERT_EQ (result.size(), 2u);
            EXPECT_EQ (result.front().listTotal, 2);
        }
        if (c.kind == Kind::load && c.succeeded)
        {
            auto& load = static_cast<LoadPresetThread&> (*w);
            // The download carries a full-size image, equal to Bob's seed.
            EXPECT_EQ (load.getSize(), (int) solvane::image::kSize);
            EXPECT_EQ (load.getBytes(), bobsImage);
        }
        if (c.kind == Kind::save && c.succeeded)
        {
            // The server holds the current sound, after the spline check of the save.
            EXPECT_EQ ((double) processor.getParameters()[solvane::param::splineFirst], 1.0);
            EXPECT_EQ (e2e::download (listed ("status save"), T::kAnn, T::kAnnPassword), e2e::stateOf (processor));
        }
        if (c.kind == Kind::remove && c.succeeded)
        {
            // After the successful delete, no preset with that name is left for Ann.
            EXPECT_TRUE (e2e::listAll ("status save", T::kAnn, T::kAnnPassword).empty());
        }
        if (c.kind == Kind::metadata)
        {
            // The version is the server's --latest-version when the server is reached, and 0 when
            // it is unreachable.
            EXPECT_EQ (static_cast<GetMetaDataThread&> (*w).getMetaData()->programVersion,
                       c.target == Target::server ? kLatestVersion : 0);
        }
    }
}

TEST_F (PresetWorkers, AReplayUploadsTheCachedFileNotTheCurrentSound)
{
    // The sound set with 21 is saved to the cache, then the live sound moves to 22; the replay
    // below must still upload the first one.
    processor.getSettings().setValueAndSave (solvane::settings::kEnableLocalCache, 1);
    e2e::changeSound (processor, 21);
    processor.checkSplinePoints();
    auto description = e2e::describeUpload ("replayed save", TestServer::kAnn);
    PresetCache (processor).saveLocalPreset (description, true);
    const auto cached = e2e::stateOf (processor);
    e2e::changeSound (processor, 22);
    ASSERT_NE (e2e::stateOf (processor), cached);

    // The last argument is false here, unlike the uploads elsewhere, and the check below shows the
    // cached file for this description goes up instead of the current state.
    SaveDeletePresetThread replay (processor, description, SaveDeletePresetThread::save, false);
    runToEnd (replay);
    ASSERT_TRUE (replay.hasSucceeded()) << replay.getErrorMessage();
    EXPECT_EQ (e2e::download (listed ("replayed save"), TestServer::kAnn, TestServer::kAnnPassword), cached);
}

TEST_F (PresetWorkers, AWorkerStillTalkingStopsWhenSignalledOrIsHandedToTheProcessor)
{
    // A download nobody will read stops as soon as its page signals it.
    const auto bobsPreset = listed ("status seed bob");
    auto load = std::make_unique<LoadPresetThread> (processor, bobsPreset);
    std::this_thread::sleep_for (std::chrono::milliseconds (1100)); // no spacing wait in the way
    server().pause();
    load->startThread();
    // Waits until the worker has begun its exchange, then 50 ms more, so it is held waiting on the
    // paused server.
    while (load->getExchangeStartTime() == 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    std::this_thread::sleep_for (std::chrono::milliseconds (50));

    auto before = PresetsPageThread::nowMs();
    load->signalThreadShouldExit();
    // The worker must end within 1000 ms of the signal, and must not count as having succeeded.
    const bool ended = load->waitForThreadToExit (1000);
    const auto waited = PresetsPageThread::nowMs() - before;
    std::cout << "a worker stuck in its exchange ended " << waited << " ms after the signal\n";
    EXPECT_TRUE (ended) << "still talking a second after the signal";
    EXPECT_FALSE (load->hasSucceeded());
    load.reset();

    // An upload whose page went away is not signalled: it finishes on its own
    // once the server answers, and the processor deletes it afterwards.
    e2e::changeSound (processor, 41);
    auto upload = std::make_unique<SaveDeletePresetThread> (processor, e2e::describeUpload ("handed over", TestServer::kAnn),
                                                            SaveDeletePresetThread::save, true);
    // The sound is captured right after the worker is made, as the image that must end up on the
    // server.
    const auto uploaded = e2e::stateOf (processor);
    upload->startThread();
    while (upload->getExchangeStartTime() == 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    // From here the queue owns the running worker; the test no longer holds it.
    processor.appendToDisposalQueue (std::move (upload));
    EXPECT_EQ (processor.getDisposalQueueSize(), 1u);
    // After 2.5 s of pumping the message loop with the server still paused, the worker is still
    // running and stays queued.
    testsupport::pump (2500);
    EXPECT_EQ (processor.getDisposalQueueSize(), 1u) << "deleted while its thread still ran";

    server().resume();
    // Pumps in 100 ms steps, for at most 10 s, until the processor deletes the finished worker.
    for (int i = 0; i < 100 && processor.getDisposalQueueSize() > 0; ++i)
        testsupport::pump (100);
    EXPECT_EQ (processor.getDisposalQueueSize(), 0u) << "the finished worker was never deleted";
    EXPECT_EQ (e2e::download (listed ("handed over"), TestServer::kAnn, TestServer::kAnnPassword), uploaded);
}

TEST_F (PresetWorkers, ASaveSendsTheSoundOfTheMomentItWasAskedFor)
{
    // The image is taken when the worker is made (on the message thread);
    // whatever the host, the comments field or a capture change before or
    // while it talks to the server does not reach the upload.
    auto& record = processor.getCurrentProgramRecord();
    e2e::changeSound (processor, 31);
    setFieldText (record.comments, std::string ("as saved"), solvane::image::kCommentsLength);
    SaveDeletePresetThread save (processor, e2e::describeUpload ("moment of saving", TestServer::kAnn),
                                 SaveDeletePresetThread::save, true);
    // The worker's image must equal the state at the moment it was made.
    const auto asked = e2e::stateOf (processor);
    EXPECT_EQ (std::vector<std::uint8_t> ((const std::uint8_t*) save.getImage().getData(),
                                          (const std::uint8_t*) save.getImage().getData() + save.getImage().getSize()),
               asked);

    // Sound, comments and a waveform capture all change after the worker is made, so the state
    // must now differ.
    e2e::changeSound (processor, 32);
    setFieldText (record.comments, std::string ("edited afterwards"), solvane::image::kCommentsLength);
    processor.getOscilloscopeFeed().outputRing[10] = 0.9f;
    processor.captureWaveform();
    ASSERT_NE (e2e::stateOf (processor), asked);

    runToEnd (save);
    ASSERT_TRUE (save.hasSucceeded()) << save.getErrorMessage();
    // The server copy still equals the state taken when the worker was made.
    EXPECT_EQ (e2e::download (listed ("moment of saving"), TestServer::kAnn, TestServer::kAnnPassword), asked);
}
