#include "ui/SynthPage.h"

#include "engine/TempoDivisions.h"
#include "plugin/PluginProcessor.h"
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

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace
{
namespace param = solvane::param;

struct KnobPlacement
{
    int parameter;
    const char* label;
    int x, y, size, steps;
    bool centre;
};

constexpr KnobPlacement kKnobs[] = {
    { 2, "resonance", 297, 207, 37, 0, false },  { 85, "overdrive", 297, 262, 37, 0, false },
    { 1, "cutoff", 354, 220, 75, 0, false },     { 0, "", 448, 207, 37, 0, false },
    { 3, "mod", 515, 230, 50, 0, false },        { 39, "key follow", 448, 262, 37, 0, false },
    { 18, "shape", 30, 28, 50, 0, false },       { 14, "volume", 30, 92, 50, 0, false },
    { 16, "amount", 121, 53, 37, 0, false },     { 17, "speed", 121, 100, 37, 0, false },
    { 15, "voices", 196, 53, 37, 10, false },    { 13, "detune", 196, 100, 37, 0, false },
    { 24, "shape", 290, 28, 50, 0, false },      { 20, "volume", 290, 92, 50, 0, false },
    { 22, "amount", 381, 53, 37, 0, false },     { 23, "speed", 381, 100, 37, 0, false },
    { 21, "voices", 456, 53, 37, 10, false },    { 19, "detune", 456, 100, 37, 0, false },
    { 25, "detune", 531, 53, 37, 49, true },     { 26, "finetune", 531, 100, 37, 0, true },
    { 5, "attack", 33, 255, 50, 0, false },      { 6, "decay", 84, 255, 50, 0, false },
    { 7, "sustain", 135, 255, 50, 0, false },    { 8, "release", 186, 255, 50, 0, false },
    { 9, "attack", 588, 255, 50, 0, false },     { 10, "decay", 639, 255, 50, 0, false },
    { 11, "sustain", 690, 255, 50, 0, false },   { 12, "release", 741, 255, 50, 0, false },
    { 27, "mix", 540, 378, 50, 0, false },       { 69, "fdback", 590, 378, 50, 0, false },
    { 28, "time", 640, 378, 50, 0, false },      { 29, "stereo", 690, 378, 50, 0, false },
    { 68, "color", 740, 378, 50, 0, false },     { 30, "mix", 543, 505, 50, 0, false },
    { 31, "size", 594, 505, 50, 0, false },      { 32, "color", 645, 505, 50, 0, false },
    { 33, "volume", 775, 520, 37, 0, false },    { 34, "panning", 775, 470, 37, 0, true },
    { 35, "", 730, 470, 37, 0, false },          { 4, "glide", 730, 520, 37, 0, false },
    { 40, "mix", 33, 378, 50, 0, false },        { 41, "mod", 84, 378, 50, 0, false },
    { 42, "rate", 135, 378, 50, 0, false },      { 43, "time", 186, 378, 50, 0, false },
    { 64, "rate", 47, 577, 50, 0, false },       { 67, "lfo1->2", 104, 581, 37, 0, false },
    { 53, "rate", 148, 577, 50, 0, false },      { 80, "volume", 625, 92, 50, 0, false },
    { 81, "detune", 710, 53, 37, 49, true },     { 82, "finetune", 710, 100, 37, 0, true },
    { 87, "", 0, 0, 50, 0, false },              { 772, "", 0, 0, 50, 0, false },
};

struct SliderPlacement
{
    int parameter;
    const char* name;
    int x, y, width;
    bool centre;
    int steps;
};

constexpr SliderPlacement kSliders[] = {
    { 62, "kOsc3Volume", 658, 63, 100, false, 0 }, { 63, "kOsc3Octave", 658, 80, 100, true, 5 },
    { 50, "noise", 638, 153, 70, false, 0 },       { 44, "v. sat.", 638, 135, 70, false, 0 },
    { 45, "kEqLow", 735, 585, 80, true, 0 },       { 46, "kEqMid", 735, 595, 80, true, 0 },
    { 47, "kEqHigh", 735, 605, 80, true, 0 },      { 48, "velocity 2 vol", 40, 705, 100, false, 0 },
    { 36, "kOscilloscopeMode", 315, 480, 150, false, 0 }, { 59, "offset", 37, 563, 65, false, 0 },
    { 84, "offset", 135, 563, 65, false, 0 },      { 774, "uni. det.", 748, 153, 60, false, 0 },
};

struct ChoicePlacement
{
    int parameter;
    int x, y, width;
    const char* shortOptions; // '|' separated
    const char* longOptions;  // empty: same as the short ones
};

constexpr const char* kLfoShapes = "sine|rev saw|saw|triangle|square|OH SNAP!";
constexpr const char* kPitchBendRanges = "1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17|18|19|20|21|22|23|24";

constexpr ChoicePlacement kChoices[] = {
    { 773, 724, 135, 83, "1 unison|2 unison|4 unison", "1 voice|2 unison voices|4 unison voices" },
    { 49, 439, 244, 53, "dec 1|dec 2|dec 3|dec 4", "decimate 1|decimate 2|decimate 3|decimate 4" },
    { 38, 350, 320, 90, "lowpass|ladder lowp.|highpass|2*ladder lowp|bandpass",
      "lowpass 12db|moog ladder lowpass 24db|highpass 12db|double ladder lowpass 24db|bandpass" },
    { 61, 658, 46, 80, "sine|triangle|saw|square|OH SNAP!", "" },
    { 70, 37, 507, 65, kLfoShapes, "" },
    { 58, 135, 507, 65, kLfoShapes, "" },
    { 57, 37, 522, 65, "loop|one shot", "" },
    { 52, 135, 522, 65, "loop|one shot", "" },
    { 56, 37, 537, 65, "free|sync", "" },
    { 54, 135, 537, 65, "free|sync", "free|tempo sync" },
    { 83, 725, 507, 45, "cl.1|cl.2|tube1|tube2|comp|D.Tube", "classic 1|classic 2|tube 1|tube 2|compressor|VaruZ Tube" },
    { 51, 25, 80, 55, "morph|switch", "" },
    { 37, 735, 655, 75, "polyphonic|retrig|monophonic", "polyphonic|retrigger|monophonic" },
    { 71, 735, 635, 50, kPitchBendRanges, "" },
    { 86, 546, 556, 40, "mix 1|mix 2", "reverb type 1|reverb type 2" },
};

struct CurvePlacement
{
    int parameter;
    const char* name;
    int x;
    float startLevel, endLevel;
    bool locked;
};

constexpr CurvePlacement kCurves[] = {
    { 72, "kAmplitudeAttackShape", 36, 1.0f, 0.0f, false },  { 73, "kAmplitudeDecayShape", 86, 0.0f, 0.5f, false },
    { 74, "kAmplitudeSustainShape", 136, 0.5f, 0.5f, true }, { 75, "kAmplitudeReleaseShape", 186, 0.5f, 1.0f, false },
    { 76, "kFilterAttackShape", 591, 1.0f, 0.0f, false },    { 77, "kFilterDecayShape", 641, 0.0f, 0.5f, false },
    { 78, "kFilterSustainShape", 691, 0.5f, 0.5f, true },    { 79, "kFilterReleaseShape", 741, 0.5f, 1.0f, false },
};

// Texts the page draws beside sliders and selectors: left of a control,
// right-aligned in (x - 100, y - 1, 96, 10); above, left-aligned in (x, y - 11, w, 10).
struct DrawnLabel
{
    const char* text;
    int x, y, width;
    bool above;
    bool oscView; // only in the oscillators 1-3 view
};

constexpr DrawnLabel kDrawnLabels[] = {
    { "volume", 658, 63, 0, false, true },     { "octave", 658, 80, 0, false, true },
    { "noise", 638, 153, 0, false, true },     { "v. sat.", 638, 135, 0, false, true },
    { "det.", 748, 153, 0, false, true },      { "shape", 658, 46, 0, false, true },
    { "warm eq", 735, 585, 80, true, false },  { "l", 735, 585, 0, false, false },
    { "m", 735, 595, 0, false, false },        { "h", 735, 605, 0, false, false },
    { "velocity to vol.", 40, 705, 100, true, false },
    { "offset", 37, 563, 65, true, false },    { "offset", 135, 563, 65, true, false },
    { "p. bend", 735, 635, 50, true, false },
};

constexpr const char* kMatrixRowLabels[SynthPage::kMatrixRows] = { "lfo1", "lfo2", "amp env", "flt env", "velocity" };
constexpr int kMatrixDestinationOrder[SynthPage::kMatrixColumns] = { 2, 0, 3, 4, 5, 6, 1, 7, 8, 9, 10, 11, 12, 13, 14, 15 };
constexpr const char* kDestinationNames[SynthPage::kMatrixColumns] = {
    "o\nvol", "o\nptc", "noise", "o1\nvol", "o2\nvol", "o3\nvol", "o4\nvol", "o1\nptc",
    "o2\nptc", "o3\nptc", "o4\nptc", "o1\npwm", "o2\npwm", "flt\ncut", "flt\nres", "flt\ndec"
};
constexpr int kMatrixKnobSize = 23, kMatrixPitchX = 28, kMatrixPitchY = 20;

// Controls of the oscillators 1-3 view (the oscillator 4 view shows 80-82).
constexpr int kOscViewParameters[] = { 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 44, 50, 51, 61, 62, 63, 773, 774 };
constexpr int kOsc4ViewParameters[] = { 80, 81, 82 };

constexpr const char* kOscViewShowsOsc4 = "o\ns\nc\n\n4\n";
constexpr const char* kOscViewShowsOsc13 = "o\ns\nc\n\n1\n-\n3";
constexpr float kOhSnapChoice = 0.04f; // option 4 of oscillator 3's shape: "OH SNAP!"
constexpr float kPerforatedOpacity = 0.1f;
// The wave symbols sit at the top left of the osc1 and osc2 panels, as high as
// the titles: each title is centred in the room right of its symbols, so the
// wide display face never runs into them.
constexpr int kWaveIconsInset = 7, kWaveIconsY = 29;
constexpr float kOsc1X = 10.0f, kOsc2X = 270.0f;

juce::String format (const char* pattern, ...)
{
    char buffer[128];
    va_list args;
    va_start (args, pattern);
    std::vsnprintf (buffer, sizeof (buffer), pattern, args);
    va_end (args);
    return juce::String (buffer);
}

juce::String lfoRateText (double x, bool synced)
{
    const double hz = 30.0 * x * x * x + 0.05;
    if (synced)
    {
        const auto& d = solvane::TempoDivisions::lookup (hz);
        return format ("%i/%i beat", d.numerator, d.denominator);
    }
    return format ("%.3f Hz", hz);
}
} // namespace

