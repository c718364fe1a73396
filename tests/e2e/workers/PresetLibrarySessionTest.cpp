// The presets page's session against the real preset server, with no page
// and no window: stepped by hand as the page's paint steps it. The address
// lookup, the first list, a download into the instance, an offline save
// replayed once the server answers, and an upload that outlives its session.
#include "core/PropertyProxy.h"
#include "plugin/PluginProcessor.h"
#include "presets/PresetCache.h"
#include "presets/PresetLibrarySession.h"
#include "protocol/PresetServerAddress.h"
#include "support/PresetSeeds.h"
#include "support/TestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace
{
namespace keys = solvane::settings;
// Each stepUntil wait gives up after 40 seconds, and the test then fails on its false result.
constexpr auto kDeadline = std::chrono::seconds (40);

// The page as plain fields: what the user typed, and what was shown.
struct PlainView : PresetLibrarySession::View
{
    // Answers the session's questions from the fields below and records what it shows; the
    // callbacks that no test checks do nothing.
    juce::String getSearchText() const override { return searchText; }
    int getSearchCategoryIndex() const override { return 0; }
    juce::String getEmail() const override { return email; }
    // Every status text is kept in order, so a test can ask whether a text was ever shown and can
    // print the whole sequence on failure.
    void statusShown (const juce::String& text, bool) override { shown.add (text); }
    void rowsReplaced() override { ++rowReplacements; }
    void rowsNeedRepaint() override {}
    void selectionCleared() override {}
    void loadAvailabilityChanged() override {}
    void pagingChanged() override {}
    void connectionChanged() override {}
    void serverVersionChanged() override {}
    void programShown (const juce::String& name, const juce::String&) override { shownName = name; }
    void publicFlagShown (bool isPublic) override { shownPublic = isPublic ? 1 : 0; }

    // The default search text appears in the names of both seeded presets, which is why the first
    // list holds exactly two rows.
    juce::String searchText { "session seed" }, email { TestServer::kAnn };
    juce::StringArray shown;
    int rowReplacements = 0;
    juce::String shownName { "(none)" };
    // Stays -1 until the session shows a public flag, then becomes 0 or 1.
    int shownPublic = -1;
};

// One server serves the whole suite; the folder is declared first, so the server is destroyed, and
// so stopped, before the folder.
struct SharedServer
{
    TemporaryFolder folder;
    std::unique_ptr<TestServer> server;
};
SharedServer* shared = nullptr;

// Steps the session about as often as the page paints, until the condition holds.
bool stepUntil (PresetLibrarySession& session, const std::function<bool()>& done)
{
    // Polls every 30 ms; the final check lets a condition met right at the deadline still count.
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (! done() && std::chrono::steady_clock::now() < deadline)
    {
        session.step();
        std::this_thread::sleep_for (std::chrono::milliseconds (30));
    }
    return done();
}

int rowNamed (const PresetLibrarySession& session, const std::string& name)
{
    const auto& rows = session.getRows();
    for (size_t i = 0; i < rows.size(); ++i)
        if (fieldText (rows[i].description.name) == name)
            return (int) i;
    // Gives -1 when no row has that name, which the tests catch with ASSERT_GE.
    return -1;
}
} // namespace

