// The ways out of a preset exchange: a server that accepts and never answers,
// and the worker, its page, the editor or the whole plug-in instance going
// away while the worker waits on it. Nothing may freeze the host, and nothing
// may take its process down.
#include "core/PropertyProxy.h"
#include "plugin/PluginProcessor.h"
#include "presets/GetMetaDataThread.h"
#include "presets/ListPresetThread.h"
#include "presets/LoadPresetThread.h"
#include "protocol/PresetServerAddress.h"
#include "presets/PresetServerClient.h"
#include "presets/PresetsPage.h"
#include "presets/SaveDeletePresetThread.h"
#include "presets/UpdateServerIpThread.h"
#include "support/LoopbackPeer.h"
#include "support/PresetSeeds.h"
#include "ui/ZuviDevi2AudioProcessorEditor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <pthread.h>
#include <thread>

namespace
{
// Teardown with a stalled worker used to freeze for two seconds and then abort
// the process; anything near a second is a regression.
constexpr std::int64_t kTeardownLimitMs = 1000;

std::int64_t nowMs() { return PresetsPageThread::nowMs(); }

enum class Kind
{
    lookup,
    list,
    load,
    save,
    remove,
    metadata
};

const char* nameOf (Kind k)
{
    switch (k)
    {
        case Kind::lookup: return "address lookup";
        case Kind::list: return "list";
        case Kind::load: return "load";
        case Kind::save: return "save";
        case Kind::remove: return "delete";
        case Kind::metadata: return "metadata";
    }
    return "?";
}

constexpr Kind kAllKinds[] = { Kind::lookup, Kind::list, Kind::load, Kind::save, Kind::remove, Kind::metadata };

std::unique_ptr<PresetsPageThread> makeWorker (Kind k, ZuviDevi2AudioProcessor& p)
{
    const auto d = e2e::describeUpload ("stalled", "ann.lee@example.org");
    switch (k)
    {
        case Kind::lookup: return std::make_unique<UpdateServerIpThread> (p);
        case Kind::list: return std::make_unique<ListPresetThread> (p, "stalled", 0);
        case Kind::load: return std::make_unique<LoadPresetThread> (p, d);
        case Kind::save: return std::make_unique<SaveDeletePresetThread> (p, d, SaveDeletePresetThread::save, true);
        case Kind::remove: return std::make_unique<SaveDeletePresetThread> (p, d, SaveDeletePresetThread::remove, true);
        case Kind::metadata: return std::make_unique<GetMetaDataThread> (p);
    }
    return nullptr;
}

// Points every exchange (the address lookup included) at the peer.
void pointClientsAt (const LoopbackPeer& peer)
{
    presetservice::setAddressLookupUrl (peer.url ("/solvaneKVServerAddress.php"));
    presetservice::setServerAddress ("127.0.0.1");
    presetservice::setServerPort (peer.port());
    presetservice::setServerPublicKey ({});
}

class WorkerTeardown : public ::testing::Test
{
protected:
    void SetUp() override { pointClientsAt (peer); }
    void TearDown() override { presetservice::resetToBuildDefaults(); }

    // Starts the worker and waits until the peer holds its connection; the
    // spacing wait of a worker started soon after another comes first.
    void startAndWaitForItsConnection (PresetsPageThread& w)
    {
        const int before = peer.connectionsAccepted();
        w.startThread();
        ASSERT_TRUE (peer.waitForConnections (before + 1, 5000)) << w.getThreadName();
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        ASSERT_TRUE (w.isThreadRunning()) << "the exchange did not wait on the silent peer";
    }

    LoopbackPeer peer; // accepts and never answers
};
} // namespace

TEST_F (WorkerTeardown, AWorkerWaitingOnASilentServerStopsWhenAsked)
{
    ZuviDevi2AudioProcessor processor;
    for (const auto kind : kAllKinds)
    {
        SCOPED_TRACE (nameOf (kind));
        // The page's way: signal it (the page then waits 100 ms before it
        // leaves the worker to the processor).
        auto w = makeWorker (kind, processor);
        startAndWaitForItsConnection (*w);
        auto start = nowMs();
        w->signalThreadShouldExit();
        w->notify();
        EXPECT_TRUE (w->waitForThreadToExit ((int) kTeardownLimitMs)) << "still running a second after the signal";
        const auto signalled = nowMs() - start;
        w.reset();
        std::cout << nameOf (kind) << ": ended " << signalled << " ms after the signal\n";

        // Deleting a worker that waits: its destructor stops it.
        w = makeWorker (kind, processor);
        startAndWaitForItsConnection (*w);
        start = nowMs();
        w.reset();
        const auto deleted = nowMs() - start;
        std::cout << nameOf (kind) << ": deleted in " << deleted << " ms\n";
        EXPECT_LT (deleted, kTeardownLimitMs);
    }
}

