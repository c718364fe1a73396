/*
 * Builds a page's controls and registers each one under its parameter number in per-kind lookup
 * arrays, so that later value updates, visibility changes and queued refreshes can find the single
 * control for a parameter. The constructor reads the look settings under the shared settings lock
 * and starts listening for look changes. The destructor saves the settings and deletes every
 * control the page made. Changes from another thread reach the controls through a small set of
 * atomic slots: queueParameterRefresh fills them and applyPendingRefreshes drains them later. The
 * rest draws layered section panels for the background, optionally through an image cache sized in
 * physical pixels.
 */
#include "ui/GuiPage.h"

#include "core/ParameterTable.h"
#include "core/PropertyProxy.h"
#include "host/EditorHost.h"
#include "ui/ControlTitles.h"
#include "ui/MultiChoice.h"
#include "ui/SolvaneLookAndFeel.h"
#include "ui/SplineComponent.h"
#include "ui/TamoJuceKnob.h"
#include "ui/TamoJuceSlider.h"
#include "ui/UiTextures.h"

#include <mutex>

namespace
{
// Step for continuous controls and curve controls, and the fallback step when a control has fewer
// than two positions.
constexpr double kFineStep = 0.001;
// Knob labels are kLabelHeight tall under the knob and reach kLabelOverhang past each side of it.
constexpr int kLabelHeight = 20, kLabelOverhang = 10;
constexpr int kSliderHeight = 10, kChoiceHeight = 10;
// Curve controls share one row and one size; only their x is chosen by the caller.
constexpr int kCurveY = 213, kCurveWidth = 50, kCurveHeight = 40;

// Panels
constexpr float kMainShadow = 4.0f, kSubShadow = 2.0f;
// These divisors turn a panel's x + y into a texture offset, so panels at different places show
// different parts of the brushed texture.
constexpr float kMainAnchorDivisor = 80.0f, kSubAnchorDivisor = 40.0f;
constexpr float kPanelTextureOpacity = 0.05f;
constexpr float kBevel = 0.7f;
constexpr std::uint8_t kBevelLightAlpha = 150, kBevelDarkAlpha = 128;
constexpr float kMainOutline = 2.0f, kSubOutline = 1.0f;
constexpr float kTitleHeight = 30.0f;
constexpr float kSubTitleInset = 5.0f, kSubTitleWidth = 30.0f;
constexpr float kStepWidth = 50.0f; // horizontal run of the S-curves joining panel parts
constexpr float kWaistShare = 0.2f; // how far a joined panel's bridge is pulled in, top and bottom
constexpr const char* kScopePanelTitle = "o-scope";

// A control with n positions moves by 1/(n-1) over 0..1: 5 steps give 0.25, so the positions are
// 0, 0.25, 0.5, 0.75 and 1. Both 0 and 1 steps mean a continuous control with the fine step.
double stepFor (int steps)
{
    return steps > 1 ? 1.0 / (steps - 1) : kFineStep;
}

// The parameter number followed by the label: 12 and "Gain" give "12Gain". Knob labels append
// "Label" to this name.
juce::String controlName (int parameter, const juce::String& label)
{
    return juce::String (parameter) + label;
}

// An S-curve from a to b: leaves a horizontally, arrives at b horizontally.
void sCurveTo (juce::Path& p, juce::Point<float> a, juce::Point<float> b)
{
    // The path's current point must already be a. Both control points sit at the horizontal
    // midpoint, one at a's height and one at b's: from (0,0) to (50,20) they are (25,0) and
    // (25,20), so the curve is flat at each end.
    const float midX = (a.x + b.x) * 0.5f;
    p.cubicTo (midX, a.y, midX, b.y, b.x, b.y);
}
} // namespace

