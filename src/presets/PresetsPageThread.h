#pragma once
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <string>

class ZuviDevi2AudioProcessor;

// Base of the presets page's background workers: one exchange with the preset
// server per worker. Workers never call back into the page; the page reads
// the outcome and the results once isThreadRunning() is false.
class PresetsPageThread : public juce::Thread
{
public:
    // Exchanges of all workers of the process are spaced at least this far apart.
    static constexpr int kRequestSpacingMs = 1000;
    // How long destruction waits for a worker that is still exchanging data.
    static constexpr int kStopWaitMs = 100;

    PresetsPageThread (const juce::String& threadName, ZuviDevi2AudioProcessor& processor, bool initiallySucceeded);
    ~PresetsPageThread() override;

    PresetsPageThread (const PresetsPageThread&) = delete;
    PresetsPageThread& operator= (const PresetsPageThread&) = delete;

    bool hasSucceeded() const noexcept { return succeeded; }
    const juce::String& getErrorMessage() const noexcept { return errorMessage; }

    // Signals the thread (which cuts a spacing wait short) and waits up to
    // 100 ms for run() to return. True when it has; a worker that is still
    // exchanging data keeps running, since workers never test the signal.
    bool signalAndWaitForEnd();

    // When the last exchange of any worker started or ended (steady clock, ms).
    static std::int64_t getLastRequestTime() noexcept;
    static std::int64_t nowMs() noexcept;
    // When this worker's exchange went ahead after its spacing wait (0 before),
    // and the wait it asked for.
    std::int64_t getExchangeStartTime() const noexcept { return exchangeStart.load(); }
    int getSpacingWaitMs() const noexcept { return spacingWait.load(); }

protected:
    // The common start and end of every exchange but the address lookup.
    void beginExchange();
    void endExchange();

    // Inside a catch (...): the status text for what was thrown — a thrown
    // text as it stands, anything else "problem connecting to server".
    static juce::String describeCurrentException();

    std::string readEmail() const;
    std::string readPassword() const;

    ZuviDevi2AudioProcessor& processor;
    bool succeeded;
    juce::String errorMessage;

private:
    std::atomic<std::int64_t> exchangeStart { 0 };
    std::atomic<int> spacingWait { 0 };
};
