/*
 * Runs the JUCE message loop in slices while a test waits.
 */
#include "support/MessageLoop.h"

#include <juce_events/juce_events.h>

namespace testsupport
{
bool pumpUntil (const std::function<bool()>& condition, int maxMs)
{
    for (int waited = 0; waited <= maxMs; waited += kPollMs)
    {
        if (condition())
            return true;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (kPollMs);
    }
    // A last check after the final slice, so a condition met at the bound still counts.
    return condition();
}

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}
} // namespace testsupport