GuiPage::GuiPage (EditorHost& p, const juce::Font& label, const juce::Font& title, const juce::Font& third,
                  EventAggregator* bus, ZuviDevi2AudioProcessorEditor* ed, const juce::String& name, UiTextures& tex,
                  solvane::ParameterValue* params, const std::string& listener)
    : Colorable (name, bus), EventListener (listener), processor (p), editor (ed), parameters (params), textures (tex),
      labelFont (label), titleFont (title), thirdFont (third)
{
    // Marks every slot empty; -1 is the empty value that queueParameterRefresh and
    // applyPendingRefreshes test for.
    for (auto& slot : pendingRefreshes)
        slot.store (-1);
    // Tab stays within the page; a screen reader finds the controls below it.
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);

    if (eventBus != nullptr)
        eventBus->postUnlessBusy (events::kPageCreated, 0);

    namespace keys = solvane::settings;
    auto& settings = processor.getSettings();
    int style = 0, velocity = 0;
    {
        // Settings are read under the shared recursive lock, reloading first so that values saved
        // since are seen. The two look flags are static, so they apply to every page at once.
        std::lock_guard<std::recursive_mutex> g (solvane::PropertyProxy::lock());
        settings.reload();
        style = settings.getIntValue (keys::kKnobSliderStyle, 0);
        velocity = settings.getIntValue (keys::kKnobVelocitySensitive, 0);
        SolvaneLookAndFeel::drawShadows = settings.getIntValue (keys::kDrawShadows, 1) != 0;
        SolvaneLookAndFeel::thinKnobLine = settings.getIntValue (keys::kThinLineKnobs, 1) != 0;
    }
    // A stored style of 0 means none was saved, and the default is used. No knob exists yet, so
    // this call and setVelocityMode only store the mode and write it back to the settings.
    setKnobStyle (style != 0 ? style : kDefaultKnobStyle);

    if (eventBus != nullptr)
    {
        eventBus->addListener (events::kLookChanged, this);
        eventBus->addListener (events::kSettingsChangedEverywhere, this);
    }
    setVelocityMode (velocity != 0);

    // The colour set is applied only when the page's look-and-feel is this program's own; any
    // other look-and-feel keeps its colours.
    if (auto* laf = dynamic_cast<SolvaneLookAndFeel*> (&getLookAndFeel()))
        SolvaneLookAndFeel::applyColourSet (laf->getScheme(), settings.getIntValue (keys::kColourSet, ColourScheme::kDefaultSet));

    if (eventBus != nullptr)
        eventBus->postUnlessBusy (events::kLookChanged, 0);
}

GuiPage::~GuiPage()
{
    // Listening stops first, so no event reaches a page being torn down. Settings changed during
    // the page's life are then saved under the same lock.
    if (eventBus != nullptr)
        eventBus->removeListener (this);
    {
        std::lock_guard<std::recursive_mutex> g (solvane::PropertyProxy::lock());
        processor.getSettings().saveIfNeeded();
    }
    // A control lent to an open popup menu (the snap-size knob) must leave it first.
    for (auto* c : ownedControls)
        if (c->getParentComponent() != nullptr && c->getParentComponent() != this
            && ! isParentOf (c))
        {
            // One dismissal closes all menus, so the search stops at the first control found
            // outside the page's own tree.
            juce::PopupMenu::dismissAllActiveMenus();
            break;
        }
    // The timer is stopped before the controls are deleted, so no tick runs during teardown.
    repaintTimer.stopTimer();
    repaintTimer.clear();
    ownedControls.clear (true); // last to first
}

//==============================================================================
TamoJuceKnob* GuiPage::addKnob (int x, int y, int parameter, const juce::String& label, int size, int steps, bool drawFromCentre)
{
    // An out-of-range parameter creates nothing and returns nullptr, so callers must check the
    // result.
    if (! inRange (parameter))
        return nullptr;
    auto* knob = own (new TamoJuceKnob (controlName (parameter, label), drawFromCentre));
    knobs[(size_t) parameter] = knob;
    // New knobs take the page's current style and velocity mode, so knobs added after a settings
    // change match the ones already there.
    knob->setSliderStyle ((juce::Slider::SliderStyle) knobStyle);
    knob->setVelocityBasedMode (velocityMode);
    knob->setRotaryParameters (SolvaneLookAndFeel::kKnobStartAngle, SolvaneLookAndFeel::kKnobEndAngle, false);
    knob->setBounds (x, y, size, size);
    knob->addListener (this);
    knob->setRange (0.0, 1.0, stepFor (steps));
    makeAccessible (*knob, parameter);
    if (parameters != nullptr)
        knob->setValue ((double) parameters[parameter], juce::sendNotificationAsync);
    addAndMakeVisible (knob);

    if (label.isNotEmpty())
    {
        auto* l = own (new juce::Label (controlName (parameter, label) + "Label", label));
        l->setColour (juce::Label::textColourId, getScheme().textColour);
        l->setFont (labelFont);
        // The label spans the knob plus kLabelOverhang on each side: a 40 px knob at (100, 50)
        // gets a 60 px wide label at (90, 90).
        l->setBounds (x - kLabelOverhang, y + size, size + 2 * kLabelOverhang, kLabelHeight);
        l->setJustificationType (juce::Justification::centredTop);
        l->setInterceptsMouseClicks (false, false);
        l->setAccessible (false); // the knob's own title says it
        knobLabels[(size_t) parameter] = l;
        addAndMakeVisible (l);
    }
    return knob;
}

