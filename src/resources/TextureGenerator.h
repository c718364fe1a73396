#pragma once
#include <juce_graphics/juce_graphics.h>

namespace solvane::resources
{
// The editor's surface textures and small icons, drawn by code from fixed
// seeds so every run (and every machine) produces the same pixels.
class TextureGenerator
{
public:
    static constexpr int kBackgroundWidth = 1280, kBackgroundHeight = 800;
    static constexpr int kBrushedMetalSize = 900;
    static constexpr int kMeshTileSize = 24;
    static constexpr int kWaveIconsWidth = 77, kWaveIconsHeight = 44;

    // Dark pebbled leather, the backdrop of the presets page.
    static juce::Image createLeather();
    // Horizontal brushing streaks, laid over panels and knob bodies at low opacity.
    static juce::Image createBrushedMetal();
    // A steel sheet with staggered round holes, the synth page's backdrop.
    static juce::Image createPerforatedMetal();
    // One repeat of a woven wire mesh; tiles seamlessly.
    static juce::Image createMeshTile();
    // Four waveform symbols in the corners around an oscillator's shape knob:
    // sine (top left), saw (top right), a softened sine (bottom left) and
    // square (bottom right). White on transparent, to be tinted by the page.
    static juce::Image createWaveIcons();
};
} // namespace solvane::resources
