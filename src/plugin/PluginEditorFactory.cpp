/*
 * Builds the editor for one processor instance. It registers the presets page with the editor when
 * no presets page factory is present yet. It then hands the editor only the instance's EditorHost
 * and PresetLibraryHost sides, plus the event bus, parameters and scope feed taken from that host.
 */
#include "plugin/PluginEditorFactory.h"

#include "plugin/PluginProcessor.h"
#include "presets/PresetsPage.h"
#include "ui/ZuviDevi2AudioProcessorEditor.h"

juce::AudioProcessorEditor* createSolvaneEditor (ZuviDevi2AudioProcessor& processor)
{
    if (! ZuviDevi2AudioProcessorEditor::hasPresetsPageFactory())
        PresetsPage::registerWithEditor();
    // The editor sees the instance through its two interfaces only.
    EditorHost& editorHost = processor;
    PresetLibraryHost& presetLibrary = processor;
    auto* editor = new ZuviDevi2AudioProcessorEditor (editorHost, editorHost.getEventBus(), editorHost.getParameters(), &presetLibrary);
    editor->setOscilloscopeFeed (&editorHost.getOscilloscopeFeed());
    return editor;
}
