#include "core/DisposalQueue.h"

namespace solvane
{
DisposalQueue::~DisposalQueue()
{
    std::lock_guard<std::mutex> g (lock);
    drainLocked();
    // Jobs still running at destruction are asked to stop and given time to;
    // deleting a running juce::Thread would otherwise block or leak.
    for (auto& job : jobs)
        job->stopThread (2000);
    jobs.clear();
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

size_t DisposalQueue::size() const
{
    std::lock_guard<std::mutex> g (lock);
    return jobs.size();
}
} // namespace solvane
