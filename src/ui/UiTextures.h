#pragma once
#include <juce_graphics/juce_graphics.h>

// The surface images shared by every editor of the module: created with the
// first editor, deleted with the last one.
struct UiTextures
{
    UiTextures();

    juce::Image leather;         // 1280 x 800, presets page backdrop
    juce::Image brushedMetal;    // 900 x 900, panel and knob overlay
    juce::Image perforatedMetal; // 1280 x 800, synth page backdrop
    juce::Image meshTile;        // 24 x 24, star caps, thumbs and buttons
};
