#include "plugin/PluginEditorFactory.h"

#include "plugin/PluginProcessor.h"
#include "ui/ZuviDevi2AudioProcessorEditor.h"

juce::AudioProcessorEditor* createSolvaneEditor (ZuviDevi2AudioProcessor& processor)
{
    auto* editor = new ZuviDevi2AudioProcessorEditor (processor, processor.getEventBus(), processor.getParameters());
    editor->setOscilloscopeFeed (&processor.getOscilloscopeFeed());
    return editor;
}
