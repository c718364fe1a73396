/*
 * Builds the synth page and keeps it in step with the processor. Tables of placements drive the
 * constructor's knobs, sliders, selectors and curve controls, while the modulation matrix waits
 * until parameters are bound. A user's change goes from sliderValueChanged or a kChoiceMade event
 * to setParameterFromPage, then to a value text in the parameter shower. Changes made elsewhere
 * arrive as kParameterChanged events and are queued, then applied by frameTick or paint. The
 * repaint timer runs frameTick only while the page is showing, and showOsc4 switches the top row
 * between oscillators 1 to 3 and oscillator 4's spline editor.
 */
#include "ui/SynthPage.h"

#include "core/ParameterTable.h"
#include "core/PropertyProxy.h"
#include "host/EditorHost.h"
#include "resources/TextureGenerator.h"
#include "ui/LogoComponent.h"
#include "ui/MultiChoice.h"
#include "ui/Oscilloscope.h"
#include "ui/ParameterShower.h"
#include "ui/SolvaneLookAndFeel.h"
#include "ui/SplineComponent.h"
#include "ui/SplineOscillatorEditor.h"
#include "ui/TamoJuceKnob.h"
#include "ui/TamoJuceSlider.h"
#include "ui/UiTextures.h"
#include "ui/ZuviDevi2AudioProcessorEditor.h"

#include <algorithm>
#include <tuple>
#include <vector>

