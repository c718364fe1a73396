#pragma once
#include "core/ParameterIds.h"

#include <juce_gui_basics/juce_gui_basics.h>

class GuiPage;
class SolvaneLookAndFeel;

// The settings popup of a page: knob drag mode, velocity-sensitive dragging,
// the look flags, the colour set, the snap size, local preset saving, the
// oscilloscope blur, the maker's web site and the editor's zoom.
class SettingsMenu
{
public:
    enum ItemIds
    {
        velocitySensitive = 1,
        circularDragging = 2,  // knob style 4
        leftRightDragging = 3, // 5
        upDownDragging = 4,    // 6
        bothWaysDragging = 5,  // 7
        threeDLook = 10,
        thinKnobLine = 11,
        visitWebSite = 20,
        enableLocalCache = 21,
        oscilloscopeBlur = 22,
        firstColourSet = 100, // 100..107
        firstZoomStep = 200,  // 200..204: the editor's zoom steps
        snapSizeKnob = 143
    };

    static constexpr int kSnapSizeParameter = solvane::param::captureSize;

    // The menu with its ticks as they are now (the snap-size knob is lent to it).
    static juce::PopupMenu build (GuiPage&);
    static void show (SolvaneLookAndFeel&, GuiPage&);
    static void handleResult (SolvaneLookAndFeel&, int result, GuiPage* page);
};