class PresetLibrarySessionE2e : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        shared = new SharedServer();
        shared->server = std::make_unique<TestServer> (shared->folder.path());
        shared->server->connectClients();
        // Seeds one preset per account before any test runs, after connectClients has pointed the
        // client state at this server and fetched its key.
        e2e::upload (TestServer::kBob, TestServer::kBobPassword, e2e::describeUpload ("session seed bob", TestServer::kBob),
                     e2e::makeSoundImage (11));
        // Ann's seed is described with its flag off; the first test expects this private preset to
        // show a public flag of 0.
        e2e::upload (TestServer::kAnn, TestServer::kAnnPassword,
                     e2e::describeUpload ("session seed ann", TestServer::kAnn, {}, 0, false), e2e::makeSoundImage (12));
    }
    static void TearDownTestSuite()
    {
        delete shared;
        shared = nullptr;
        // Leaves the process-wide client state at build defaults for whatever runs next.
        presetservice::resetToBuildDefaults();
    }

    void SetUp() override
    {
        // The session finds the server and its key itself.
        server().pointClientsHere();
        processor.getSettings().setValueAndSave (keys::kEmail, juce::String (TestServer::kAnn));
        processor.getSettings().setPasswordAndSave (juce::String (TestServer::kAnnPassword));
        // The cache starts off in every test, so rows are online only and a load must download; a
        // test that needs the cache turns it on itself.
        processor.getSettings().setValueAndSave (keys::kEnableLocalCache, 0);
    }
    void TearDown() override
    {
        processor.getSettings().setValueAndSave (keys::kEnableLocalCache, 0);
        // Removing the cache folder drops cached presets and sync markers, so a pending offline
        // save cannot be replayed in a later test.
        solvane::PropertyProxy::settingsFolder().getChildFile (PresetCache::kFolderName).deleteRecursively();
    }

    static TestServer& server() { return *shared->server; }

    ZuviDevi2AudioProcessor processor;
    PlainView view;
};

TEST_F (PresetLibrarySessionE2e, FindsTheServerListsAndLoadsWithoutAWindow)
{
    PresetLibrarySession session (processor, processor.getEventBus(), view);
    session.start();
    // There are two waits, in order: the address lookup and key fetch end in connected, then the
    // first list leaves the session idle.
    ASSERT_TRUE (stepUntil (session, [&] { return session.getConnectionState() == PresetLibrarySession::connected; }));
    ASSERT_TRUE (stepUntil (session, [&] { return session.isIdle(); })) << session.getLastStatus();

    // The first list is quiet: no "get presets", only its result.
    EXPECT_FALSE (view.shown.contains ("get presets"));
    EXPECT_TRUE (view.shown.contains ("preset list updated")) << view.shown.joinIntoString ("|");
    ASSERT_EQ (session.getRows().size(), 2u);
    EXPECT_EQ (session.getResultTotal(), 2);
    EXPECT_EQ (session.getPageOffset(), 0);
    EXPECT_GE (view.rowReplacements, 1);
    for (const auto& row : session.getRows())
    {
        EXPECT_TRUE (row.isOnline);
        EXPECT_FALSE (row.isLocal) << "the cache is off";
    }
    // The search text the session used is stored in the instance properties.
    EXPECT_EQ (processor.getInstanceProperties().getValue (keys::kPresetsPageSearchText), "session seed");

    const int bobs = rowNamed (session, "session seed bob"), anns = rowNamed (session, "session seed ann");
    ASSERT_GE (bobs, 0);
    ASSERT_GE (anns, 0);
    // Only Ann's row counts as own, since both the settings and the view carry Ann's email.
    EXPECT_FALSE (session.isOwnRow (bobs));
    EXPECT_TRUE (session.isOwnRow (anns));

    // Ann's own private preset: downloaded, applied, its flag shown.
    session.selectRow (anns);
    session.load();
    EXPECT_EQ (session.getLastStatus(), "loading preset");
    // With the cache off the load needs a download, so a worker exists as soon as load returns.
    ASSERT_TRUE (session.hasWorker()) << "the cache is off: a download";
    ASSERT_TRUE (stepUntil (session, [&] { return session.isIdle(); }));
    EXPECT_EQ (session.getLastStatus(), "preset loaded") << view.shown.joinIntoString ("|");
    EXPECT_EQ (e2e::stateOf (processor), e2e::makeSoundImage (12)) << "the uploaded sound, byte for byte";
    EXPECT_EQ (view.shownPublic, 0);
    EXPECT_EQ (view.shownName, juce::String (fieldText (processor.getCurrentProgramRecord().name)));
}

