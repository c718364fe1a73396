/*
 * A JUCE LookAndFeel_V3 that draws knobs, linear sliders, text and toggle buttons, tick boxes,
 * text editors, table headers, the spline curve and labels. It uses the current colour scheme and
 * the given textures. The two static flags drawShadows and thinKnobLine choose between flat
 * drawing and drawing with shadows, arcs and textures; the settings menu flips and saves them. The
 * fonts come in through setFonts, and the menu font falls back to a plain one until then.
 * Settings-menu calls go straight to SettingsMenu. Text on low-contrast panels gets a faint rim,
 * chosen by the sRGB contrast ratio.
 */
#include "ui/SolvaneLookAndFeel.h"

#include "core/EventAggregator.h"
#include "ui/GuiPage.h"
#include "ui/SettingsMenu.h"
#include "ui/SplineComponent.h"
#include "ui/TamoJuceKnob.h"
#include "ui/TamoJuceSlider.h"

#include <cmath>

namespace
{
// Knob
constexpr int kKnobShrinkWidthLimit = 30; // narrower knobs give 1 px to the shadow, wider ones 2
// The texture and mesh opacities are kept low, so the textures only tint the colour under them.
constexpr float kKnobTextureOpacity = 0.05f;
// The star's points alternate between 75% and 85% of the knob radius.
constexpr float kStarInner = 0.75f, kStarOuter = 0.85f;
constexpr float kStarMeshOpacity = 0.023f;
constexpr juce::uint32 kStarLight = 0x14FFFFFF, kStarDark = 0x14000000;
constexpr float kPointerThickness = 1.7f, kPointerFarShadowThickness = 1.0f;
constexpr juce::uint32 kRimLight = 0x30FAFAFA, kRimDark = 0x30000000;
// Angles in radians, measured from twelve o'clock: the crescent runs from about nine o'clock
// (-π/2) to half past one (π/4).
constexpr float kRimStart = -1.57f, kRimEnd = 0.785f;
constexpr float kRimOffset = 1.25f, kRimGrow = 0.25f;
constexpr float kRimDarkTurn1 = 2.3561926f, kRimDarkTurn2 = 3.14f;

// Slider
constexpr float kTrackHeight = 8.0f;
// The thumb takes 20% of the slider width and its left edge travels over the other 80%, so at full
// value the thumb's right edge meets the slider's right edge.
constexpr float kThumbShare = 0.2f, kTravelShare = 0.8f;
constexpr float kSliderMeshOpacity = 0.04f;
constexpr int kSliderThumbRadius = 20;

// Buttons
constexpr float kButtonCorner = 12.0f;
constexpr float kButtonMeshOpacity = 0.03f;

// Tick boxes
constexpr float kTickCorner = 3.0f;
constexpr float kTickStroke = 2.5f;
constexpr juce::uint32 kDisabledTick = 0xFF808080;
constexpr float kToggleTickMax = 15.0f;

// Text editors
constexpr juce::juce_wchar kPasswordBullet = 0x25CF;

// Text rim: opacity of the rim around small text on low-contrast panels.
constexpr float kTextRimAlpha = 0.45f;
// Line widths of the text-editor outline with and without keyboard focus.
constexpr float kFocusOutline = 2.5f, kIdleOutline = 1.5f;
constexpr std::uint8_t kInnerOutlineAlpha = 64;

// Table header
constexpr float kHeaderCorner = 5.0f;
constexpr int kHeaderSquareFrom = 10;
// Fill colours for a pressed column, a hovered column and the sort arrow.
constexpr juce::uint32 kColumnPressed = 0x8899AADD, kColumnHover = 0x5599AADD, kSortArrow = 0x99000000;

constexpr float kFallbackMenuFontHeight = 10.0f;

// Angles are measured from twelve o'clock, clockwise.
juce::Point<float> onCircle (float cx, float cy, float radius, float angle)
{
    // Sine for x and minus cosine for y put angle 0 straight up and turn clockwise. For example,
    // angle π/2 gives (cx + radius, cy).
    return { cx + radius * std::sin (angle), cy - radius * std::cos (angle) };
}

juce::FillType textureFill (const juce::Image& image, const juce::AffineTransform& t, float opacity)
{
    // Tiles the image under the given transform at the given opacity, so a texture can be rotated
    // or shifted along with a knob or thumb.
    juce::FillType f (image, t);
    f.setOpacity (opacity);
    return f;
}
} // namespace

