#pragma once
#include "PresetStore.h"
#include "page/PreviewRenderer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The workers that give every public preset its preview. The queue itself is
// the storage's (see PresetStore::claimPreviewJob): a worker claims the newest
// preset waiting, renders it, encodes it and keeps the result, then looks for
// the next. Uploads wake the workers; other server processes' uploads are
// found at the next poll. Never more renders at once than there are workers.
class PreviewQueue
{
public:
    struct Settings
    {
        int workers = 1;
        preview::RenderLimits limits;
        // A claim held this long without a result is taken over (its worker died).
        double leaseSeconds = 120.0;
        // How often an idle worker looks for work no upload of this process announced.
        double pollSeconds = 30.0;
        std::string workerName; // unique per process (host and pid by default)
    };

    PreviewQueue (PresetStore& store, Settings settings);
    // Stops the workers; a render in progress finishes first (it is bounded by its budget).
    ~PreviewQueue();

    PreviewQueue (const PreviewQueue&) = delete;
    PreviewQueue& operator= (const PreviewQueue&) = delete;

    // Something may be waiting: an idle worker looks now.
    void wake();

    // Previews kept (with or without audio) since the start; for tests and logs.
    std::int64_t finishedCount() const noexcept { return finished.load(); }
    // The most renders that ever ran at once.
    int peakConcurrentRenders() const noexcept { return peakRenders.load(); }

    // One job, start to end, on the calling thread: false when nothing waits.
    // The workers call it; so may a command that fills the queue itself.
    bool runOne();

private:
    void work();

    PresetStore& store;
    const Settings settings;
    std::mutex lock;
    std::condition_variable changed;
    bool stopping = false;
    std::uint64_t wakeups = 0;
    std::atomic<std::int64_t> finished { 0 };
    std::atomic<int> rendering { 0 }, peakRenders { 0 };
    std::vector<std::thread> threads;
};