TamoJuceSlider* GuiPage::addSlider (int x, int y, int parameter, const juce::String& label, bool drawFromCentre, int steps, int width)
{
    if (! inRange (parameter))
        return nullptr;
    auto* slider = own (new TamoJuceSlider (controlName (parameter, label), drawFromCentre));
    sliders[(size_t) parameter] = slider;
    slider->setBounds (x, y, width, kSliderHeight);
    slider->addListener (this);
    slider->setRange (0.0, 1.0, stepFor (steps));
    makeAccessible (*slider, parameter);
    if (parameters != nullptr)
        slider->setValue ((double) parameters[parameter], juce::sendNotificationAsync);
    addAndMakeVisible (slider);
    return slider;
}

MultiChoice* GuiPage::addChoice (int x, int y, int width, int parameter, const juce::StringArray& shortLabels,
                                 const juce::StringArray& longLabels)
{
    if (! inRange (parameter))
        return nullptr;
    // Choices are named by parameter number only, unlike knobs and sliders, and are handed the
    // event bus and the parameter array.
    auto* choice = own (new MultiChoice ("MultiChoice_" + juce::String (parameter), labelFont, parameter, eventBus));
    choices[(size_t) parameter] = choice;
    choice->setParameters (parameters);
    choice->setBounds (x, y, width, kChoiceHeight);
    choice->setShortOptions (shortLabels);
    choice->setLongOptions (longLabels);
    choice->setTitle (ControlTitles::forParameter (parameter));
    choice->setWantsKeyboardFocus (true);
    if (parameters != nullptr)
        choice->setValue ((double) parameters[parameter]);
    addAndMakeVisible (choice);
    return choice;
}

SplineComponent* GuiPage::addCurveControl (int x, int parameter, const juce::String& label, float startLevel, float endLevel, bool locked)
{
    if (! inRange (parameter))
        return nullptr;
    auto* curve = own (new SplineComponent (controlName (parameter, label), eventBus));
    curveControls[(size_t) parameter] = curve;
    curve->startLevel = startLevel;
    curve->endLevel = endLevel;
    curve->locked = locked;
    curve->setBounds (x, kCurveY, kCurveWidth, kCurveHeight);
    curve->addListener (this);
    // Curve controls always use the fine step, whatever their label.
    curve->setRange (0.0, 1.0, kFineStep);
    makeAccessible (*curve, parameter);
    if (parameters != nullptr)
        curve->setValue ((double) parameters[parameter], juce::sendNotificationAsync);
    addAndMakeVisible (curve);
    return curve;
}

void GuiPage::makeAccessible (juce::Slider& control, int parameter)
{
    control.setWantsKeyboardFocus (true);
    control.setTitle (ControlTitles::forParameter (parameter));
    // The slider calls this for its shown text and for what a screen reader reads. It captures the
    // page, which holds because the page owns the control and deletes it in its destructor.
    control.textFromValueFunction = [this, parameter] (double v) { return valueTextFor (parameter, v); };
}

juce::String GuiPage::valueTextFor (int parameter, double value)
{
    // Zeroed, so the result is an empty string if pageText writes nothing.
    char text[128] = {};
    solvane::ParameterTable::pageText (parameter, value, parameters, processor.getTempoBpm(), text, sizeof text);
    return juce::String (text);
}

