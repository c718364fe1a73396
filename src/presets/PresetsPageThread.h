#pragma once
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <string>

#if defined(__GLIBCXX__)
 #include <cxxabi.h>
// A thread that is cancelled unwinds with an exception no handler may keep:
// the runtime aborts the whole process when a catch (...) swallows it. Every
// catch (...) of a worker is preceded by this one.
 #define SOLVANE_RETHROW_THREAD_CANCELLATION \
  catch (abi::__forced_unwind&)              \
  {                                          \
   throw;                                    \
  }
#else
 #define SOLVANE_RETHROW_THREAD_CANCELLATION
#endif

class PresetLibraryHost;

// Base of the presets page's background workers: one exchange with the preset
// server per worker. Workers never call back into the page; the page reads
// the outcome and the results once isThreadRunning() is false.
//
// Everything a worker needs from the plug-in (the account, the sound to
// upload) is taken when it is constructed, on the message thread, so that
// run() touches nothing the host, the editor or the audio thread writes.
// Workers stop when asked: every wait of an exchange checks the thread's exit
// signal, and no worker is ever killed.
class PresetsPageThread : public juce::Thread
{
public:
    // Exchanges of all workers of the process are spaced at least this far apart.
    static constexpr int kRequestSpacingMs = 1000;
    // How long destruction waits for a worker that is still exchanging data.
    static constexpr int kStopWaitMs = 100;

    PresetsPageThread (const juce::String& threadName, PresetLibraryHost& instance, bool initiallySucceeded);
    ~PresetsPageThread() override;

    PresetsPageThread (const PresetsPageThread&) = delete;
    PresetsPageThread& operator= (const PresetsPageThread&) = delete;

    bool hasSucceeded() const noexcept { return succeeded; }
    const juce::String& getErrorMessage() const noexcept { return errorMessage; }

    // Signals the thread (which cuts a spacing wait or an exchange short) and
    // waits up to 100 ms for run() to return. True when it has.
    bool signalAndWaitForEnd();
    // Signals the thread and waits for run() to return, however long that
    // takes (an exchange ends within a few tens of milliseconds of the signal;
    // only a name lookup of the system resolver cannot be cut short).
    void stopAndWaitForEnd();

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

    // The account as it was when the worker was made.
    const std::string& readEmail() const noexcept { return email; }
    const std::string& readPassword() const noexcept { return password; }

    PresetLibraryHost& instance;
    bool succeeded;
    juce::String errorMessage;

private:
    std::string email, password;
    std::atomic<std::int64_t> exchangeStart { 0 };
    std::atomic<int> spacingWait { 0 };
};