namespace
{
namespace param = solvane::param;

// Where each control sits; what it edits (steps, options, value text) is in
// the parameter's row of the parameter table.
struct KnobPlacement
{
    // Index of the parameter the knob edits; createKnobs looks up its step count in the parameter
    // table.
    int parameter;
    const char* label;
    // Position and size in pixels, handed to addKnob as they are.
    int x, y, size;
    // Passed to addKnob as its last argument; set only for the pitch knobs of oscillators 2 and 4
    // and for panning.
    bool centre;
};

// Created in this order by createKnobs. The two entries at (0, 0) are hidden by the constructor,
// and the hiddenRate knob is handed to the spline editor as its speed knob.
constexpr KnobPlacement kKnobs[] = {
    { param::resonance, "resonance", 297, 207, 37, false },
    { param::overdrive, "overdrive", 297, 262, 37, false },
    { param::cutoff, "cutoff", 354, 220, 75, false },
    { param::decimate, "", 448, 207, 37, false },
    { param::cutoffEnvAmount, "mod", 515, 230, 50, false },
    { param::filterKeyFollow, "key follow", 448, 262, 37, false },
    { param::osc1Shape, "shape", 30, 28, 50, false },
    { param::osc1Level, "volume", 30, 92, 50, false },
    { param::osc1PwmAmount, "amount", 121, 53, 37, false },
    { param::osc1PwmSpeed, "speed", 121, 100, 37, false },
    { param::osc1Count, "voices", 196, 53, 37, false },
    { param::osc1Detune, "detune", 196, 100, 37, false },
    { param::osc2Shape, "shape", 290, 28, 50, false },
    { param::osc2Level, "volume", 290, 92, 50, false },
    { param::osc2PwmAmount, "amount", 381, 53, 37, false },
    { param::osc2PwmSpeed, "speed", 381, 100, 37, false },
    { param::osc2Count, "voices", 456, 53, 37, false },
    { param::osc2Detune, "detune", 456, 100, 37, false },
    { param::osc2NoteShift, "detune", 531, 53, 37, true },
    { param::osc2FineTune, "finetune", 531, 100, 37, true },
    { param::ampAttack, "attack", 33, 255, 50, false },
    { param::ampDecay, "decay", 84, 255, 50, false },
    { param::ampSustain, "sustain", 135, 255, 50, false },
    { param::ampRelease, "release", 186, 255, 50, false },
    { param::filterAttack, "attack", 588, 255, 50, false },
    { param::filterDecay, "decay", 639, 255, 50, false },
    { param::filterSustain, "sustain", 690, 255, 50, false },
    { param::filterRelease, "release", 741, 255, 50, false },
    { param::echoMix, "mix", 540, 378, 50, false },
    { param::echoFeedback, "fdback", 590, 378, 50, false },
    { param::echoTime, "time", 640, 378, 50, false },
    { param::echoStereo, "stereo", 690, 378, 50, false },
    { param::echoColour, "color", 740, 378, 50, false },
    { param::reverbMix, "mix", 543, 505, 50, false },
    { param::reverbSize, "size", 594, 505, 50, false },
    { param::reverbColour, "color", 645, 505, 50, false },
    { param::volume, "volume", 775, 520, 37, false },
    { param::panning, "panning", 775, 470, 37, true },
    { param::saturation, "", 730, 470, 37, false },
    { param::glide, "glide", 730, 520, 37, false },
    { param::chorusMix, "mix", 33, 378, 50, false },
    { param::chorusMod, "mod", 84, 378, 50, false },
    { param::chorusRate, "rate", 135, 378, 50, false },
    { param::chorusTime, "time", 186, 378, 50, false },
    { param::lfo1Rate, "rate", 47, 577, 50, false },
    { param::lfo1ToLfo2, "lfo1->2", 104, 581, 37, false },
    { param::lfo2Rate, "rate", 148, 577, 50, false },
    { param::osc4Level, "volume", 625, 92, 50, false },
    { param::osc4NoteShift, "detune", 710, 53, 37, true },
    { param::osc4FineTune, "finetune", 710, 100, 37, true },
    { param::hiddenRate, "", 0, 0, 50, false },
    { param::captureSize, "", 0, 0, 50, false },
};

// Sliders get no label of their own, since addSlider is passed an empty one; their visible texts
// are drawn from kDrawnLabels.
struct SliderPlacement
{
    int parameter;
    // Set as the component's name, not shown.
    const char* name;
    int x, y, width;
    bool centre;
};

// The positions here match the kDrawnLabels entries that draw each slider's text.
constexpr SliderPlacement kSliders[] = {
    { param::osc3Level, "kOsc3Volume", 658, 63, 100, false },
    { param::osc3Octave, "kOsc3Octave", 658, 80, 100, true },
    { param::noiseVolume, "noise", 638, 153, 70, false },
    { param::voiceSaturation, "v. sat.", 638, 135, 70, false },
    { param::eqLow, "kEqLow", 735, 585, 80, true },
    { param::eqMid, "kEqMid", 735, 595, 80, true },
    { param::eqHigh, "kEqHigh", 735, 605, 80, true },
    { param::velocityToVolume, "velocity 2 vol", 40, 705, 100, false },
    { param::oscilloscopeMode, "kOscilloscopeMode", 315, 480, 150, false },
    { param::lfo1Offset, "offset", 37, 563, 65, false },
    { param::lfo2Offset, "offset", 135, 563, 65, false },
    { param::unisonDetune, "uni. det.", 748, 153, 60, false },
};

// A selector's option texts come from the parameter table, split at '|' by labelsOf.
struct ChoicePlacement
{
    int parameter;
    int x, y, width;
};

// The short option labels are what each selector shows; the long ones feed showValueText.
constexpr ChoicePlacement kChoices[] = {
    { param::unison, 724, 135, 83 },
    { param::filterEffect, 439, 244, 53 },
    { param::filterType, 350, 320, 90 },
    { param::osc3Shape, 658, 46, 80 },
    { param::lfo1Shape, 37, 507, 65 },
    { param::lfo2Shape, 135, 507, 65 },
    { param::lfo1OneShot, 37, 522, 65 },
    { param::lfo2OneShot, 135, 522, 65 },
    { param::lfo1Sync, 37, 537, 65 },
    { param::lfo2Sync, 135, 537, 65 },
    { param::saturationType, 725, 507, 45 },
    { param::oscMorphMode, 25, 80, 55 },
    { param::notesMode, 735, 655, 75 },
    { param::pitchBendRange, 735, 635, 50 },
    { param::reverbType, 546, 556, 40 },
};

// Only x is placed here; the rest of a curve control's placement is left to addCurveControl.
struct CurvePlacement
{
    int parameter;
    const char* name;
    int x;
    // The levels the curve is drawn from and to, passed to addCurveControl.
    float startLevel, endLevel;
    // Set for both sustain curves, whose two levels are equal.
    bool locked;
};

constexpr CurvePlacement kCurves[] = {
    { param::ampAttackShape, "kAmplitudeAttackShape", 36, 1.0f, 0.0f, false },
    { param::ampDecayShape, "kAmplitudeDecayShape", 86, 0.0f, 0.5f, false },
    { param::ampSustainShape, "kAmplitudeSustainShape", 136, 0.5f, 0.5f, true },
    { param::ampReleaseShape, "kAmplitudeReleaseShape", 186, 0.5f, 1.0f, false },
    { param::filterAttackShape, "kFilterAttackShape", 591, 1.0f, 0.0f, false },
    { param::filterDecayShape, "kFilterDecayShape", 641, 0.0f, 0.5f, false },
    { param::filterSustainShape, "kFilterSustainShape", 691, 0.5f, 0.5f, true },
    { param::filterReleaseShape, "kFilterReleaseShape", 741, 0.5f, 1.0f, false },
};

// Texts the page draws beside sliders and selectors: left of a control,
// right-aligned in (x - 100, y - 1, 96, 10); above, left-aligned in (x, y - 11, w, 10).
struct DrawnLabel
{
    // With above false, width is ignored and the text takes the fixed 96-pixel box left of the
    // control.
    const char* text;
    int x, y, width;
    bool above;
    // Skipped by drawSliderLabels while showOsc4 is set, because these controls are hidden then.
    bool oscView; // only in the oscillators 1-3 view
};

// Most entries share x and y with the slider or selector they name, so the box formulas place the
// text beside that control.
constexpr DrawnLabel kDrawnLabels[] = {
    { "volume", 658, 63, 0, false, true },
    { "octave", 658, 80, 0, false, true },
    { "noise", 638, 153, 0, false, true },
    { "v. sat.", 638, 135, 0, false, true },
    { "det.", 748, 153, 0, false, true },
    { "shape", 658, 46, 0, false, true },
    { "warm eq", 735, 585, 80, true, false },
    { "l", 735, 585, 0, false, false },
    { "m", 735, 595, 0, false, false },
    { "h", 735, 605, 0, false, false },
    { "velocity to vol.", 40, 705, 100, true, false },
    { "offset", 37, 563, 65, true, false },
    { "offset", 135, 563, 65, true, false },
    { "p. bend", 735, 635, 50, true, false },
};

// Row r of the matrix; the row labels and knobs use the same r.
constexpr const char* kMatrixRowLabels[SynthPage::kMatrixRows] = { "lfo1", "lfo2", "amp env", "flt env", "velocity" };
// Maps a matrix column to a destination index. Column 0 shows destination 2 and column 6 shows
// destination 1. For lfo2 (row 1), column 0's knob edits modMatrixFirst + modMatrixDestinations +
// 2. Each of 0 to 15 appears once.
constexpr int kMatrixDestinationOrder[SynthPage::kMatrixColumns] = { 2, 0, 3, 4, 5, 6, 1, 7, 8, 9, 10, 11, 12, 13, 14, 15 };
// Indexed by destination, not by column; "\n" puts the text on two lines.
constexpr const char* kDestinationNames[SynthPage::kMatrixColumns] = {
    "o\nvol", "o\nptc", "noise", "o1\nvol", "o2\nvol", "o3\nvol", "o4\nvol", "o1\nptc",
    "o2\nptc", "o3\nptc", "o4\nptc", "o1\npwm", "o2\npwm", "flt\ncut", "flt\nres", "flt\ndec"
};
// Columns sit 28 pixels apart and rows 20. Column 3's knob is at x 250 + 84 = 334, and row 2's
// knobs are at y 617 + 40 = 657.
constexpr int kMatrixKnobSize = 23, kMatrixPitchX = 28, kMatrixPitchY = 20;

// Controls of the oscillators 1-3 view and of the oscillator 4 view.
constexpr int kOscViewParameters[] = { param::osc1Detune, param::osc1Level, param::osc1Count, param::osc1PwmAmount,
                                       param::osc1PwmSpeed, param::osc1Shape, param::osc2Detune, param::osc2Level,
                                       param::osc2Count, param::osc2PwmAmount, param::osc2PwmSpeed, param::osc2Shape,
                                       param::osc2NoteShift, param::osc2FineTune, param::voiceSaturation, param::noiseVolume,
                                       param::oscMorphMode, param::osc3Shape, param::osc3Level, param::osc3Octave,
                                       param::unison, param::unisonDetune };
// Only these three controls, together with the spline editor, belong to oscillator 4's view.
constexpr int kOsc4ViewParameters[] = { param::osc4Level, param::osc4NoteShift, param::osc4FineTune };

// The page's sections in reading order, row by row, for the keyboard's Tab
// order: a control belongs to the first section that holds its centre, and
// within a section the controls follow each other line by line.
struct FocusArea
{
    // Half-open: the right and bottom edges are outside the area.
    int section, x, y, w, h;
    bool contains (juce::Point<int> p) const noexcept { return p.x >= x && p.x < x + w && p.y >= y && p.y < y + h; }
};
// The list is searched in order and the first match wins. Both section 9 entries give the same
// number, so their overlap does no harm.
constexpr FocusArea kFocusSections[] = {
    { 0, 10, 10, 260, 155 },    // osc1 (and oscillator 4's view)
    { 1, 270, 10, 325, 155 },   // osc2
    { 2, 595, 10, 234, 165 },   // osc3, the view switch
    { 3, 10, 180, 255, 160 },   // amplitude
    { 4, 265, 180, 320, 160 },  // filter
    { 5, 585, 180, 244, 160 },  // filter envelope
    { 6, 10, 345, 255, 120 },   // chorus
    { 7, 265, 345, 250, 165 },  // o-scope
    { 8, 515, 345, 314, 120 },  // echo
    { 9, 10, 465, 505, 275 },   // lfo & mod
    { 9, 10, 585, 710, 155 },   // ... its matrix, which reaches under the reverb
    { 10, 515, 465, 205, 120 }, // reverb
    { 11, 720, 465, 109, 275 }, // master
};
// Larger than every section number, so controls whose centre lies in no area are put last.
constexpr int kNoFocusSection = 12;

// The view button names the view a click switches to, one character per line on its 30-by-120
// button.
constexpr const char* kOscViewShowsOsc4 = "o\ns\nc\n\n4\n";
constexpr const char* kOscViewShowsOsc13 = "o\ns\nc\n\n1\n-\n3";
// Written directly as the parameter value. A selector maps value v to option (int)(100v + 0.5), so
// 0.04 gives option 4.
constexpr float kOhSnapChoice = 0.04f; // option 4 of oscillator 3's shape: "OH SNAP!"
// Opacity of the tiled perforated-metal fill, used only when shadows are drawn.
constexpr float kPerforatedOpacity = 0.1f;
// The wave symbols sit at the top left of the osc1 and osc2 panels, as high as
// the titles: each title is centred in the room right of its symbols, so the
// wide display face never runs into them.
constexpr int kWaveIconsInset = 7, kWaveIconsY = 29;
// Left edges of the osc1 and osc2 panels; the wave symbols are drawn at these plus
// kWaveIconsInset.
constexpr float kOsc1X = 10.0f, kOsc2X = 270.0f;

// For these parameters showValueText also posts kPitchTextShown.
bool isPitchParameter (int index)
{
    return index == param::osc2NoteShift || index == param::osc2FineTune || index == param::osc4NoteShift
           || index == param::osc4FineTune;
}

// A null pointer gives an empty array, and "a|b" gives {"a", "b"}. The empty third argument means
// no quote characters are honoured.
juce::StringArray labelsOf (const char* labels)
{
    return juce::StringArray::fromTokens (labels != nullptr ? labels : "", "|", "");
}
} // namespace