SynthPage::SynthPage (ZuviDevi2AudioProcessor& p, const juce::Font& labelFace, const juce::Font& titleFace,
                      const juce::Font& thirdFace, const juce::Font& large, EventAggregator* bus,
                      ZuviDevi2AudioProcessorEditor* ed, const juce::String& name, UiTextures& tex,
                      solvane::ParameterValue* params)
    : GuiPage (p, labelFace, titleFace, thirdFace, bus, ed, name, tex, params, "SynthPage"), largeFont (large)
{
    setSize (kWidth, kHeight);
    backgroundCache = juce::Image (juce::Image::ARGB, kWidth, kHeight, true);
    waveIcons = solvane::resources::TextureGenerator::createWaveIcons();
    tintedWaveIcons = waveIcons.createCopy();

    createKnobs();
    createSliders();
    createChoices();
    createCurveControls();
    createButtons();

    oscilloscope = own (new Oscilloscope ("oscilloscope", eventBus));
    oscilloscope->setBounds (275, 370, 230, 105);
    addAndMakeVisible (oscilloscope);

    shower = own (new ParameterShower ("parametershower", largeFont));
    shower->setBounds (275, 390, 226, 45);
    shower->setMouseTarget (oscilloscope);
    addAndMakeVisible (shower);
    shower->showTextLong ("solvane kv");

    splineEditor = own (new SplineOscillatorEditor ("osc4", eventBus, &getScheme(), getParameters()));
    splineEditor->setBounds (30, 25, 575, 130);
    splineEditor->setParameterShower (shower);
    splineEditor->setSpeedKnob (getKnob (param::hiddenRate));
    addChildComponent (splineEditor);

    getRepaintTimer().addComponent (oscilloscope);
    getRepaintTimer().addComponent (shower);
    getRepaintTimer().startTimer (kRepaintIntervalMs);

    logo = own (new LogoComponent ("tamo audio\nsolvane kv", titleFace, large, eventBus, &getRepaintTimer()));
    logo->setBounds (275, 505, 225, 90);
    addAndMakeVisible (logo);

    setControlVisible (param::hiddenRate, false);
    setControlVisible (param::captureSize, false);
    applyViewVisibility();

    shownProgramLoads = p.getProgramLoadCount();
    programLoadWatch.startTimer (kProgramLoadCheckMs);
}

