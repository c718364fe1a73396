/*
 * Helpers for off-screen UI tests that render components into images and inspect the pixels.
 * lookAndFeel() builds a single look and feel on first use and reuses it for the rest of the
 * binary. LookState sets the process-wide drawing flags and colour set for one scope and puts the
 * old values back afterwards. snapshot() paints a component into a transparent ARGB image; pixel,
 * pixelAtAngle, near and countNear then probe that image by position or by angle round a centre,
 * comparing colours by their largest channel difference. mouseEvent() builds a synthetic event
 * aimed at a component, for calling its mouse handlers directly.
 */
#pragma once
#include "support/Artefacts.h"
#include "support/MessageLoop.h"
#include "ui/SolvaneLookAndFeel.h"
#include "ui/UiTextures.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <memory>

namespace uitest
{
// One look and feel for the off-screen tests of this binary (textures take a
// moment to generate).
inline SolvaneLookAndFeel& lookAndFeel()
{
    // Function-local statics are built on the first call and live until the process exits.
    // textures is declared first, so it is constructed before laf and outlives it, which matters
    // because laf holds onto it.
    static UiTextures textures;
    static SolvaneLookAndFeel laf (textures);
    return laf;
}

// Restores the process-wide look flags and the scheme after a test.
struct LookState
{
    // Sets both global flags and applies the colour set to the scheme of the single look and feel.
    // These changes last until this object is destroyed, so keep it in a scope around the
    // rendering it should affect.
    LookState (bool shadows, bool thin, int colourSet)
    {
        SolvaneLookAndFeel::drawShadows = shadows;
        SolvaneLookAndFeel::thinKnobLine = thin;
        SolvaneLookAndFeel::applyColourSet (lookAndFeel().getScheme(), colourSet);
    }
    ~LookState()
    {
        SolvaneLookAndFeel::drawShadows = savedShadows;
        SolvaneLookAndFeel::thinKnobLine = savedThin;
        // Copy-assigns the whole saved scheme back, which undoes whatever applyColourSet changed.
        lookAndFeel().getScheme() = savedScheme;
    }
    // Default member initialisers run before the constructor body, so these capture the flags and
    // scheme as they were before the constructor overwrites them.
    bool savedShadows = SolvaneLookAndFeel::drawShadows, savedThin = SolvaneLookAndFeel::thinKnobLine;
    ColourScheme savedScheme = lookAndFeel().getScheme();
};

inline juce::Image snapshot (juce::Component& c)
{
    // The image is cleared to transparent, so any pixel the component leaves unpainted reads back
    // with zero alpha.
    juce::Image img (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (img);
    // Passing true ignores the component's own alpha level, so a faded component still paints at
    // full strength.
    c.paintEntireComponent (g, true);
    return img;
}

// Largest channel difference, alpha included.
inline int distance (juce::Colour a, juce::Colour b)
{
    // Example: (10, 20, 30, 255) against (14, 20, 50, 250) differs by 4, 0, 20 and 5, giving 20.
    return juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()));
}

inline bool near (juce::Colour a, juce::Colour b, int tolerance = 12)
{
    return distance (a, b) <= tolerance;
}

inline juce::Colour pixel (const juce::Image& img, float x, float y)
{
    // Uses floor rather than a plain cast so negative coordinates round down: -0.5 reads column
    // -1, not 0.
    return img.getPixelAt ((int) std::floor (x), (int) std::floor (y));
}

// A pixel on a circle about (cx, cy); angles from twelve o'clock, clockwise.
inline juce::Colour pixelAtAngle (const juce::Image& img, float cx, float cy, float radius, float degrees)
{
    const float a = juce::degreesToRadians (degrees);
    // Image y grows downward, so y is subtracted. At 90 degrees the point is (cx + r, cy), to the
    // right of the centre; at 180 degrees it is (cx, cy + r), below it.
    return pixel (img, cx + radius * std::sin (a), cy - radius * std::cos (a));
}

inline int countNear (const juce::Image& img, juce::Colour c, int tolerance = 12)
{
    // Visits every pixel, so the cost grows with width times height.
    int n = 0;
    for (int y = 0; y < img.getHeight(); ++y)
        for (int x = 0; x < img.getWidth(); ++x)
            if (near (img.getPixelAt (x, y), c, tolerance))
                ++n;
    return n;
}

inline juce::MouseEvent mouseEvent (juce::Component& c, float x, float y, juce::ModifierKeys mods = {}, int clicks = 1)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    // The component is both the event component and the originator. The mouse-down position and
    // time equal the event's own, pressure is 1, the orientation, rotation and tilt arguments are
    // 0, and the event is marked as not dragged.
    return juce::MouseEvent (source, { x, y }, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, { x, y }, now, clicks, false);
}
} // namespace uitest
