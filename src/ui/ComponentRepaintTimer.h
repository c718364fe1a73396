#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// Repaints a list of animated components at the timer's rate.
class ComponentRepaintTimer : public juce::Timer
{
public:
    ComponentRepaintTimer() = default;
    ~ComponentRepaintTimer() override;

    void addComponent (juce::Component* c);
    void removeComponent (juce::Component* c);
    void clear();
    bool contains (const juce::Component* c) const;
    size_t size() const;

    void timerCallback() override;

private:
    juce::CriticalSection lock;
    std::vector<juce::Component*> components;
};