SynthPage::~SynthPage()
{
    destroying = true;
    programLoadWatch.stopTimer();
    if (eventBus != nullptr)
        eventBus->removeListener (this);
    getRepaintTimer().stopTimer();
    getRepaintTimer().clear();
}

void SynthPage::createKnobs()
{
    for (const auto& k : kKnobs)
        addKnob (k.x, k.y, k.parameter, k.label, k.size, k.steps, k.centre);
}

void SynthPage::createSliders()
{
    for (const auto& s : kSliders)
    {
        auto* slider = addSlider (s.x, s.y, s.parameter, {}, s.centre, s.steps, s.width);
        slider->setName (s.name);
    }
}

void SynthPage::createChoices()
{
    for (const auto& c : kChoices)
    {
        const auto shortOptions = juce::StringArray::fromTokens (c.shortOptions, "|", "");
        const auto longOptions = juce::String (c.longOptions).isEmpty() ? shortOptions : juce::StringArray::fromTokens (c.longOptions, "|", "");
        addChoice (c.x, c.y, c.width, c.parameter, shortOptions, longOptions);
    }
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
    presetsButton = own (new juce::TextButton ("presets"));
    presetsButton->setBounds (725, 700, 90, 30);
    oscViewButton = own (new juce::TextButton (kOscViewShowsOsc4));
    oscViewButton->setBounds (780, 10, 30, 120);
    ohSnapButton = own (new juce::TextButton ("oh snap"));
    ohSnapButton->setBounds (640, 94, 100, 25);
    for (auto* b : { presetsButton, oscViewButton, ohSnapButton })
    {
        b->addListener (this);
        addAndMakeVisible (b);
    }
}

