#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <vector>

// A component whose picture changes on its own (a trace, a fade) and can tell
// whether its next paint would show anything new: the repaint timer skips it
// while it would not, so an idle editor draws nothing.
class FrameSource
{
public:
    virtual ~FrameSource() = default;
    virtual bool wantsFrame() = 0;
};

// Repaints a list of animated components at the timer's rate: every listed
// component on each tick, except frame sources that have nothing new.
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

    // Runs at the start of every tick, before the repaints (the owner's
    // housekeeping: values changed elsewhere, status texts).
    void setTick (std::function<void()> f) { tick = std::move (f); }
    // Repaints asked for since construction, for the idle measurement.
    std::uint64_t getRepaintsIssued() const noexcept { return repaintsIssued; }

    void timerCallback() override;

private:
    struct Entry
    {
        juce::Component* component;
        FrameSource* frames; // nullptr: repainted on every tick
    };
    juce::CriticalSection lock;
    std::vector<Entry> components;
    std::function<void()> tick;
    std::uint64_t repaintsIssued = 0;
};
