/*
 * Finds the colour scheme a component draws with through its look and feel, and caches it once
 * found.
 */
#include "ui/Colorable.h"

#include "core/EventAggregator.h"
#include "ui/SolvaneLookAndFeel.h"

Colorable::Colorable (const juce::String& name, EventAggregator* bus) : juce::Component (name), eventBus (bus) {}

const ColourScheme& Colorable::getScheme()
{
    if (scheme != nullptr)
        return *scheme;
    // Component::getLookAndFeel walks up the parents and ends at the desktop default.
    if (auto* laf = dynamic_cast<SolvaneLookAndFeel*> (&getLookAndFeel()))
    {
        scheme = &laf->getScheme();
        return *scheme;
    }
    // Nothing is cached on this path, so each call repeats the lookup until a SolvaneLookAndFeel
    // is found.
    if (eventBus != nullptr)
        EventAggregator::broadcastToAllBuses();
    return ColourScheme::fallback();
}