SolvaneLookAndFeel::SolvaneLookAndFeel (UiTextures& t) : textures (t) {}

void SolvaneLookAndFeel::setFonts (const juce::Font& large, const juce::Font& small, const juce::Font& main, const juce::Font& smallAlt)
{
    fontLarge = large;
    fontSmall = small;
    fontMain = main;
    fontSmallAlt = smallAlt;
    // getPopupMenuFont uses fontMain only after this has been called.
    fontsHandedOver = true;
}

float SolvaneLookAndFeel::knobRingProportion (int width) noexcept
{
    constexpr int kFullRingWidth = 40;
    if (! thinKnobLine)
        return 0.0f;
    // 0 gives a full pie wedge. Otherwise the arc becomes a ring whose inner edge is at 90% of the
    // radius for knobs 40 px wide or more, and 0.5% closer to the centre for each pixel under 40.
    // For example, 30 px gives 0.85.
    return width >= kFullRingWidth ? 0.9f : 0.9f - (float) (kFullRingWidth - width) / 200.0f;
}

//==============================================================================
void SolvaneLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                           float startAngle, float endAngle, juce::Slider& slider)
{
    int w = width, h = height;
    if (drawShadows)
    {
        // Shadows are drawn down and to the right, so the knob gives up 1 or 2 px of its box to
        // them.
        const int shrink = width < kKnobShrinkWidthLimit ? 1 : 2;
        w -= shrink;
        h -= shrink;
    }
    // The 2 px margin keeps the rim inside the box. For example, 40 × 40 with shadows gives w = h
    // = 38, r = 17 and a shadow offset of 38/25 + 1 = 2.52.
    const int r = juce::jmin (h / 2, w / 2) - 2;
    const float radius = (float) r;
    const float cx = (float) x + (float) w * 0.5f, cy = (float) y + (float) h * 0.5f;
    const juce::Rectangle<float> square (cx - radius, cy - radius, 2.0f * radius, 2.0f * radius);
    const float angle = startAngle + sliderPos * (endAngle - startAngle);
    auto* knob = dynamic_cast<TamoJuceKnob*> (&slider);
    // Knobs drawn from the centre start their arc halfway between the end angles, so the arc grows
    // to either side of the middle.
    const float arcStart = (knob != nullptr && knob->isDrawnFromCentre()) ? (startAngle + endAngle) * 0.5f : startAngle;
    const bool textured = thinKnobLine && drawShadows;

    if (drawShadows)
    {
        const float d = (float) w / 25.0f + 1.0f;
        g.setColour (scheme.shadowColour);
        g.fillEllipse (square.translated (d, d));
    }

    g.setColour (scheme.knobColour);
    g.fillEllipse (square);

    if (textured)
    {
        // The brushed-metal texture turns with the pointer angle, so it looks like part of the
        // knob.
        g.setFillType (textureFill (textures.brushedMetal, juce::AffineTransform::rotation (angle, cx, cy), kKnobTextureOpacity));
        g.fillEllipse (square);
    }

    juce::Path arc;
    arc.addPieSegment (square, arcStart, angle, knobRingProportion (w));
    if (drawShadows)
    {
        g.setColour (scheme.shadowColour);
        g.fillPath (arc, juce::AffineTransform::translation (1.0f, 1.0f));
    }
    g.setColour (scheme.accentColour);
    g.fillPath (arc);

    if (textured)
    {
        juce::Path star;
        // Six inner points 60° apart, each followed by an outer point 30° further on, make a
        // twelve-corner star that turns with the value.
        for (int k = 0; k < 6; ++k)
        {
            const float a = angle + (float) k * juce::MathConstants<float>::pi / 3.0f;
            const auto inner = onCircle (cx, cy, kStarInner * radius, a);
            const auto outer = onCircle (cx, cy, kStarOuter * radius, a + juce::MathConstants<float>::pi / 6.0f);
            if (k == 0)
                star.startNewSubPath (inner);
            else
                star.lineTo (inner);
            star.lineTo (outer);
        }
        star.closeSubPath();
        // A light copy up and to the left and a dark copy down and to the right, both at most 0.8
        // px away, sit under the knob-coloured star, so the star looks embossed.
        const float d = juce::jmin ((float) w / 40.0f, 0.8f);
        g.setColour (juce::Colour (kStarLight));
        g.fillPath (star, juce::AffineTransform::translation (-d, -d));
        g.setColour (juce::Colour (kStarDark));
        g.fillPath (star, juce::AffineTransform::translation (d, d));
        g.setColour (scheme.knobColour);
        g.fillPath (star);
        g.setFillType (textureFill (textures.meshTile, juce::AffineTransform::rotation (angle, cx, cy), kStarMeshOpacity));
        g.fillPath (star);
    }

    const auto tip = onCircle (cx, cy, radius, angle);
    if (drawShadows)
    {
        g.setColour (scheme.shadowColour);
        g.drawLine (cx + 1.0f, cy + 1.0f, tip.x + 1.0f, tip.y + 1.0f, kPointerThickness);
        // Two shadow lines, 1 and 2 px down and to the right, with the far one thinner.
        g.drawLine (cx + 2.0f, cy + 2.0f, tip.x + 2.0f, tip.y + 2.0f, kPointerFarShadowThickness);
    }
    g.setColour (scheme.pointerColour);
    g.drawLine (cx, cy, tip.x, tip.y, kPointerThickness);

    if (drawShadows)
    {
        // Light from the upper left: a bright crescent on that rim, its turned
        // copies darken the lower right.
        juce::Path crescent;
        // The path starts at the left middle of the box and joins the rim arc from there.
        crescent.startNewSubPath (2.0f, (float) h * 0.5f);
        crescent.addCentredArc (cx, cy, radius, radius, 0.0f, kRimStart, kRimEnd, false);
        // The return arc is 0.25 px larger and centred 1.25 px down and to the right, so the
        // crescent is the thin band between the two circles.
        crescent.addCentredArc (cx + kRimOffset, cy + kRimOffset, radius + kRimGrow, radius + kRimGrow, 0.0f, kRimEnd, kRimStart, false);
        crescent.closeSubPath();
        g.setColour (juce::Colour (kRimLight));
        g.fillPath (crescent);

        const float px = (float) ((w + 1) / 2), py = (float) ((h + 1) / 2);
        g.setColour (juce::Colour (kRimDark));
        // The two dark copies are the same crescent turned by about 135° and 180° about the box's
        // centre.
        g.fillPath (crescent, juce::AffineTransform::rotation (kRimDarkTurn1, px, py));
        g.fillPath (crescent, juce::AffineTransform::rotation (kRimDarkTurn2, px, py));
    }
}

