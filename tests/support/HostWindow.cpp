/*
 * Puts an editor it does not own into a visible window with a native title bar, which the caller
 * keeps alive.
 */
#include "support/HostWindow.h"

namespace testsupport
{
std::unique_ptr<juce::DocumentWindow> showInWindow (juce::Component* editor)
{
    auto window = std::make_unique<juce::DocumentWindow> ("SolvaneKV", juce::Colours::black, 0, true);
    window->setUsingNativeTitleBar (true);
    // The second argument makes the window take the editor's size.
    window->setContentNonOwned (editor, true);
    window->setTopLeftPosition (100, 60);
    window->setVisible (true);
    window->toFront (true);
    return window;
}
} // namespace testsupport
