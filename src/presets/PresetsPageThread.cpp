#include "presets/PresetsPageThread.h"

#include "core/PropertyProxy.h"
#include "plugin/PluginProcessor.h"

#include <atomic>
#include <chrono>

namespace
{
// Shared by every worker of every plug-in instance in the process.
std::atomic<std::int64_t> lastRequestTime { 0 };
// The wait ends a millisecond past the full second.
constexpr int kSpacingSlackMs = 1;
} // namespace

PresetsPageThread::PresetsPageThread (const juce::String& threadName, ZuviDevi2AudioProcessor& p, bool initiallySucceeded)
    : juce::Thread (threadName), processor (p), succeeded (initiallySucceeded)
{
}

PresetsPageThread::~PresetsPageThread()
{
    // The page only deletes workers whose run() has returned; the disposal
    // queue deletes the others once they have.
    signalAndWaitForEnd();
}

bool PresetsPageThread::signalAndWaitForEnd()
{
    signalThreadShouldExit();
    notify();
    return waitForThreadToExit (kStopWaitMs);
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

std::string PresetsPageThread::readEmail() const
{
    return processor.getSettings().getValue (solvane::settings::kEmail).toStdString();
}

std::string PresetsPageThread::readPassword() const
{
    return processor.getSettings().getPassword().toStdString();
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
    catch (...)
    {
        return "problem connecting to server";
    }
}
