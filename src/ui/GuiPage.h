#pragma once
#include "core/EventAggregator.h"
#include "core/ParameterIds.h"
#include "core/Relaxed.h"
#include "ui/Colorable.h"
#include "ui/ComponentRepaintTimer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <string>

class EditorHost;
class ZuviDevi2AudioProcessorEditor;
class TamoJuceKnob;
class TamoJuceSlider;
class SplineComponent;
class MultiChoice;
struct UiTextures;

// Base of the editor's pages: binds controls to parameter numbers, keeps them
// in step with changes made elsewhere, reads the look settings when built and
// draws the framed section panels of the page background.
class GuiPage : public Colorable,
                public juce::Slider::Listener,
                public juce::Button::Listener,
                public EventListener
{
public:
    static constexpr int kNumPendingRefreshes = 8;
    static constexpr int kDefaultKnobStyle = juce::Slider::RotaryHorizontalVerticalDrag; // 7

    GuiPage (EditorHost& processor, const juce::Font& labelFont, const juce::Font& titleFont,
             const juce::Font& thirdFont, EventAggregator* eventBus, ZuviDevi2AudioProcessorEditor* editor,
             const juce::String& name, UiTextures& textures, solvane::ParameterValue* parameters,
             const std::string& listenerName = "GuiPage");
    ~GuiPage() override;

    // Hooks for subclasses: after a settings-menu choice, and once the
    // parameter array is bound.
    virtual void applySettings() {}
    virtual void onParametersBound() {}

    // Controls, registered under their parameter number.
    TamoJuceKnob* addKnob (int x, int y, int parameter, const juce::String& label, int size, int steps, bool drawFromCentre);
    TamoJuceSlider* addSlider (int x, int y, int parameter, const juce::String& label, bool drawFromCentre, int steps, int width);
    MultiChoice* addChoice (int x, int y, int width, int parameter, const juce::StringArray& shortLabels,
                            const juce::StringArray& longLabels);
    SplineComponent* addCurveControl (int x, int parameter, const juce::String& label, float startLevel, float endLevel, bool locked);

    // The text the page shows for a parameter's value; a screen reader reads the same.
    juce::String valueTextFor (int parameter, double value);

    void bindParameters (solvane::ParameterValue* parameters);
    void setControlVisible (int parameter, bool visible);
    void queueParameterRefresh (int parameter);
    void applyPendingRefreshes();
    void applyLabelColours();
    void setKnobStyle (int style);
    void setVelocityMode (bool on);
    bool isVelocityMode() const;
    // Style of the first registered knob (7 when the page has none).
    int getFirstKnobStyle() const;
    int getKnobStyle() const noexcept { return knobStyle; }

    TamoJuceKnob* getKnob (int parameter) const noexcept { return inRange (parameter) ? knobs[(size_t) parameter] : nullptr; }
    juce::Label* getKnobLabel (int parameter) const noexcept { return inRange (parameter) ? knobLabels[(size_t) parameter] : nullptr; }
    TamoJuceSlider* getSlider (int parameter) const noexcept { return inRange (parameter) ? sliders[(size_t) parameter] : nullptr; }
    MultiChoice* getChoice (int parameter) const noexcept { return inRange (parameter) ? choices[(size_t) parameter] : nullptr; }
    SplineComponent* getCurveControl (int parameter) const noexcept { return inRange (parameter) ? curveControls[(size_t) parameter] : nullptr; }
    int getPendingRefresh (int slot) const noexcept { return pendingRefreshes[(size_t) slot].load(); }

    EditorHost& getProcessor() noexcept { return processor; }
    ZuviDevi2AudioProcessorEditor* getEditor() noexcept { return editor; }
    solvane::ParameterValue* getParameters() noexcept { return parameters; }
    UiTextures& getTextures() noexcept { return textures; }
    ComponentRepaintTimer& getRepaintTimer() noexcept { return repaintTimer; }
    const juce::Font& getLabelFont() const noexcept { return labelFont; }
    const juce::Font& getTitleFont() const noexcept { return titleFont; }
    const juce::Font& getThirdFont() const noexcept { return thirdFont; }

    // Section panels of the page background (see GuiPage.cpp for the layers).
    void drawPanel (juce::Graphics&, float x, float y, float w, float h, float r, const juce::String& title,
                    bool subPanel, float indent = 0.0f);
    void drawTwoPartPanel (juce::Graphics&, float x, float y, float w, float h, float x2, float w2, float h2, float r,
                           const juce::String& title1, const juce::String& title2);
    void drawJoinedPanel (juce::Graphics&, float x, float y, float w, float h, float x2, float w2, float r,
                          const juce::String& title1, const juce::String& title2);
    void drawPlainPanel (juce::Graphics&, float x, float y, float w, float h, float r);
    void drawPanelShadow (juce::Graphics&, const juce::Path&, float offset);
    void drawPanelBevel (juce::Graphics&, const juce::Path&);

    // Outline shapes, also used by the tests.
    static juce::Path roundedBox (float x, float y, float w, float h, float r);
    static juce::Path twoPartOutline (float x, float y, float w, float h, float x2, float w2, float h2, float r);
    static juce::Path joinedOutline (float x, float y, float w, float h, float x2, float w2, float r);

    void onEvent (int id, int value) override;
    void sliderValueChanged (juce::Slider*) override {}
    void buttonClicked (juce::Button*) override {}
    void paint (juce::Graphics&) override {}

protected:
    // Shows every parameter's current value without telling anyone.
    void refreshAllControlsQuietly();

    // Draws the page's background from its cache, first redrawing the cache
    // through drawInto when it is dirty or the page is shown at another scale:
    // a zoomed page is drawn at its size, not stretched.
    void paintCachedBackground (juce::Graphics& g, juce::Image& cache, bool& dirty,
                                const std::function<void (juce::Graphics&)>& drawInto);

    // A page owns every control it makes.
    template <typename T>
    T* own (T* c)
    {
        ownedControls.add (c);
        return c;
    }

private:
    static bool inRange (int p) noexcept { return p >= 0 && p < solvane::kNumParameters; }
    void setControlValue (int parameter, juce::NotificationType);
    // Names the control for a screen reader and lets it read the page's value text.
    void makeAccessible (juce::Slider& control, int parameter);
    void fillMainPanel (juce::Graphics&, const juce::Path&, float x, float y, const juce::String& title);

    EditorHost& processor;
    ZuviDevi2AudioProcessorEditor* editor;
    solvane::ParameterValue* parameters = nullptr;
    UiTextures& textures;
    juce::Font labelFont, titleFont, thirdFont;
    int knobStyle = kDefaultKnobStyle;
    bool velocityMode = false;
    ComponentRepaintTimer repaintTimer;

    std::array<TamoJuceKnob*, solvane::kNumParameters> knobs {};
    std::array<juce::Label*, solvane::kNumParameters> knobLabels {};
    std::array<TamoJuceSlider*, solvane::kNumParameters> sliders {};
    std::array<MultiChoice*, solvane::kNumParameters> choices {};
    std::array<SplineComponent*, solvane::kNumParameters> curveControls {};
    // Event 1000 may arrive on a host thread: slots are claimed atomically.
    std::array<std::atomic<int>, kNumPendingRefreshes> pendingRefreshes;
    juce::OwnedArray<juce::Component> ownedControls;
};