TEST_F (WorkerTeardown, RemovingThePluginWhileAHandedOverWorkerWaits)
{
    // A page that went away left its worker to the processor; then the host
    // removes the plug-in. Every kind, all at once.
    auto processor = std::make_unique<ZuviDevi2AudioProcessor>();
    for (const auto kind : kAllKinds)
    {
        SCOPED_TRACE (nameOf (kind));
        auto w = makeWorker (kind, *processor);
        startAndWaitForItsConnection (*w);
        processor->appendToDisposalQueue (std::move (w));
    }
    ASSERT_EQ (processor->getDisposalQueueSize(), std::size (kAllKinds));

    const auto start = nowMs();
    processor.reset();
    const auto took = nowMs() - start;
    std::cout << "the processor with " << std::size (kAllKinds) << " stalled workers was destroyed in " << took << " ms\n";
    EXPECT_LT (took, kTeardownLimitMs);
}

TEST_F (WorkerTeardown, ClosingTheEditorThenRemovingThePluginWhileThePageWaits)
{
    // As a host does it: the editor goes first, then the processor. The
    // presets page's address lookup waits on the silent peer meanwhile.
    for (const bool handOverToo : { false, true })
    {
        SCOPED_TRACE (handOverToo ? "with a handed-over upload" : "lookup only");
        auto processor = std::make_unique<ZuviDevi2AudioProcessor>();
        if (handOverToo)
        {
            // An upload whose page is gone finishes on its own, so only the
            // processor's teardown stops it.
            auto upload = makeWorker (Kind::save, *processor);
            startAndWaitForItsConnection (*upload);
            processor->appendToDisposalQueue (std::move (upload));
        }
        std::unique_ptr<ZuviDevi2AudioProcessorEditor> editor (
            dynamic_cast<ZuviDevi2AudioProcessorEditor*> (processor->createEditor()));
        ASSERT_NE (editor, nullptr);
        const int before = peer.connectionsAccepted();
        editor->requestPageSwitch();
        editor->createComponentSnapshot (editor->getLocalBounds()); // the switch is served by a paint
        auto* page = dynamic_cast<PresetsPage*> (editor->getPresetsPage());
        ASSERT_NE (page, nullptr);
        ASSERT_TRUE (page->hasWorker());
        ASSERT_TRUE (peer.waitForConnections (before + 1, 5000)) << "the page's lookup never reached the peer";
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        ASSERT_TRUE (page->getWorker()->isThreadRunning());
        EXPECT_EQ (page->getConnectionState(), PresetsPage::notAnswered);

        auto start = nowMs();
        editor.reset();
        const auto editorTook = nowMs() - start;
        start = nowMs();
        processor.reset();
        const auto processorTook = nowMs() - start;
        std::cout << "editor closed in " << editorTook << " ms, processor destroyed in " << processorTook << " ms\n";
        EXPECT_LT (editorTook, kTeardownLimitMs) << "the page waits at most about 100 ms for its worker";
        EXPECT_LT (processorTook, kTeardownLimitMs);
    }
}

TEST_F (WorkerTeardown, ASilentServerEndsInAnErrorAfterTheTimeouts)
{
    // Nobody stops this one: the exchange's own limits end it.
    ZuviDevi2AudioProcessor processor;
    ListPresetThread w (processor, "stalled", 0);
    const auto start = nowMs();
    w.startThread();
    const auto limit = PresetServerClient::kSilenceTimeoutMs + 1000 /* spacing */ + 5000;
    while (w.isThreadRunning() && nowMs() - start < limit)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    ASSERT_FALSE (w.isThreadRunning()) << "the exchange outlived its limits";
    const auto took = nowMs() - start;
    std::cout << "a silent server was given up after " << took << " ms\n";
    EXPECT_GE (took, PresetServerClient::kSilenceTimeoutMs - 50);
    EXPECT_FALSE (w.hasSucceeded());
    EXPECT_EQ (w.getErrorMessage(), "error getting presets from server");
}

//==============================================================================
namespace
{
// Runs a worker's run() on a plain thread and cancels that thread while the
// exchange waits. The cancellation unwinds with an exception that no handler
// may keep: the runtime aborts the process when one does.
void cancelWhileWaiting (Kind kind)
{
    LoopbackPeer peer;
    pointClientsAt (peer);
    ZuviDevi2AudioProcessor processor;
    auto w = makeWorker (kind, processor);
    pthread_t thread;
    const int created = pthread_create (
        &thread, nullptr, [] (void* worker) -> void* {
            static_cast<PresetsPageThread*> (worker)->run();
            return nullptr;
        },
        w.get());
    if (created != 0 || ! peer.waitForConnections (1, 5000))
        std::_Exit (2);
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    pthread_cancel (thread);
    void* result = nullptr;
    pthread_join (thread, &result);
    if (result != PTHREAD_CANCELED)
        std::_Exit (3);
}
} // namespace

TEST (WorkerCancellation, NoWorkerKeepsTheUnwindOfACancelledThread)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    for (const auto kind : kAllKinds)
    {
        SCOPED_TRACE (nameOf (kind));
        EXPECT_EXIT (
            {
                cancelWhileWaiting (kind);
                std::_Exit (0);
            },
            ::testing::ExitedWithCode (0), "");
    }
}