//==============================================================================
void SolvaneLookAndFeel::drawLinearSlider (juce::Graphics& g, int, int, int, int, float, float, float,
                                           juce::Slider::SliderStyle, juce::Slider& slider)
{
    const float W = (float) slider.getWidth();
    const int Wi = slider.getWidth();
    // The passed-in geometry is ignored: the track always spans the whole slider, and the value is
    // clamped to 0..1 along its length.
    const float v = (float) juce::jlimit (0.0, 1.0, slider.valueToProportionOfLength (slider.getValue()));
    auto* tamo = dynamic_cast<TamoJuceSlider*> (&slider);
    const bool fromCentre = tamo != nullptr && tamo->isDrawnFromCentre();

    g.fillAll (slider.findColour (juce::Slider::backgroundColourId));

    g.setColour (scheme.trackColour);
    g.fillRoundedRectangle (0.0f, 0.0f, W, kTrackHeight, 5.0f);

    g.setColour (scheme.accentColour);
    if (fromCentre)
    {
        const int middle = Wi / 2;
        if (v > 0.5f)
            g.fillRect (juce::Rectangle<float> ((float) middle, 0.0f, (v - 0.5f) * kTravelShare * W, kTrackHeight));
        else
        {
            // Below the middle, the fill runs from W*v to the middle, never starting left of 12
            // px. For example, W = 100 and v = 0.25 fill from 25 to 50.
            const int x0 = juce::jmax (12, (int) (W * v));
            if (x0 < middle)
                g.fillRect (juce::Rectangle<float> ((float) x0, 0.0f, (float) (middle - x0), kTrackHeight));
        }
    }
    else
        g.fillRoundedRectangle (0.0f, 0.0f, kTravelShare * W * v + 10.0f, kTrackHeight, 4.0f);

    const juce::Rectangle<float> thumb (kTravelShare * W * v, 0.0f, kThumbShare * W, kTrackHeight);
    if (drawShadows)
    {
        g.setColour (scheme.shadowColour);
        g.fillRoundedRectangle (thumb.translated (3.0f, 3.0f), 4.0f);
    }
    g.setColour (scheme.pointerColour);
    g.fillRoundedRectangle (thumb, 4.0f);
    if (drawShadows)
    {
        // The mesh is shifted by W*v, so its pattern moves as the value changes.
        g.setFillType (textureFill (textures.meshTile, juce::AffineTransform::translation (W * v, 0.0f), kSliderMeshOpacity));
        g.fillRoundedRectangle (thumb, 4.0f);
    }
}

