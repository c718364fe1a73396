/*
 * Keeps a locked list of components and repaints them on each timer tick, after running an
 * optional owner callback, skipping frame sources that report nothing new.
 */
#include "ui/ComponentRepaintTimer.h"

#include <algorithm>

ComponentRepaintTimer::~ComponentRepaintTimer()
{
    stopTimer();
    clear();
}

void ComponentRepaintTimer::addComponent (juce::Component* c)
{
    const juce::ScopedLock sl (lock);
    if (! contains (c))
        components.push_back ({ c, dynamic_cast<FrameSource*> (c) });
}

void ComponentRepaintTimer::removeComponent (juce::Component* c)
{
    const juce::ScopedLock sl (lock);
    components.erase (std::remove_if (components.begin(), components.end(), [c] (const Entry& e) { return e.component == c; }),
                      components.end());
}

void ComponentRepaintTimer::clear()
{
    const juce::ScopedLock sl (lock);
    components.clear();
}

bool ComponentRepaintTimer::contains (const juce::Component* c) const
{
    const juce::ScopedLock sl (lock);
    return std::any_of (components.begin(), components.end(), [c] (const Entry& e) { return e.component == c; });
}

size_t ComponentRepaintTimer::size() const
{
    const juce::ScopedLock sl (lock);
    return components.size();
}

void ComponentRepaintTimer::timerCallback()
{
    // The tick runs before the lock is taken, so it may add or remove components itself.
    if (tick)
        tick();
    if (! isTimerRunning()) // the tick stopped it: the window is hidden
        return;
    const juce::ScopedLock sl (lock);
    for (const auto& e : components)
        if (e.frames == nullptr || e.frames->wantsFrame())
        {
            // The lock is held through the whole pass, so another thread adding or removing a
            // component waits until every repaint is issued.
            e.component->repaint();
            ++repaintsIssued;
        }
}