void SynthPage::createMatrix()
{
    if (matrixBuilt)
        return;
    matrixBuilt = true;
    const auto colour = getScheme().textColour;
    auto addLabel = [&] (const juce::String& text, juce::Rectangle<int> bounds, juce::Justification j) {
        auto* l = own (new juce::Label (text, text));
        l->setFont (getLabelFont());
        l->setColour (juce::Label::textColourId, colour);
        l->setJustificationType (j);
        l->setBorderSize ({});
        l->setInterceptsMouseClicks (false, false);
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
            addKnob (250 + kMatrixPitchX * c, 617 + kMatrixPitchY * r, param::modMatrixFirst + 20 * r + kMatrixDestinationOrder[c], {},
                     kMatrixKnobSize, 0, false);
}

void SynthPage::onParametersBound()
{
    if (oscilloscope != nullptr)
        oscilloscope->setParameters (getParameters());
    if (splineEditor != nullptr)
        splineEditor->setParameters (getParameters());
    createMatrix();
}

void SynthPage::showLoadedProgramIfNew()
{
    const auto loads = getProcessor().getProgramLoadCount();
    if (loads == shownProgramLoads || getParameters() == nullptr)
        return;
    shownProgramLoads = loads;
    // Quietly: the values came from the host, telling it back would be an echo.
    refreshAllControlsQuietly();
    if (splineEditor != nullptr)
        splineEditor->reloadPoints();
    repaint();
}

void SynthPage::setOscilloscopeFeed (solvane::OscilloscopeFeed* feed)
{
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
    if (ohSnapButton != nullptr)
        ohSnapButton->setVisible (! showOsc4);
    if (splineEditor != nullptr)
        splineEditor->setVisible (showOsc4);
}

//==============================================================================
void SynthPage::setParameterFromPage (int index, double value)
{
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
    for (int i = 0; i < solvane::kNumParameters; ++i)
    {
        if (slider != (juce::Slider*) getKnob (i) && slider != (juce::Slider*) getSlider (i) && slider != (juce::Slider*) getCurveControl (i))
            continue;
        // Controls also report values they were merely set to (binding, a
        // click without a move): the host only hears of real changes, or every
        // editor opening would reach it as a burst of automation.
        if (getParameters() == nullptr || (float) slider->getValue() != (float) (double) getParameters()[i])
            setParameterFromPage (i, slider->getValue());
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
        backgroundDirty = true;
        oscViewButton->setButtonText (showOsc4 ? kOscViewShowsOsc13 : kOscViewShowsOsc4);
        applyViewVisibility();
        repaint();
    }
    else if (b == ohSnapButton)
    {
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
            queueParameterRefresh (value);
            break;
        case events::kChoiceMade:
            if (auto* c = getChoice (value))
            {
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
            GuiPage::onEvent (id, value);
            const auto colour = getScheme().textColour;
            for (auto* l : matrixLabels)
                l->setColour (juce::Label::textColourId, colour);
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
juce::String SynthPage::valueText (int index, double x, const solvane::ParameterValue* parameters)
{
    switch (index)
    {
        case 15:
        case 21: return format ("%i oscillator(s)", 1 + (int) (9.0 * x));
        case 25:
        case 81:
        {
            const int n = (int) std::floor (48.0 * x) - 24;
            if (n == 0)
                return "same note";
            return n > 0 ? format ("%i note(s) up", n) : format ("%i note(s) down", -n);
        }
        case 26:
        case 82:
            if (x == 0.5)
                return "center";
            return x > 0.5 ? format ("%.2f note up", (x - 0.5) * 2.0) : format ("%.2f note down", (0.5 - x) * 2.0);
        case 28: return x == 0.5 ? juce::String ("1x beat") : format ("%.2f x beat", 2.0 * x);
        case 34:
            if (x == 0.5)
                return "center";
            return x < 0.5 ? format ("%.0f%% left", (0.5 - x) * 200.0) : format ("%.0f%% right", (x - 0.5) * 200.0);
        case 36: return format ("%i sample/px", (int) (150.0 * x + 1.0));
        case 45:
        case 46:
        case 47:
            if (x == 0.5)
                return "+/- 0";
            return x < 0.5 ? "cut " + format ("%g", (0.5 - x) * 2.0) : "boost " + format ("%g", (x - 0.5) * 2.0);
        case 53: return lfoRateText (x, parameters != nullptr && (double) parameters[param::lfo2Sync] != 0.0);
        case 64: return lfoRateText (x, parameters != nullptr && (double) parameters[param::lfo1Sync] != 0.0);
        case 87: return format ("%.3f Hz", 100.0 * x * x);
        case 60: return x > 0.0 ? juce::String ("OH SNAP!") : format ("%.3f", x);
        default: return format ("%.3f", x);
    }
}

void SynthPage::showValueText (int index)
{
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
        const int k = (int) (100.0 * c->getValue() + 0.5);
        text = k >= 0 && k < c->getLongOptions().size() ? c->getLongOptions()[k] : juce::String();
    }
    else if (auto* s = getCurveControl (index))
        text = format ("%.3f", s->getValue());
    else
    {
        text = valueText (index, x, getParameters());
        if ((index == 25 || index == 26 || index == 81 || index == 82) && eventBus != nullptr)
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
        const auto area = l.above ? juce::Rectangle<int> (l.x, l.y - 11, l.width, 10) : juce::Rectangle<int> (l.x - 100, l.y - 1, 96, 10);
        const auto justification = l.above ? juce::Justification::centredLeft : juce::Justification::centredRight;
        SolvaneLookAndFeel::drawTextRim (g, colours, l.text, area, justification, 1, 1.0f);
        g.setColour (colours.textColour);
        g.drawText (l.text, area, justification, false);
    }
}

void SynthPage::drawBackground()
{
    const auto& colours = getScheme();
    backgroundCache.clear (backgroundCache.getBounds());
    juce::Graphics g (backgroundCache);
    g.fillAll (colours.backgroundColour);
    if (SolvaneLookAndFeel::drawShadows)
    {
        g.setTiledImageFill (getTextures().perforatedMetal, 0, 0, kPerforatedOpacity);
        g.fillAll();
    }

    // Wave symbols around the shape knobs, in the text colour.
    {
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
    if (dynamic_cast<SolvaneLookAndFeel*> (&getLookAndFeel()) == nullptr)
    {
        backgroundDirty = true;
        return;
    }
    auto& p = getProcessor();
    if (shower != nullptr)
    {
        if (p.hasStereoError())
            shower->showText ("Only supports stereo!", false);
        else if (p.hasBadBuffer())
            shower->showText ("Bad data from host!", false);
    }
    if (! registered && eventBus != nullptr)
    {
        registered = true;
        for (int id : { events::kParameterChanged, events::kChoiceMade, events::kScopeModeCycled, events::kLookChanged,
                        events::kSettingsChangedEverywhere, events::kLogoClicked })
            eventBus->addListener (id, this);
    }
    if (backgroundDirty)
    {
        backgroundDirty = false;
        drawBackground();
    }
    g.drawImageAt (backgroundCache, 0, 0);
    applyPendingRefreshes();

    static int synthPagePaints = 0; // shared by every synth page of the module
    if (oscilloscope != nullptr)
    {
        if (p.getClipIndicator() >= 1)
            oscilloscope->flashClip();
        if (++synthPagePaints % kScopePeriodEveryPaints == 0)
            oscilloscope->setPeriod (scopePeriod);
    }
}