TEST_F (PresetLibrarySessionE2e, AnOfflineSaveIsReplayedOnceTheServerAnswers)
{
    // With the cache on, a save made offline is written to disc and marked as needing sync.
    processor.getSettings().setValueAndSave (keys::kEnableLocalCache, 1);
    e2e::changeSound (processor, 21);
    processor.checkSplinePoints(); // the live spline blocks as a save leaves them
    const auto sound = e2e::stateOf (processor);

    // No server answers at this port, so the session falls back to localOnly and lists the cache.
    TestServer::pointClientsAtNothing();
    {
        // The offline session lives in its own block and is destroyed before the online one
        // starts.
        PresetLibrarySession offline (processor, processor.getEventBus(), view);
        offline.start();
        ASSERT_TRUE (stepUntil (offline, [&] { return offline.getConnectionState() == PresetLibrarySession::localOnly; }));
        ASSERT_TRUE (stepUntil (offline, [&] { return offline.getLastStatus() == "local preset list updated"; }))
            << view.shown.joinIntoString ("|");

        offline.save ("session offline tune", "made on a train", true);
        EXPECT_EQ (offline.getLastStatus(), "saving preset to disc");
        // No worker is made, and the cache holds exactly one preset marked for sync, with Ann as
        // author.
        EXPECT_FALSE (offline.hasWorker()) << "nothing to talk to";
        const auto pending = PresetCache (processor).listPresetsNeedingSync();
        ASSERT_EQ (pending.size(), 1u);
        EXPECT_EQ (fieldText (pending[0].name), "session offline tune");
        EXPECT_EQ (fieldText (pending[0].author), TestServer::kAnn);
    }

    // A new session toward the real server replays the pending save: the view shows the syncing
    // text, then the saved text.
    server().pointClientsHere();
    PresetLibrarySession online (processor, processor.getEventBus(), view);
    online.start();
    ASSERT_TRUE (stepUntil (online, [&] { return online.getConnectionState() == PresetLibrarySession::connected; }));
    ASSERT_TRUE (stepUntil (online, [&] { return view.shown.contains ("preset saved") && online.isIdle(); }))
        << view.shown.joinIntoString ("|");
    EXPECT_TRUE (view.shown.contains ("syncing preset to server"));
    EXPECT_TRUE (PresetCache (processor).listPresetsNeedingSync().empty()) << "the markers go once the server has it";

    const auto onServer = e2e::listAll ("session offline tune", TestServer::kAnn, TestServer::kAnnPassword);
    ASSERT_EQ (onServer.size(), 1u);
    EXPECT_EQ (fieldText (onServer[0].comments), "made on a train");
    // The server copy carries the comment given offline and the sound captured before the save.
    EXPECT_EQ (e2e::download (onServer[0], TestServer::kAnn, TestServer::kAnnPassword), sound);
}

TEST_F (PresetLibrarySessionE2e, AnUploadOutlivesItsSession)
{
    // Held by pointer so the session can be destroyed while its upload is still running.
    auto session = std::make_unique<PresetLibrarySession> (processor, processor.getEventBus(), view);
    session->start();
    ASSERT_TRUE (stepUntil (*session, [&] { return session->getConnectionState() == PresetLibrarySession::connected; }));
    ASSERT_TRUE (stepUntil (*session, [&] { return session->isIdle(); }));

    e2e::changeSound (processor, 31);
    processor.checkSplinePoints(); // the live spline blocks as a save leaves them
    const auto sound = e2e::stateOf (processor);
    // The paused server takes the connection but answers nothing, so the upload worker stays busy.
    server().pause();
    session->save ("session handed over", {}, true);
    EXPECT_EQ (session->getLastStatus(), "saving preset");
    ASSERT_TRUE (session->hasWorker());
    const auto queued = processor.getDisposalQueueSize();
    // Destroying the session moves its running worker into the processor's disposal queue, which
    // grows by one.
    session.reset(); // the page closed while the server holds the upload
    EXPECT_EQ (processor.getDisposalQueueSize(), queued + 1) << "the upload went to the instance, still running";

    server().resume();
    std::vector<PresetMetaData> onServer;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    // Polls the server every 100 ms until the handed-over upload is listed or the deadline passes.
    while (onServer.empty() && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        onServer = e2e::listAll ("session handed over", TestServer::kAnn, TestServer::kAnnPassword);
    }
    ASSERT_EQ (onServer.size(), 1u);
    EXPECT_EQ (e2e::download (onServer[0], TestServer::kAnn, TestServer::kAnnPassword), sound);
}