//==============================================================================
void GuiPage::setControlValue (int i, juce::NotificationType notification)
{
    // Callers make sure parameters is set. The control is looked for as knob, slider, curve, then
    // choice; only the first kind found is set, and a parameter with no control is skipped.
    const double v = parameters[i];
    if (auto* k = knobs[(size_t) i])
        k->setValue (v, notification);
    else if (auto* s = sliders[(size_t) i])
        s->setValue (v, notification);
    else if (auto* c = curveControls[(size_t) i])
        c->setValue (v, notification);
    else if (auto* m = choices[(size_t) i])
    {
        // The choice is handed the array again, since bindParameters may have replaced it.
        m->setParameters (parameters);
        m->setValue (v);
    }
}

void GuiPage::bindParameters (solvane::ParameterValue* array)
{
    // Async, so each control's listeners hear the new values after this returns. onParametersBound
    // runs even when the array is cleared to null, and the controls then keep their old values.
    parameters = array;
    if (parameters != nullptr)
        for (int i = 0; i < solvane::kNumParameters; ++i)
            setControlValue (i, juce::sendNotificationAsync);
    onParametersBound();
}

void GuiPage::refreshAllControlsQuietly()
{
    // Controls follow the array, but no listener is called.
    if (parameters == nullptr)
        return;
    for (int i = 0; i < solvane::kNumParameters; ++i)
        setControlValue (i, juce::dontSendNotification);
}

