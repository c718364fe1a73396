#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace testsupport
{
// A top-level window holding the editor as a host or the standalone app shows
// it: native title bar, at (100, 60), visible and in front. The window does
// not own the editor; clear its content before the editor goes.
std::unique_ptr<juce::DocumentWindow> showInWindow (juce::Component* editor);
} // namespace testsupport