// The order of steps matters. Knobs exist before the spline editor asks for the hiddenRate knob,
// the shower exists before the editor is given it, and applyViewVisibility runs once the spline
// editor exists.
SynthPage::SynthPage (EditorHost& p, const juce::Font& labelFace, const juce::Font& titleFace,
                      const juce::Font& thirdFace, const juce::Font& large, EventAggregator* bus,
                      ZuviDevi2AudioProcessorEditor* ed, const juce::String& name, UiTextures& tex,
                      solvane::ParameterValue* params)
    : GuiPage (p, labelFace, titleFace, thirdFace, bus, ed, name, tex, params, "SynthPage"), largeFont (large)
{
    setSize (kWidth, kHeight);
    setTitle ("synth page");
    // tintedWaveIcons is a same-size copy that drawBackground refills in the text colour.
    waveIcons = solvane::resources::TextureGenerator::createWaveIcons();
    tintedWaveIcons = waveIcons.createCopy();

    createKnobs();
    createSliders();
    createChoices();
    createCurveControls();
    createButtons();

    oscilloscope = own (new Oscilloscope ("oscilloscope", eventBus));
    oscilloscope->setBounds (275, 370, 230, 105);
    oscilloscope->setTitle ("oscilloscope");
    addAndMakeVisible (oscilloscope);

    shower = own (new ParameterShower ("parametershower", largeFont));
    // Placed inside the oscilloscope's bounds, with the oscilloscope set as its mouse target.
    shower->setBounds (275, 390, 226, 45);
    shower->setMouseTarget (oscilloscope);
    addAndMakeVisible (shower);
    // The text is shown at start-up until a value text replaces it.
    shower->showTextLong ("solvane kv");

    splineEditor = own (new SplineOscillatorEditor ("osc4", eventBus, &getScheme(), getParameters()));
    splineEditor->setBounds (30, 25, 575, 130);
    splineEditor->setTitle ("oscillator 4 spline");
    splineEditor->setParameterShower (shower);
    splineEditor->setSpeedKnob (getKnob (param::hiddenRate));
    // Added hidden; applyViewVisibility shows it only in oscillator 4's view.
    addChildComponent (splineEditor);

    getRepaintTimer().addComponent (oscilloscope);
    getRepaintTimer().addComponent (shower);
    // Every tick of the shared repaint timer runs frameTick, which stops the timer while the page
    // is hidden.
    getRepaintTimer().setTick ([this] { frameTick(); });
    getRepaintTimer().startTimer (kRepaintIntervalMs);

    logo = own (new LogoComponent ("tamo audio\nsolvane kv", titleFace, large, eventBus, &getRepaintTimer()));
    logo->setBounds (275, 505, 225, 90);
    logo->setTitle ("solvane kv logo");
    addAndMakeVisible (logo);

    // These two knobs are never shown.
    setControlVisible (param::hiddenRate, false);
    setControlVisible (param::captureSize, false);
    applyViewVisibility();
    // Runs again in onParametersBound, because the matrix knobs are only added then.
    orderKeyboardFocus();

    // Records the current count so the first check of the watch does not reload a program already
    // on screen.
    shownProgramLoads = p.getProgramLoadCount();
    programLoadWatch.startTimer (kProgramLoadCheckMs);
}