void GuiPage::paintCachedBackground (juce::Graphics& g, juce::Image& cache, bool& dirty,
                                     const std::function<void (juce::Graphics&)>& drawInto)
{
    // Scale is physical pixels per page pixel, floored at 0.25, and the cache holds the background
    // at that resolution. A 400 by 300 page at scale 2 gets an 800 by 600 cache, drawn into
    // through a 2x transform and shown scaled by 0.5.
    const float scale = juce::jmax (0.25f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const int w = juce::roundToInt ((float) getWidth() * scale), h = juce::roundToInt ((float) getHeight() * scale);
    if (dirty || cache.getWidth() != w || cache.getHeight() != h)
    {
        // Cleared before drawing, so if drawInto sets dirty again, the flag is kept for the next
        // paint.
        dirty = false;
        if (cache.getWidth() != w || cache.getHeight() != h)
            cache = juce::Image (juce::Image::ARGB, juce::jmax (1, w), juce::jmax (1, h), true);
        else
            cache.clear (cache.getBounds());
        juce::Graphics cg (cache);
        if (w != getWidth() || h != getHeight())
            cg.addTransform (juce::AffineTransform::scale ((float) w / (float) getWidth(), (float) h / (float) getHeight()));
        drawInto (cg);
    }
    // At scale 1 the cache is copied pixel for pixel; otherwise it is scaled back to the page's
    // size.
    if (cache.getWidth() == getWidth() && cache.getHeight() == getHeight())
        g.drawImageAt (cache, 0, 0);
    else
        g.drawImageTransformed (cache, juce::AffineTransform::scale ((float) getWidth() / (float) cache.getWidth(),
                                                                     (float) getHeight() / (float) cache.getHeight()));
}

void GuiPage::setControlVisible (int parameter, bool visible)
{
    if (! inRange (parameter))
        return;
    const auto i = (size_t) parameter;
    // A knob hides and shows its label with it; the other kinds have no separate label.
    if (knobs[i] != nullptr)
    {
        knobs[i]->setVisible (visible);
        if (knobLabels[i] != nullptr)
            knobLabels[i]->setVisible (visible);
    }
    else if (sliders[i] != nullptr)
        sliders[i]->setVisible (visible);
    else if (curveControls[i] != nullptr)
        curveControls[i]->setVisible (visible);
    else if (choices[i] != nullptr)
        choices[i]->setVisible (visible);
}

void GuiPage::queueParameterRefresh (int parameter)
{
    // Takes the first empty slot by compare-exchange, so two threads never claim the same slot. A
    // parameter queued twice may occupy two slots.
    for (auto& slot : pendingRefreshes)
    {
        int expected = -1;
        if (slot.compare_exchange_strong (expected, parameter))
            return;
    }
    // All slots taken: the control shows the change at its next refresh.
}

void GuiPage::applyPendingRefreshes()
{
    for (auto& slot : pendingRefreshes)
    {
        // Each slot is emptied as it is read, so a parameter queued after its slot is freed waits
        // for the next call. The loop stops at the first empty slot, and any claimed slot after it
        // also waits for the next call.
        const int parameter = slot.exchange (-1);
        if (parameter < 0)
            break;
        // A slot holding an out-of-range number, or any slot while no array is bound, is dropped.
        if (parameters != nullptr && inRange (parameter))
        {
            setControlValue (parameter, juce::dontSendNotification);
            if (auto* m = choices[(size_t) parameter])
                m->repaint();
        }
    }
}

void GuiPage::applyLabelColours()
{
    // Knob labels are the only separate label components, so they are the ones recoloured when the
    // scheme changes.
    const auto colour = getScheme().textColour;
    for (auto* l : knobLabels)
        if (l != nullptr)
            l->setColour (juce::Label::textColourId, colour);
}

void GuiPage::setKnobStyle (int style)
{
    // Only knobs whose style differs are set. The saved value is capped at the default style,
    // while the page keeps the style it was given: a style above the default is used now but saved
    // as the default.
    for (auto* k : knobs)
        if (k != nullptr && k->getSliderStyle() != (juce::Slider::SliderStyle) style)
            k->setSliderStyle ((juce::Slider::SliderStyle) style); // repaints and tells the knob its look changed
    processor.getSettings().setValueAndSave (solvane::settings::kKnobSliderStyle, style > kDefaultKnobStyle ? kDefaultKnobStyle : style);
    knobStyle = style;
}

void GuiPage::setVelocityMode (bool on)
{
    for (auto* k : knobs)
        if (k != nullptr)
            k->setVelocityBasedMode (on);
    // Written to the settings every time, including when the constructor passes the value it just
    // read.
    processor.getSettings().setValueAndSave (solvane::settings::kKnobVelocitySensitive, on ? 1 : 0);
    velocityMode = on;
}

bool GuiPage::isVelocityMode() const
{
    // Read from the first registered knob in parameter order, not from the stored flag; a page
    // without knobs reports off.
    for (auto* k : knobs)
        if (k != nullptr)
            return k->getVelocityBasedMode();
    return false;
}

int GuiPage::getFirstKnobStyle() const
{
    for (auto* k : knobs)
        if (k != nullptr)
            return (int) k->getSliderStyle();
    return kDefaultKnobStyle;
}

void GuiPage::onEvent (int id, int)
{
    // Both events only change colours: labels take the new text colour and the page redraws.
    if (id == events::kLookChanged || id == events::kSettingsChangedEverywhere)
    {
        applyLabelColours();
        repaint();
    }
}

//==============================================================================
juce::Path GuiPage::roundedBox (float x, float y, float w, float h, float r)
{
    juce::Path p;
    // Each corner is a quadratic curve with the corner point as its control point. When r is over
    // half of w or h, the edges cross each other.
    p.startNewSubPath (x + r, y);
    p.lineTo (x + w - r, y);
    p.quadraticTo (x + w, y, x + w, y + r);
    p.lineTo (x + w, y + h - r);
    p.quadraticTo (x + w, y + h, x + w - r, y + h);
    p.lineTo (x + r, y + h);
    p.quadraticTo (x, y + h, x, y + h - r);
    p.lineTo (x, y + r);
    p.quadraticTo (x, y, x + r, y);
    p.closeSubPath();
    return p;
}

juce::Path GuiPage::twoPartOutline (float x, float y, float w, float h, float x2, float w2, float h2, float r)
{
    // A tall first part on the left and a lower second part reaching right to
    // x2 + w2, both ending at the same bottom edge. The first part's right edge
    // steps down to the second part's top along an S-curve.
    const float bottom = y + h, top2 = bottom - h2, right = x2 + w2;
    // stepEnd lies kStepWidth right of the first part's edge, but never past where the second
    // part's top-right corner begins.
    const float stepStart = x + w, stepEnd = juce::jmin (x + w + kStepWidth, right - r);
    juce::Path p;
    p.startNewSubPath (x + r, y);
    p.lineTo (stepStart - r, y);
    p.quadraticTo (stepStart, y, stepStart, y + r);
    // The right edge falls straight to halfway between y and top2, and the S-curve covers the
    // rest: with y = 0 and top2 = 100 the straight part ends at 50. The jmax keeps it below the
    // top-right corner.
    p.lineTo (stepStart, juce::jmax (y + r, top2 - (top2 - y) * 0.5f));
    sCurveTo (p, p.getCurrentPosition(), { stepEnd, top2 });
    p.lineTo (right - r, top2);
    p.quadraticTo (right, top2, right, top2 + r);
    p.lineTo (right, bottom - r);
    p.quadraticTo (right, bottom, right - r, bottom);
    p.lineTo (x + r, bottom);
    p.quadraticTo (x, bottom, x, bottom - r);
    p.lineTo (x, y + r);
    p.quadraticTo (x, y, x + r, y);
    p.closeSubPath();
    return p;
}

juce::Path GuiPage::joinedOutline (float x, float y, float w, float h, float x2, float w2, float r)
{
    // Two parts of equal height joined by a narrower bridge; S-curves lead
    // into the bridge at the top and bottom.
    const float bottom = y + h, waist = h * kWaistShare;
    const float a = x + w, b = x2;
    // Each S-curve runs at most kStepWidth and at most half the gap, so with a gap of 100 or less
    // the flat bridge vanishes. With a gap of 60, each curve runs 30 and the two meet in the
    // middle.
    const float run = juce::jmin (kStepWidth, (b - a) * 0.5f);
    juce::Path p;
    p.startNewSubPath (x + r, y);
    // The first part's top-right and the second part's top-left have no rounded corner; the
    // S-curves begin and end on the top line.
    p.lineTo (a, y);
    sCurveTo (p, { a, y }, { a + run, y + waist });
    p.lineTo (b - run, y + waist);
    sCurveTo (p, { b - run, y + waist }, { b, y });
    p.lineTo (x2 + w2 - r, y);
    p.quadraticTo (x2 + w2, y, x2 + w2, y + r);
    p.lineTo (x2 + w2, bottom - r);
    p.quadraticTo (x2 + w2, bottom, x2 + w2 - r, bottom);
    // The bottom edge, traced right to left, mirrors the top bridge.
    p.lineTo (b, bottom);
    sCurveTo (p, { b, bottom }, { b - run, bottom - waist });
    p.lineTo (a + run, bottom - waist);
    sCurveTo (p, { a + run, bottom - waist }, { a, bottom });
    p.lineTo (x + r, bottom);
    p.quadraticTo (x, bottom, x, bottom - r);
    p.lineTo (x, y + r);
    p.quadraticTo (x, y, x + r, y);
    p.closeSubPath();
    return p;
}

void GuiPage::drawPanelShadow (juce::Graphics& g, const juce::Path& p, float offset)
{
    g.setColour (getScheme().shadowColour);
    // The panel's own shape, moved down and right by offset; it is drawn before the fill, so only
    // the offset edge stays visible.
    g.fillPath (p, juce::AffineTransform::translation (offset, offset));
}

void GuiPage::drawPanelBevel (juce::Graphics& g, const juce::Path& p)
{
    // A light stroke shifted up-left and a dark stroke shifted down-right make the edge look
    // raised.
    g.setColour (juce::Colours::white.withAlpha (kBevelLightAlpha));
    g.strokePath (p, juce::PathStrokeType (kBevel), juce::AffineTransform::translation (-kBevel, -kBevel));
    g.setColour (juce::Colours::black.withAlpha (kBevelDarkAlpha));
    g.strokePath (p, juce::PathStrokeType (kBevel), juce::AffineTransform::translation (kBevel, kBevel));
}

void GuiPage::fillMainPanel (juce::Graphics& g, const juce::Path& p, float x, float y, const juce::String& title)
{
    const auto& colours = getScheme();
    if (SolvaneLookAndFeel::drawShadows)
        drawPanelShadow (g, p, kMainShadow);
    // The panel titled kScopePanelTitle is filled with the button colour instead of the panel
    // colour.
    g.setColour (title == kScopePanelTitle ? colours.buttonColour : colours.panelColour);
    g.fillPath (p);
    // Texture and bevel appear only when shadows are on; the flat look keeps just the fill and the
    // outline.
    if (SolvaneLookAndFeel::drawShadows)
    {
        // The tile offset follows the panel's position: a panel at (160, 240) starts the texture
        // at (5, 5).
        const int a = (int) ((x + y) / kMainAnchorDivisor);
        g.setTiledImageFill (textures.brushedMetal, a, a, kPanelTextureOpacity);
        g.fillPath (p);
        drawPanelBevel (g, p);
    }
    g.setColour (colours.outlineColour);
    g.strokePath (p, juce::PathStrokeType (kMainOutline));
}

void GuiPage::drawPanel (juce::Graphics& g, float x, float y, float w, float h, float r, const juce::String& title,
                         bool subPanel, float indent)
{
    const auto& colours = getScheme();
    const auto p = roundedBox (x, y, w, h, r);
    if (! subPanel)
    {
        fillMainPanel (g, p, x, y, title);
        g.setColour (colours.textColour);
        g.setFont (titleFont);
        // The title sits in the top kTitleHeight strip, centred across the panel width less
        // indent.
        g.drawFittedText (title, juce::Rectangle<float> (x + indent, y, w - indent, kTitleHeight).toNearestInt(),
                          juce::Justification::centred, 1);
        return;
    }

    if (SolvaneLookAndFeel::drawShadows)
        drawPanelShadow (g, p, kSubShadow);
    g.setColour (colours.panelAltColour);
    g.fillPath (p);
    if (SolvaneLookAndFeel::drawShadows)
    {
        const int a = (int) ((x + y) / kSubAnchorDivisor);
        g.setTiledImageFill (textures.brushedMetal, a, a, kPanelTextureOpacity);
        g.fillPath (p);
    }
    // A sub-panel's outline uses the outline colour or the knob colour, as the scheme chooses.
    g.setColour (colours.outlineUsesOutlineColour ? colours.outlineColour : colours.knobColour);
    g.strokePath (p, juce::PathStrokeType (kSubOutline));
    if (title.isNotEmpty())
    {
        g.setFont (labelFont);
        // The title is drawn in a kSubTitleWidth strip at the left edge, rim first and text on
        // top. Its newline count sets the number of lines, so titles break only where they hold
        // newlines.
        const int lines = juce::StringArray::fromLines (title).size();
        const auto area = juce::Rectangle<float> (x + kSubTitleInset, y, kSubTitleWidth, h).toNearestInt();
        SolvaneLookAndFeel::drawTextRim (g, colours, title, area, juce::Justification::centredLeft, juce::jmax (1, lines), 1.0f);
        g.setColour (colours.textColour);
        g.drawFittedText (title, area, juce::Justification::centredLeft, juce::jmax (1, lines), 1.0f);
    }
}

void GuiPage::drawTwoPartPanel (juce::Graphics& g, float x, float y, float w, float h, float x2, float w2, float h2, float r,
                                const juce::String& title1, const juce::String& title2)
{
    fillMainPanel (g, twoPartOutline (x, y, w, h, x2, w2, h2, r), x, y, title1);
    g.setColour (getScheme().textColour);
    g.setFont (titleFont);
    // Each title area reaches 0.7 r toward the other part, so both titles are centred a little
    // toward the step.
    g.drawFittedText (title1, juce::Rectangle<float> (x, y, w + 0.7f * r, kTitleHeight).toNearestInt(), juce::Justification::centred, 1);
    g.drawFittedText (title2, juce::Rectangle<float> (x2 - 0.7f * r, y, w2 + 0.7f * r, kTitleHeight).toNearestInt(),
                      juce::Justification::centred, 1);
}

void GuiPage::drawJoinedPanel (juce::Graphics& g, float x, float y, float w, float h, float x2, float w2, float r,
                               const juce::String& title1, const juce::String& title2)
{
    fillMainPanel (g, joinedOutline (x, y, w, h, x2, w2, r), x, y, title1);
    g.setColour (getScheme().textColour);
    g.setFont (titleFont);
    g.drawFittedText (title1, juce::Rectangle<float> (x, y, w, kTitleHeight).toNearestInt(), juce::Justification::centred, 1);
    g.drawFittedText (title2, juce::Rectangle<float> (x2, y, w2, kTitleHeight).toNearestInt(), juce::Justification::centred, 1);
}

void GuiPage::drawPlainPanel (juce::Graphics& g, float x, float y, float w, float h, float r)
{
    // A sub-panel with no title, so only shadow, fill, texture and outline are drawn.
    drawPanel (g, x, y, w, h, r, {}, true);
}