int SolvaneLookAndFeel::getSliderThumbRadius (juce::Slider&)
{
    return kSliderThumbRadius;
}

//==============================================================================
void SolvaneLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                               bool isMouseOver, bool isButtonDown)
{
    const float W = (float) button.getWidth(), H = (float) button.getHeight();
    // The shadow disappears while the button is pressed.
    if (drawShadows && ! isButtonDown)
    {
        g.setColour (scheme.shadowColour);
        g.fillRoundedRectangle (1.5f, 1.5f, W - 2.0f, H - 2.0f, kButtonCorner);
    }

    auto outline = scheme.outlineColour;
    if (! button.isEnabled())
        outline = outline.withAlpha ((juce::uint8) (outline.getAlpha() / 2));
    g.setColour (outline);
    const float o = isButtonDown ? 1.0f : 0.0f;
    // A pressed outline moves 1 px down and to the right, and the face below moves from 2.2 to
    // 3.2, so the button seems to sink onto where its shadow was.
    g.fillRoundedRectangle (o, o, W - 2.0f, H - 2.0f, kButtonCorner);

    const juce::Rectangle<float> inner (isButtonDown ? 3.2f : 2.2f, isButtonDown ? 3.2f : 2.2f, W - 6.4f, H - 6.4f);
    // The face is the accent colour while pressed, the knob colour under the mouse, and the button
    // colour otherwise.
    g.setColour (isButtonDown ? scheme.accentColour : (isMouseOver ? scheme.knobColour : scheme.buttonColour));
    g.fillRoundedRectangle (inner, kButtonCorner);

    if (drawShadows)
    {
        g.setFillType (textureFill (textures.meshTile, {}, kButtonMeshOpacity));
        g.fillRoundedRectangle (2.2f, 2.2f, W - 6.4f, H - 6.4f, kButtonCorner);
    }
}

juce::Font SolvaneLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return fontMain;
}

void SolvaneLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool isButtonDown)
{
    const juce::Font font (getTextButtonFont (button, button.getHeight()));
    g.setFont (font);
    if (! button.isEnabled())
        g.setColour (scheme.textColour.withAlpha ((juce::uint8) (scheme.textColour.getAlpha() / 2)));
    else
        g.setColour (scheme.highlightKeepsText || ! isButtonDown ? scheme.textColour : scheme.knobColour);

    const int W = button.getWidth(), H = button.getHeight();
    const int yIndent = juce::jmin (4, juce::roundToInt ((float) H * 0.3f));
    const int corner = juce::jmin (W, H) / 2;
    const int fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
    // Side indents are capped by 60% of the font height. A side joined to another button uses a
    // quarter of the corner instead of half. For example, a 30 px-high button gives corner 15 and
    // an indent of 2 + 7 = 9, or 2 + 3 = 5 when connected.
    const int leftIndent = juce::jmin (fontHeight, 2 + corner / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin (fontHeight, 2 + corner / (button.isConnectedOnRight() ? 4 : 2));
    // With shadows, a pressed button's text area grows by 1 px and a released one's shrinks by 1
    // px, so the text follows the sinking face.
    const int e = drawShadows ? (isButtonDown ? 1 : -1) : 0;
    g.drawFittedText (button.getButtonText(), leftIndent, yIndent, W + e - leftIndent - rightIndent, H + e - 2 * yIndent,
                      juce::Justification::centred, 2);
}

void SolvaneLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool isMouseOver, bool isButtonDown)
{
    const float H = (float) button.getHeight();
    // The box is 1.1 times the smaller of 15 px and three quarters of the height. For example, H =
    // 20 gives 16.5 px.
    const float tickWidth = 1.1f * juce::jmin (kToggleTickMax, 0.75f * H);
    drawTickBox (g, button, 4.0f, (H - tickWidth) * 0.5f, tickWidth, tickWidth, button.getToggleState(), button.isEnabled(),
                 isMouseOver, isButtonDown);

    g.setColour (scheme.textColour.withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));
    g.setFont (fontMain);
    const int t = (int) tickWidth;
    g.drawFittedText (button.getButtonText(), t + 5, 0, button.getWidth() - t - 7, button.getHeight(),
                      juce::Justification::centredLeft, 10);
}

void SolvaneLookAndFeel::drawTickBox (juce::Graphics& g, juce::Component&, float x, float y, float w, float h, bool ticked,
                                      bool isEnabled, bool isMouseOver, bool isButtonDown)
{
    g.setColour (scheme.outlineColour);
    // The box is placed from the given height; the x and y arguments are used only to place the
    // tick.
    g.fillRoundedRectangle (1.0f, h * 0.5f - 1.0f, w, h, kTickCorner);
    g.setColour (isButtonDown ? scheme.accentColour : (isMouseOver ? scheme.knobColour : scheme.buttonColour));
    g.fillRoundedRectangle (2.4f, h * 0.5f + 0.4f, w - 2.8f, h - 2.8f, kTickCorner);

    if (ticked)
    {
        // The tick is designed in a 9 x 9 box and stretched onto the given one.
        juce::Path tick;
        tick.startNewSubPath (1.5f, 3.0f);
        tick.lineTo (3.0f, 6.0f);
        tick.lineTo (6.0f, 0.0f);
        g.setColour (isEnabled ? scheme.textColour : juce::Colour (kDisabledTick));
        // Maps the design box's corners (0,0), (9,0) and (0,9) onto the target box's top-left,
        // top-right and bottom-left.
        const auto t = juce::AffineTransform::fromTargetPoints (0.0f, 0.0f, x, y, 9.0f, 0.0f, x + w, y, 0.0f, 9.0f, x, y + h);
        g.strokePath (tick, juce::PathStrokeType (kTickStroke), t);
    }
}

//==============================================================================
void SolvaneLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int, int, juce::TextEditor& editor)
{
    auto c = editor.findColour (juce::TextEditor::backgroundColourId);
    // An editor inside a disabled parent counts as disabled as well.
    const bool disabled = ! editor.isEnabled() || (editor.getParentComponent() != nullptr && ! editor.getParentComponent()->isEnabled());
    g.fillAll (disabled ? c.darker (0.5f) : c);
}

void SolvaneLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // Editors with this name get the bullet as their password character the first time their
    // outline is drawn.
    if (editor.getName() == "passwordTextBox" && editor.getPasswordCharacter() != kPasswordBullet)
        editor.setPasswordCharacter (kPasswordBullet);

    if (! editor.isEnabled() || (editor.getParentComponent() != nullptr && ! editor.getParentComponent()->isEnabled()))
        return;

    const juce::Rectangle<float> all (0.0f, 0.0f, (float) width, (float) height);
    // The accent outline shows only when the editor can be typed into; read-only editors keep the
    // idle outline even with focus.
    if (editor.hasKeyboardFocus (true) && ! editor.isReadOnly())
    {
        g.setColour (scheme.accentColour);
        g.drawRect (all, kFocusOutline);
    }
    else
    {
        g.setColour (scheme.outlineColour);
        g.drawRect (all, kIdleOutline);
        g.setColour (scheme.outlineColour.withAlpha (kInnerOutlineAlpha));
        g.drawRect (all.reduced (1.5f), kIdleOutline);
    }
}

juce::Font SolvaneLookAndFeel::getPopupMenuFont()
{
    return fontsHandedOver ? fontMain : juce::Font (kFallbackMenuFontHeight);
}

//==============================================================================
void SolvaneLookAndFeel::drawTableHeaderBackground (juce::Graphics& g, juce::TableHeaderComponent& header)
{
    const int W = header.getWidth(), H = header.getHeight();
    g.setColour (scheme.buttonColour);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) W, (float) H, kHeaderCorner);
    // A square block from 10 px down covers the lower rounded corners, so only the top corners
    // stay round.
    g.fillRect (0, kHeaderSquareFrom, W, H - kHeaderSquareFrom);

    g.setColour (scheme.trackColour);
    // A 1 px line in the track colour at the right edge of each visible column.
    for (int i = header.getNumColumns (true); --i >= 0;)
        g.fillRect (header.getColumnPosition (i).getRight() - 1, 0, 1, H - 1);
}

