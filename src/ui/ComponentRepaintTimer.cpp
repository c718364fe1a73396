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
    if (std::find (components.begin(), components.end(), c) == components.end())
        components.push_back (c);
}

void ComponentRepaintTimer::removeComponent (juce::Component* c)
{
    const juce::ScopedLock sl (lock);
    components.erase (std::remove (components.begin(), components.end(), c), components.end());
}

void ComponentRepaintTimer::clear()
{
    const juce::ScopedLock sl (lock);
    components.clear();
}

bool ComponentRepaintTimer::contains (const juce::Component* c) const
{
    const juce::ScopedLock sl (lock);
    return std::find (components.begin(), components.end(), c) != components.end();
}

size_t ComponentRepaintTimer::size() const
{
    const juce::ScopedLock sl (lock);
    return components.size();
}

void ComponentRepaintTimer::timerCallback()
{
    const juce::ScopedLock sl (lock);
    for (auto* c : components)
        c->repaint();
}
