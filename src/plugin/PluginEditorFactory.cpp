#include "plugin/PluginEditorFactory.h"

#include "plugin/PluginProcessor.h"
#include "presets/PresetsPage.h"
#include "ui/ZuviDevi2AudioProcessorEditor.h"

juce::AudioProcessorEditor* createSolvaneEditor (ZuviDevi2AudioProcessor& processor)
{
    if (! ZuviDevi2AudioProcessorEditor::hasPresetsPageFactory())
        PresetsPage::registerWithEditor();
    auto* editor = new ZuviDevi2AudioProcessorEditor (processor, processor.getEventBus(), processor.getParameters());
    editor->setOscilloscopeFeed (&processor.getOscilloscopeFeed());
    return editor;
}