SynthPage::~SynthPage()
{
    // Set first, so a paint or visibilityChanged during teardown does nothing and the repaint
    // timer is not restarted.
    destroying = true;
    programLoadWatch.stopTimer();
    if (eventBus != nullptr)
        eventBus->removeListener (this);
    getRepaintTimer().stopTimer();
    // Clears the components registered with the repaint timer in the constructor.
    getRepaintTimer().clear();
}

void SynthPage::createKnobs()
{
    for (const auto& k : kKnobs)
        addKnob (k.x, k.y, k.parameter, k.label, k.size, solvane::ParameterTable::row (k.parameter).steps, k.centre);
}

void SynthPage::createSliders()
{
    for (const auto& s : kSliders)
    {
        // The label is empty on purpose; drawSliderLabels paints the text.
        auto* slider = addSlider (s.x, s.y, s.parameter, {}, s.centre, solvane::ParameterTable::row (s.parameter).steps, s.width);
        slider->setName (s.name);
    }
}

void SynthPage::createChoices()
{
    for (const auto& c : kChoices)
        addChoice (c.x, c.y, c.width, c.parameter, labelsOf (solvane::ParameterTable::optionLabels (c.parameter)),
                   labelsOf (solvane::ParameterTable::longOptionLabels (c.parameter)));
}

