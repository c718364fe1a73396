#pragma once
#include "ui/ColourScheme.h"

#include <juce_gui_basics/juce_gui_basics.h>

class EventAggregator;

// A component that draws with the plug-in's colour scheme. The scheme is found
// through the look and feel the component is drawn with.
class Colorable : public juce::Component
{
public:
    Colorable (const juce::String& name, EventAggregator* eventBus);

    // The scheme of the SolvaneLookAndFeel above this component. Under a foreign
    // look and feel it asks every editor to reinstall ours (event 1011) and
    // answers set 0 for now, without remembering it.
    const ColourScheme& getScheme();

    EventAggregator* getEventBus() const noexcept { return eventBus; }

protected:
    EventAggregator* eventBus;

private:
    const ColourScheme* scheme = nullptr;
};
