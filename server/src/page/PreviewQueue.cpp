/*
 * Runs preview jobs on a pool of threads that claim work from the preset store, turn each program
 * image into Vorbis audio and a loudness profile, and hand the outcome back to the store. Each
 * thread loops in work: it checks the stop flag, tries runOne, and when nothing was claimed sleeps
 * until wake bumps the counter, the destructor sets stopping, or the poll interval passes. The
 * mutex guards only stopping and wakeups; the job counters are atomics read without it.
 */
#include "page/PreviewQueue.h"

#include "Log.h"
#include "page/PreviewPicture.h"
#include "page/VorbisCodec.h"

#include <algorithm>
#include <chrono>
#include <unistd.h>

namespace
{
std::int64_t nowMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string defaultWorkerName()
{
    char host[256] = {};
    // One byte is held back so the name stays zero-terminated even when gethostname has to
    // truncate it.
    gethostname (host, sizeof (host) - 1);
    return std::string (host) + ":" + std::to_string (getpid());
}

// Render, encode, then measure loudness; the first step that fails returns with only its problem
// set, so empty audio marks a failed preview.
PreviewResult makePreview (const PreviewJob& job, const preview::RenderLimits& limits)
{
    PreviewResult result;
    const auto rendered = preview::renderPreview (job.image.data(), job.image.size(), job.categories, limits);
    if (! rendered.ok)
    {
        result.problem = rendered.problem;
        return result;
    }
    auto encoded = preview::encodeVorbis (rendered.left, rendered.right, (int) preview::kSampleRate);
    if (! encoded.ok)
    {
        result.problem = encoded.problem;
        return result;
    }
    result.audio = std::move (encoded.bytes);
    result.profile = preview::loudnessProfile (rendered.left, rendered.right, (int) preview::kSampleRate);
    return result;
}
} // namespace

// An empty worker name becomes host:pid, and a negative worker count becomes 0, which starts no
// threads.
PreviewQueue::PreviewQueue (PresetStore& s, Settings chosen) : store (s), settings ([&chosen] {
                                                                   if (chosen.workerName.empty())
                                                                       chosen.workerName = defaultWorkerName();
                                                                   chosen.workers = std::max (0, chosen.workers);
                                                                   return chosen;
                                                               }())
{
    for (int i = 0; i < settings.workers; ++i)
        threads.emplace_back ([this] { work(); });
}

PreviewQueue::~PreviewQueue()
{
    {
        const std::lock_guard<std::mutex> hold (lock);
        stopping = true;
    }
    changed.notify_all();
    // Join waits for any render in progress, since stopping is checked only between jobs.
    for (auto& t : threads)
        t.join();
}

void PreviewQueue::wake()
{
    {
        const std::lock_guard<std::mutex> hold (lock);
        // A counter, not a flag: a wake during a worker's render changes the value it recorded, so
        // its next wait ends at once.
        ++wakeups;
    }
    changed.notify_all();
}

bool PreviewQueue::runOne()
{
    const auto now = nowMicros();
    const auto job = store.claimPreviewJob (settings.workerName, now, now + (std::int64_t) (settings.leaseSeconds * 1.0e6));
    if (! job.has_value())
        return false;

    const int running = ++rendering;
    // Raises peakRenders to running unless it is already higher; a failed compare_exchange_weak
    // reloads peak, which ends the loop once peak is at least running.
    for (int peak = peakRenders.load(); running > peak && ! peakRenders.compare_exchange_weak (peak, running);)
    {
    }
    const auto started = std::chrono::steady_clock::now();
    PreviewResult result;
    try
    {
        result = makePreview (*job, settings.limits);
    }
    catch (const std::exception& e)
    {
        result = {};
        result.problem = std::string ("the render failed: ") + e.what();
    }
    --rendering;
    const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - started).count();

    store.finishPreviewJob (*job, result);
    ++finished;
    const std::string who = jsonQuoted (job->name) + " by " + jsonQuoted (job->author);
    if (result.audio.empty())
        logLine ("no preview for " + who + ": " + result.problem);
    else
        logLine ("preview of " + who + ": " + std::to_string (result.audio.size()) + " bytes in " + std::to_string ((int) (ms + 0.5)) + " ms");
    return true;
}

void PreviewQueue::work()
{
    std::uint64_t seen = 0;
    for (;;)
    {
        {
            const std::lock_guard<std::mutex> hold (lock);
            if (stopping)
                return;
            // Recorded before runOne, so a wake that arrives during the attempt is not lost.
            seen = wakeups;
        }
        bool didWork = false;
        try
        {
            didWork = runOne();
        }
        catch (const std::exception& e)
        {
            // The storage was out of reach: try again at the next poll.
            logLine (std::string ("preview queue: ") + e.what());
        }
        if (didWork)
            continue;
        std::unique_lock<std::mutex> hold (lock);
        changed.wait_for (hold, std::chrono::duration<double> (settings.pollSeconds),
                          [this, seen] { return stopping || wakeups != seen; });
    }
}
