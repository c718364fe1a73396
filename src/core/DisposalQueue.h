#pragma once
#include <juce_core/juce_core.h>

#include <deque>
#include <memory>
#include <mutex>

namespace solvane
{
// Background jobs whose page went away while they still ran wait here until
// their thread has ended; then they are deleted. Draining deletes objects, so
// it runs on the message thread (a timer of the owner, each append) and at
// destruction, never on the audio thread.
class DisposalQueue
{
public:
    ~DisposalQueue();

    void append (std::unique_ptr<juce::Thread> job);
    // Deletes finished jobs from the front; stops at the first job still running.
    void drain();
    // Asks every job to stop, waits until each has, and deletes them all. The
    // jobs stop cooperatively (their waits check the thread's exit signal), so
    // this returns within a few tens of milliseconds.
    void stopAll();
    size_t size() const;

private:
    void drainLocked();
    mutable std::mutex lock;
    std::deque<std::unique_ptr<juce::Thread>> jobs;
};
} // namespace solvane