void SolvaneLookAndFeel::drawTableHeaderColumn (juce::Graphics& g, juce::TableHeaderComponent&, const juce::String& columnName,
                                                int, int width, int height, bool isMouseOver, bool isMouseDown, int columnFlags)
{
    if (isMouseDown)
        g.fillAll (juce::Colour (kColumnPressed));
    else if (isMouseOver)
        g.fillAll (juce::Colour (kColumnHover));

    juce::Rectangle<int> area (4, 0, width - 8, height);
    const float H = (float) height;
    const bool forwards = (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0;
    const bool backwards = (columnFlags & juce::TableHeaderComponent::sortedBackwards) != 0;
    if (forwards || backwards)
    {
        // The arrow is H/2 wide and sits 4 px in from the right. Forwards puts its tip at 35% of
        // the height, pointing up; backwards puts it at 65%, pointing down.
        const float t = (float) width - 4.0f - 0.625f * H;
        const float tipY = forwards ? 0.35f : 0.65f, baseY = forwards ? 0.65f : 0.35f;
        juce::Path arrow;
        arrow.addTriangle (t, baseY * H, t + H / 4.0f, tipY * H, t + H / 2.0f, baseY * H);
        g.setColour (juce::Colour (kSortArrow));
        g.fillPath (arrow);
        // The column name stops where the arrow starts.
        area.setRight ((int) t);
    }
    g.setColour (scheme.textColour);
    // The font is half the header's height, clamped so it can never be zero or negative.
    g.setFont (juce::Font (juce::jlimit (0.1f, 10000.0f, H * 0.5f), juce::Font::bold));
    g.drawFittedText (columnName, area, juce::Justification::centredLeft, 1);
}

//==============================================================================
void SolvaneLookAndFeel::drawSplineCurve (juce::Graphics& g, SplineComponent& c)
{
    const float W = (float) c.getWidth(), H = (float) c.getHeight();
    const bool dragged = c.isMouseButtonDown();
    const bool hovered = c.isMouseOver() && ! dragged;

    // A locked curve gets no drag or hover background.
    if (! c.locked)
    {
        if (dragged)
            g.fillAll (scheme.accentColour);
        else if (hovered)
            g.fillAll (scheme.knobColour);
    }

    const float s = H * c.startLevel, e = H * c.endLevel;
    float v = (float) c.getValue();
    if (c.endLevel > c.startLevel)
        v = 1.0f - v;
    juce::Path curve;
    curve.startNewSubPath (0.0f, s);
    // v = 0 puts the control point at the middle of the straight line, so the curve is straight. v
    // = 1 moves it to (0, end level), so the curve leaves the left edge level with the end. The
    // half-width is integer-divided.
    curve.quadraticTo ((float) (c.getWidth() / 2) * (1.0f - v), (s + e) * 0.5f * (1.0f - v) + v * e, W, e);

    float thickness = 1.0f;
    auto colour = scheme.textColour;
    // While dragged the curve is 2 px and, unless the scheme keeps its text colour, drawn in the
    // knob colour, so it stands out against the accent background. While hovered it is 1.5 px.
    if (! c.locked && dragged)
    {
        thickness = 2.0f;
        if (! scheme.highlightKeepsText)
            colour = scheme.knobColour;
    }
    else if (! c.locked && hovered)
        thickness = 1.5f;
    g.setColour (colour);
    g.strokePath (curve, juce::PathStrokeType (thickness));
}

//==============================================================================
void SolvaneLookAndFeel::showSettingsMenu (GuiPage& page)
{
    SettingsMenu::show (*this, page);
}

void SolvaneLookAndFeel::onSettingsMenuResult (int result, GuiPage* page)
{
    SettingsMenu::handleResult (*this, result, page);
}

//==============================================================================
double SolvaneLookAndFeel::contrastRatio (juce::Colour a, juce::Colour b) noexcept
{
    // Relative luminance of sRGB colours, as the common contrast guidelines define it.
    const auto luminance = [] (juce::Colour c) {
        const auto channel = [] (juce::uint8 v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow ((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel (c.getRed()) + 0.7152 * channel (c.getGreen()) + 0.0722 * channel (c.getBlue());
    };
    const double la = luminance (a), lb = luminance (b);
    // The ratio does not depend on the order of the colours: equal colours give 1, and white
    // against black gives (1 + 0.05) / (0 + 0.05) = 21.
    return (juce::jmax (la, lb) + 0.05) / (juce::jmin (la, lb) + 0.05);
}

bool SolvaneLookAndFeel::needsTextRim (const ColourScheme& s) noexcept
{
    // The weaker of the two panel contrasts decides, so text that is too faint on either panel
    // gets a rim.
    return juce::jmin (contrastRatio (s.textColour, s.panelColour), contrastRatio (s.textColour, s.panelAltColour))
           < kMinimumTextContrast;
}

void SolvaneLookAndFeel::drawTextRim (juce::Graphics& g, const ColourScheme& s, const juce::String& text,
                                      juce::Rectangle<int> area, juce::Justification justification, int maxLines,
                                      float minimumHorizontalScale)
{
    if (! needsTextRim (s))
        return;
    // Light text gets a black rim and dark text a white one, judged against the main panel.
    const bool lightText = s.textColour.getPerceivedBrightness() > s.panelColour.getPerceivedBrightness();
    // The saved state restores the caller's colour, so the real text drawn after the rim uses its
    // own colour. The rim is drawn in whatever font the caller has set.
    juce::Graphics::ScopedSaveState state (g);
    g.setColour ((lightText ? juce::Colours::black : juce::Colours::white).withAlpha (kTextRimAlpha));
    // Four copies of the text, 1 px left, right, up and down, under the real text make a thin
    // outline.
    for (auto offset : { juce::Point<int> (-1, 0), juce::Point<int> (1, 0), juce::Point<int> (0, -1), juce::Point<int> (0, 1) })
        g.drawFittedText (text, area + offset, justification, maxLines, minimumHorizontalScale);
}

void SolvaneLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // Only labels that use the scheme's text colour and are not being edited get the rim; labels
    // with their own colour are drawn plain.
    if (! label.isBeingEdited() && label.findColour (juce::Label::textColourId) == scheme.textColour && needsTextRim (scheme))
    {
        const auto font = getLabelFont (label);
        const auto area = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
        g.setFont (font);
        drawTextRim (g, scheme, label.getText(), area, label.getJustificationType(),
                     juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight())), label.getMinimumHorizontalScale());
    }
    // The normal label text is drawn last, over the rim.
    LookAndFeel_V3::drawLabel (g, label);
}