void SynthPage::createCurveControls()
{
    for (const auto& c : kCurves)
    {
        auto* curve = addCurveControl (c.x, c.parameter, {}, c.startLevel, c.endLevel, c.locked);
        curve->setName (c.name);
    }
}

void SynthPage::createButtons()
{
    // All three buttons report to buttonClicked through this page's listener.
    presetsButton = own (new juce::TextButton ("presets"));
    presetsButton->setBounds (725, 700, 90, 30);
    oscViewButton = own (new juce::TextButton (kOscViewShowsOsc4));
    oscViewButton->setBounds (780, 10, 30, 120);
    ohSnapButton = own (new juce::TextButton ("oh snap"));
    ohSnapButton->setBounds (640, 94, 100, 25);
    oscViewButton->setTitle ("show oscillator 4");
    ohSnapButton->setTitle ("oh snap: capture the output as oscillator 3's wave");
    for (auto* b : { presetsButton, oscViewButton, ohSnapButton })
    {
        b->addListener (this);
        addAndMakeVisible (b);
    }
}

void SynthPage::createMatrix()
{
    // Parameters can be bound more than once; this guard keeps the 80 knobs and 21 labels from
    // being added again.
    if (matrixBuilt)
        return;
    matrixBuilt = true;
    // The colour is fixed at build time, so onEvent recolours matrixLabels when the look changes.
    const auto colour = getScheme().textColour;
    auto addLabel = [&] (const juce::String& text, juce::Rectangle<int> bounds, juce::Justification j) {
        auto* l = own (new juce::Label (text, text));
        l->setFont (getLabelFont());
        l->setColour (juce::Label::textColourId, colour);
        l->setJustificationType (j);
        l->setBorderSize ({});
        l->setInterceptsMouseClicks (false, false);
        l->setAccessible (false); // each matrix knob names its source and destination
        l->setBounds (bounds);
        matrixLabels.add (l);
        addAndMakeVisible (l);
    };
    for (int r = 0; r < kMatrixRows; ++r)
        addLabel (kMatrixRowLabels[r], { 150, 620 + kMatrixPitchY * r, 100, 15 }, juce::Justification::centredRight);
    for (int c = 0; c < kMatrixColumns; ++c)
        addLabel (kDestinationNames[kMatrixDestinationOrder[c]], { 210 + kMatrixPitchX * c, 600, 100, 15 }, juce::Justification::centred);
    for (int r = 0; r < kMatrixRows; ++r)
        for (int c = 0; c < kMatrixColumns; ++c)
            addKnob (250 + kMatrixPitchX * c, 617 + kMatrixPitchY * r, param::modMatrixFirst + param::modMatrixDestinations * r + kMatrixDestinationOrder[c], {},
                     kMatrixKnobSize, 0, false);
}

void SynthPage::onParametersBound()
{
    // The oscilloscope and spline editor keep their own parameter pointers, so each rebinding is
    // passed on.
    if (oscilloscope != nullptr)
        oscilloscope->setParameters (getParameters());
    if (splineEditor != nullptr)
        splineEditor->setParameters (getParameters());
    createMatrix();
    orderKeyboardFocus();
}

