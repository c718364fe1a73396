#pragma once
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>

// The twelve colours every custom control draws with, plus the two flags that
// change how highlights and sub-panel outlines are coloured.
struct ColourScheme
{
    static constexpr int kNumColours = 12;
    static constexpr int kNumSets = 8;
    // The set used wherever "color_set" has not been stored yet: the page, the
    // settings menu's tick and the editor's reload must agree, or the first
    // settings change of a fresh install would switch the look by itself.
    static constexpr int kDefaultSet = 5;

    juce::Colour pointerColour;    // knob pointer, slider thumb
    juce::Colour knobColour;       // knob body, hover fills
    juce::Colour accentColour;     // value arcs, pressed fills, focus outlines
    juce::Colour backgroundColour; // page background
    juce::Colour buttonColour;     // idle button, tick box and header fills
    juce::Colour trackColour;      // slider track, header separators
    juce::Colour outlineColour;    // outlines of buttons, boxes and panels
    juce::Colour panelColour;      // section panel fill
    juce::Colour panelAltColour;   // sub-panel fill
    juce::Colour spareColour;
    juce::Colour shadowColour; // every drop shadow
    juce::Colour textColour;   // labels, button texts, ticks, curve lines

    bool highlightKeepsText = true;       // pressed buttons keep textColour (else knobColour)
    bool outlineUsesOutlineColour = true; // sub-panels outlined in outlineColour (else knobColour)
    std::int32_t setIndex = 0;

    ColourScheme();

    // Slot access in table order (0 pointerColour ... 11 textColour).
    juce::Colour& colour (int slot) noexcept { return this->*kSlots[(size_t) slot]; }
    const juce::Colour& colour (int slot) const noexcept { return this->*kSlots[(size_t) slot]; }

    // Fills the scheme from built-in set n (see SolvaneLookAndFeel::applyColourSet).
    void applySet (int n);

    // Set 0, for components that are not under the plug-in's look and feel.
    static const ColourScheme& fallback();

    // The settings-menu name of set k (0..7).
    static const char* setName (int k);

private:
    static const std::array<juce::Colour ColourScheme::*, kNumColours> kSlots;
};
