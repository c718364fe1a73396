#include "presets/PresetsPageThread.h"

#include "core/PropertyProxy.h"
#include "host/PresetLibraryHost.h"

#include <atomic>
#include <chrono>

namespace
{
// Shared by every worker of every plug-in instance in the process.
std::atomic<std::int64_t> lastRequestTime { 0 };
// The wait ends a millisecond past the full second.
constexpr int kSpacingSlackMs = 1;
} // namespace

PresetsPageThread::PresetsPageThread (const juce::String& name, PresetLibraryHost& p, bool initiallySucceeded)
    : juce::Thread (name),
      instance (p),
      succeeded (initiallySucceeded),
      email (p.getSettings().getValue (solvane::settings::kEmail).toStdString()),
      password (p.getSettings().getPassword().toStdString())
{
}

PresetsPageThread::~PresetsPageThread()
{
    // Subclasses stop the thread in their own destructors, before their
    // fields go; this only covers a run() that never got going.
    stopAndWaitForEnd();
}

bool PresetsPageThread::signalAndWaitForEnd()
{
    signalThreadShouldExit();
    notify();
    return waitForThreadToExit (kStopWaitMs);
}

void PresetsPageThread::stopAndWaitForEnd()
{
    signalThreadShouldExit();
    notify();
    waitForThreadToExit (-1);
}

std::int64_t PresetsPageThread::nowMs() noexcept
{
    using namespace std::chrono;
    return duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
}

std::int64_t PresetsPageThread::getLastRequestTime() noexcept
{
    return lastRequestTime.load();
}

void PresetsPageThread::beginExchange()
{
    const auto now = nowMs();
    const auto previous = lastRequestTime.exchange (now);
    if (now - previous < kRequestSpacingMs)
    {
        const int waitMs = (int) (previous - now + kRequestSpacingMs + kSpacingSlackMs);
        spacingWait = waitMs;
        wait (waitMs);
    }
    exchangeStart = nowMs();
}

void PresetsPageThread::endExchange()
{
    lastRequestTime.store (nowMs());
}

juce::String PresetsPageThread::describeCurrentException()
{
    try
    {
        throw;
    }
    catch (const char* text)
    {
        return text;
    }
    catch (const std::string& text)
    {
        return text;
    }
    SOLVANE_RETHROW_THREAD_CANCELLATION
    catch (...)
    {
        return "problem connecting to server";
    }
}