void SynthPage::orderKeyboardFocus()
{
    // Finds the first section whose area holds a control's centre.
    auto sectionOf = [] (juce::Point<int> centre) {
        for (const auto& area : kFocusSections)
            if (area.contains (centre))
                return area.section;
        return kNoFocusSection;
    };
    // The key is (section, y, x), compared in that order. A control in osc2 (section 1) at y 53
    // comes after every osc1 control and before the whole amplitude section.
    std::vector<std::pair<std::tuple<int, int, int>, juce::Component*>> order;
    for (auto* c : getChildren())
        if (c->getWantsKeyboardFocus())
            order.push_back ({ { sectionOf (c->getBounds().getCentre()), c->getY(), c->getX() }, c });
    // A stable sort keeps children with equal keys in child order.
    std::stable_sort (order.begin(), order.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    int n = 0;
    for (auto& entry : order)
        entry.second->setExplicitFocusOrder (++n);
}

void SynthPage::frameTick()
{
    // A hidden window needs no frames; the slow program watch starts them again.
    if (! isShowing())
    {
        getRepaintTimer().stopTimer();
        return;
    }
    // What paint used to pick up on every frame, now that nothing repaints
    // unless it changed: values set elsewhere, status texts, the clip flash.
    applyPendingRefreshes();
    // Repeats the status texts on each frame while the error holds.
    showStatusTexts();
    // A clip indicator of 1 or more flashes the oscilloscope on this frame.
    if (oscilloscope != nullptr && getProcessor().getClipIndicator() >= 1)
        oscilloscope->flashClip();
}

void SynthPage::visibilityChanged()
{
    // Restarts the frames stopped by frameTick once the page is showing again.
    resumeFramesIfShowing();
}

void SynthPage::resumeFramesIfShowing()
{
    // Starts the timer only when it is stopped, so an already running timer keeps its pace.
    if (! destroying && isShowing() && ! getRepaintTimer().isTimerRunning())
        getRepaintTimer().startTimer (kRepaintIntervalMs);
}

void SynthPage::showStatusTexts()
{
    auto& p = getProcessor();
    if (shower == nullptr)
        return;
    // A stereo error takes precedence over bad host data; with neither, nothing is shown.
    const char* status = p.hasStereoError() ? "Only supports stereo!" : (p.hasBadBuffer() ? "Bad data from host!" : nullptr);
    if (status != nullptr)
    {
        shower->showText (status, false);
        shower->announce (status);
    }
}

void SynthPage::showLoadedProgramIfNew()
{
    // Runs before the early return, so frames resume even when no new program has been loaded.
    resumeFramesIfShowing();
    const auto loads = getProcessor().getProgramLoadCount();
    // shownProgramLoads stays unchanged while no parameters are bound, so a load made before
    // binding is picked up later.
    if (loads == shownProgramLoads || getParameters() == nullptr)
        return;
    shownProgramLoads = loads;
    // Quietly: the values came from the host, telling it back would be an echo.
    refreshAllControlsQuietly();
    // The spline points live outside the controls, so they are reloaded separately.
    if (splineEditor != nullptr)
        splineEditor->reloadPoints();
    repaint();
}

void SynthPage::setOscilloscopeFeed (solvane::OscilloscopeFeed* feed)
{
    // A feed given before the oscilloscope exists is dropped.
    if (oscilloscope != nullptr)
        oscilloscope->setFeed (feed);
}

void SynthPage::applySettings()
{
    if (oscilloscope != nullptr)
        oscilloscope->setBlur (getProcessor().getSettings().getIntValue (solvane::settings::kOScopeBlur, 1) != 0);
}

void SynthPage::applyViewVisibility()
{
    for (int p : kOscViewParameters)
        setControlVisible (p, ! showOsc4);
    for (int p : kOsc4ViewParameters)
        setControlVisible (p, showOsc4);
    // The oh snap button belongs to the oscillators 1-3 view.
    if (ohSnapButton != nullptr)
        ohSnapButton->setVisible (! showOsc4);
    if (splineEditor != nullptr)
        splineEditor->setVisible (showOsc4);
}

//==============================================================================
void SynthPage::setParameterFromPage (int index, double value)
{
    // Both calls are deprecated in JUCE, so the warning is silenced around them. Indices at or
    // past getNumParameters still reach the processor, but not the host.
    auto& p = getProcessor();
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
    // Below the parameter count the host hears of it too.
    if (index < p.getNumParameters())
        p.setParameterNotifyingHost (index, (float) value);
    else
        p.setParameter (index, (float) value);
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
}

void SynthPage::sliderValueChanged (juce::Slider* slider)
{
    // A slider is matched by searching every parameter index for a knob, slider or curve control
    // that is this component.
    for (int i = 0; i < solvane::kNumParameters; ++i)
    {
        if (slider != (juce::Slider*) getKnob (i) && slider != (juce::Slider*) getSlider (i) && slider != (juce::Slider*) getCurveControl (i))
            continue;
        // Controls also report values they were merely set to (binding, a
        // click without a move): the host only hears of real changes, or every
        // editor opening would reach it as a burst of automation.
        if (getParameters() == nullptr || (float) slider->getValue() != (float) (double) getParameters()[i])
            setParameterFromPage (i, slider->getValue());
        // The value text is shown even when nothing was sent.
        showValueText (i, slider->getValue());
    }
}

void SynthPage::buttonClicked (juce::Button* b)
{
    if (b == presetsButton)
    {
        if (auto* ed = getEditor())
            ed->requestPageSwitch();
    }
    else if (b == oscViewButton)
    {
        showOsc4 = ! showOsc4;
        // The panels drawn depend on showOsc4, so the cached background must be drawn again.
        backgroundDirty = true;
        oscViewButton->setButtonText (showOsc4 ? kOscViewShowsOsc13 : kOscViewShowsOsc4);
        oscViewButton->setTitle (showOsc4 ? "show oscillators 1 to 3" : "show oscillator 4");
        applyViewVisibility();
        repaint();
    }
    else if (b == ohSnapButton)
    {
        // Captures first, then switches oscillator 3's shape to the option that plays the capture;
        // the host is not told of the shape change.
        getProcessor().captureWaveform();
        JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
        getProcessor().setParameter (param::osc3Shape, kOhSnapChoice);
        JUCE_END_IGNORE_WARNINGS_GCC_LIKE
        if (shower != nullptr)
            shower->showText ("OH SNAP!", false);
    }
}

void SynthPage::onEvent (int id, int value)
{
    switch (id)
    {
        case events::kParameterChanged:
            // value is a parameter index; the refresh is applied later by applyPendingRefreshes in
            // frameTick or paint.
            queueParameterRefresh (value);
            break;
        case events::kChoiceMade:
            if (auto* c = getChoice (value))
            {
                // value is the parameter index of the selector that changed.
                setParameterFromPage (value, c->getValue());
                showValueText (value);
            }
            break;
        case events::kScopeModeCycled:
            if (shower != nullptr && oscilloscope != nullptr)
                shower->showText (oscilloscope->getModeText(), false);
            break;
        case events::kLookChanged:
        case events::kSettingsChangedEverywhere:
        {
            // The base page handles the event first; then the matrix labels, coloured when they
            // were built, take the new text colour.
            GuiPage::onEvent (id, value);
            const auto colour = getScheme().textColour;
            for (auto* l : matrixLabels)
                l->setColour (juce::Label::textColourId, colour);
            // The background cache was drawn in the old colours.
            backgroundDirty = true;
            repaint();
            if (oscilloscope != nullptr)
                oscilloscope->repaint();
            break;
        }
        case events::kLogoClicked:
            if (shower != nullptr)
                shower->showText ("version " + LogoComponent::versionText(), false);
            break;
        default: break;
    }
}

//==============================================================================
juce::String SynthPage::valueText (int index, double x, const solvane::ParameterValue* parameters, double bpm)
{
    // Zeroed so the result is an empty string if pageText writes nothing; pageText is given the
    // buffer size as its limit.
    char text[128] = {};
    solvane::ParameterTable::pageText (index, x, parameters, bpm, text, sizeof text);
    return juce::String (text);
}

void SynthPage::showValueText (int index)
{
    // A selector's value wins, then a curve control's, then the stored parameter. Out of range or
    // without parameters nothing is shown.
    if (auto* c = getChoice (index))
        showValueText (index, c->getValue());
    else if (auto* s = getCurveControl (index))
        showValueText (index, s->getValue());
    else if (getParameters() != nullptr && index >= 0 && index < solvane::kNumParameters)
        showValueText (index, (double) getParameters()[index]);
}

void SynthPage::showValueText (int index, double x)
{
    if (shower == nullptr)
        return;
    juce::String text;
    if (auto* c = getChoice (index))
    {
        // Rounds to the option index: a value of 0.03 gives (int)(3.0 + 0.5) = 3. Out of range,
        // the text is empty and nothing is shown.
        const int k = (int) (100.0 * c->getValue() + 0.5);
        text = k >= 0 && k < c->getLongOptions().size() ? c->getLongOptions()[k] : juce::String();
    }
    else if (auto* s = getCurveControl (index))
        text = valueTextFor (index, s->getValue());
    else
    {
        text = valueTextFor (index, x);
        // Only pitch parameters post kPitchTextShown, and only when shown without a selector or
        // curve control.
        if (isPitchParameter (index) && eventBus != nullptr)
            eventBus->postUnlessBusy (events::kPitchTextShown, 0);
    }
    if (text.isNotEmpty())
        shower->showText (text, false);
}

//==============================================================================
void SynthPage::drawSliderLabels (juce::Graphics& g)
{
    const auto& colours = getScheme();
    g.setFont (getLabelFont());
    for (const auto& l : kDrawnLabels)
    {
        if (l.oscView && showOsc4)
            continue;
        // A label above gets (x, y - 11, width, 10); one to the left ends 4 pixels before x.
        const auto area = l.above ? juce::Rectangle<int> (l.x, l.y - 11, l.width, 10) : juce::Rectangle<int> (l.x - 100, l.y - 1, 96, 10);
        const auto justification = l.above ? juce::Justification::centredLeft : juce::Justification::centredRight;
        // The rim is drawn first so the text drawn next sits on top of it.
        SolvaneLookAndFeel::drawTextRim (g, colours, l.text, area, justification, 1, 1.0f);
        g.setColour (colours.textColour);
        g.drawText (l.text, area, justification, false);
    }
}

void SynthPage::drawBackground (juce::Graphics& g)
{
    const auto& colours = getScheme();
    g.fillAll (colours.backgroundColour);
    if (SolvaneLookAndFeel::drawShadows)
    {
        g.setTiledImageFill (getTextures().perforatedMetal, 0, 0, kPerforatedOpacity);
        g.fillAll();
    }

    // Wave symbols around the shape knobs, in the text colour.
    {
        // Refilled on each background draw so the symbols follow the current text colour. Each
        // pixel keeps its alpha from the source icons.
        juce::Image::BitmapData src (waveIcons, juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData dst (tintedWaveIcons, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < src.height; ++y)
            for (int x = 0; x < src.width; ++x)
                dst.setPixelColour (x, y, colours.textColour.withAlpha (src.getPixelColour (x, y).getAlpha()));
    }

    if (showOsc4)
    {
        drawPanel (g, 10, 10, 760, 155, 14, "osc4", false);
        drawPanel (g, 690, 45, 70, 105, 7, "p\ni\nt\nc\nh", true);
    }
    else
    {
        // The title is indented past the symbols by the inset plus the icon width.
        const float titleIndent = (float) (kWaveIconsInset + waveIcons.getWidth());
        drawPanel (g, kOsc1X, 10, 245, 155, 14, "osc1", false, titleIndent);
        drawPanel (g, 100, 45, 70, 105, 7, "p\nw\nm", true);
        drawPanel (g, 175, 45, 70, 105, 7, "m\nu\nl\nt\n i", true);
        g.drawImageAt (tintedWaveIcons, (int) kOsc1X + kWaveIconsInset, kWaveIconsY);
        drawPanel (g, kOsc2X, 10, 320, 155, 14, "osc2", false, titleIndent);
        drawPanel (g, 360, 45, 70, 105, 7, "p\nw\nm", true);
        drawPanel (g, 435, 45, 70, 105, 7, "m\nu\nl\nt\n i", true);
        drawPanel (g, 510, 45, 70, 105, 7, "p\ni\nt\nc\nh", true);
        g.drawImageAt (tintedWaveIcons, (int) kOsc2X + kWaveIconsInset, kWaveIconsY);
        drawPanel (g, 605, 10, 165, 115, 14, "osc3", false);
    }
    // The panels from here on are drawn in both views.
    drawPanel (g, 520, 350, 285, 103.33f, 14, "echo", false);
    drawTwoPartPanel (g, 10, 470, 210, 258.33f, 335, 380, 135, 14, "lfo & mod", "");
    drawPlainPanel (g, 20, 500, 200, 150, 7);
    drawPanel (g, 520, 470, 195, 103.33f, 14, "reverb", false);
    drawPanel (g, 10, 180, 245, 155, 14, "amplitude", false);
    drawJoinedPanel (g, 270, 180, 210, 155, 595, 210, 14, "filter", "envelope");
    drawPanel (g, 10, 350, 245, 103.33f, 14, "chorus", false);
    drawPanel (g, 270, 350, 235, 155, 14, "o-scope", false);
    drawSliderLabels (g);
}

void SynthPage::paint (juce::Graphics& g)
{
    if (destroying)
        return;
    // Without the page's own look and feel nothing is drawn; the background is marked dirty so it
    // is drawn once that look and feel is set.
    if (dynamic_cast<SolvaneLookAndFeel*> (&getLookAndFeel()) == nullptr)
    {
        backgroundDirty = true;
        return;
    }
    auto& p = getProcessor();
    showStatusTexts();
    // Listeners are registered on the first paint that gets this far, once only; the destructor
    // removes them.
    if (! registered && eventBus != nullptr)
    {
        registered = true;
        for (int id : { events::kParameterChanged, events::kChoiceMade, events::kScopeModeCycled, events::kLookChanged,
                        events::kSettingsChangedEverywhere, events::kLogoClicked })
            eventBus->addListener (id, this);
    }
    // drawBackground runs only when the cache is dirty; otherwise the cached image is drawn.
    paintCachedBackground (g, backgroundCache, backgroundDirty, [this] (juce::Graphics& cg) { drawBackground (cg); });
    applyPendingRefreshes();

    // A function-level static, so every instance adds to the same count.
    static int synthPagePaints = 0; // shared by every synth page of the module
    if (oscilloscope != nullptr)
    {
        if (p.getClipIndicator() >= 1)
            oscilloscope->flashClip();
        // The period is sent only on every kScopePeriodEveryPaints-th paint counted across all
        // pages.
        if (++synthPagePaints % kScopePeriodEveryPaints == 0)
            oscilloscope->setPeriod (scopePeriod);
    }
}
