#include "plugin/PluginEditorFactory.h"

#include "plugin/PluginProcessor.h"

namespace
{
// Shown until the full editor is in place: the right size, the product name.
class PlainEditor : public juce::AudioProcessorEditor
{
public:
    explicit PlainEditor (ZuviDevi2AudioProcessor& p) : juce::AudioProcessorEditor (p) { setSize (829, 740); }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff202428));
        g.setColour (juce::Colours::white);
        g.setFont (28.0f);
        g.drawText ("SolvaneKV", getLocalBounds(), juce::Justification::centred);
    }
};
} // namespace

juce::AudioProcessorEditor* createSolvaneEditor (ZuviDevi2AudioProcessor& processor)
{
    return new PlainEditor (processor);
}
