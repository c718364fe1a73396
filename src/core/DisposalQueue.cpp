#include "core/DisposalQueue.h"

namespace solvane
{
DisposalQueue::~DisposalQueue()
{
    stopAll();
}

void DisposalQueue::append (std::unique_ptr<juce::Thread> job)
{
    if (job == nullptr)
        return;
    std::lock_guard<std::mutex> g (lock);
    drainLocked();
    jobs.push_back (std::move (job));
}

void DisposalQueue::drainLocked()
{
    while (! jobs.empty() && ! jobs.front()->isThreadRunning())
        jobs.pop_front();
}

void DisposalQueue::drain()
{
    std::lock_guard<std::mutex> g (lock);
    drainLocked();
}

void DisposalQueue::stopAll()
{
    std::deque<std::unique_ptr<juce::Thread>> stopping;
    {
        std::lock_guard<std::mutex> g (lock);
        stopping.swap (jobs);
    }
    // All are told first, so their exchanges wind down side by side. Killing
    // a thread instead would unwind it through code that cannot take that
    // and take the host down with it.
    for (auto& job : stopping)
    {
        job->signalThreadShouldExit();
        job->notify();
    }
    for (auto& job : stopping)
        job->waitForThreadToExit (-1);
    stopping.clear();
}

size_t DisposalQueue::size() const
{
    std::lock_guard<std::mutex> g (lock);
    return jobs.size();
}
} // namespace solvane
