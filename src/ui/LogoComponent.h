#pragma once
#include "core/EventAggregator.h"
#include "ui/Colorable.h"

class ComponentRepaintTimer;

// The product logo: title and version text that shrinks when pressed and
// overshoots on release, spins on a right click, tilts when dragged, and asks
// the page to show the version (event 1013).
class LogoComponent : public Colorable, public EventListener
{
public:
    LogoComponent (const juce::String& name, const juce::Font& titleFont, const juce::Font& versionFont,
                   EventAggregator* eventBus, ComponentRepaintTimer* repaintTimer);
    ~LogoComponent() override;

    static juce::String versionText(); // "1.3" for version 1.3.0

    double getScale() const noexcept { return scale; }
    double getAngle() const noexcept { return angle; }
    bool isSpinning() const noexcept { return spinning; }
    double getSpinSpeed() const noexcept { return spinSpeed; }
    bool isDirty() const noexcept { return dirty; }
    bool isAnimating() const noexcept { return animating; }

    // One frame of the animation (paint calls it; tests drive it directly).
    void stepAnimation();

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override {}
    void mouseEnter (const juce::MouseEvent&) override {}
    void mouseExit (const juce::MouseEvent&) override {}

    void onEvent (int id, int value) override;

private:
    void render (int width, int height); // pixels of the image for the component's area
    void startAnimating();
    juce::AffineTransform imageTransform() const;

    juce::Font titleFont, versionFont;
    ComponentRepaintTimer* repaintTimer;
    juce::Image rendered;
    bool dirty = true;
    double scale = 1.0, angle = 0.0;
    bool spinning = false, animating = false;
    double spinSpeed = 0.0, phase1 = 0.0, phase2 = 0.0;
    int lastDrag = 0;
};
