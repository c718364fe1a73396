/*
 * Draws the title and version text into a cached image at the physical pixel size it is shown at,
 * then paints that image scaled and rotated about the centre. The mouse handlers only set starting
 * values. Each paint calls stepAnimation, which moves scale, angle and spin on by one frame. Once
 * they settle, stepAnimation takes the component off the repaint timer that startAnimating put it
 * on. Look and settings events mark the image dirty, so the next paint renders it again.
 */
#include "ui/LogoComponent.h"

#include "ui/ComponentRepaintTimer.h"

#include <cmath>

namespace
{
constexpr const char* kTitle = "SOLVANE KV\nTAMO AUDIO";
constexpr double kPressScale = 0.65, kReleaseScale = 1.15;
constexpr double kMaxTilt = 0.3, kTiltRange = 0.25, kTiltRate = 0.005;
constexpr double kSpinDecay = 0.98, kSpinEnd = 0.0001;
constexpr double kSettleEnd = 0.00005;
constexpr double kShadowThreshold = 1.001, kShadowReach = 32.0;
} // namespace

LogoComponent::LogoComponent (const juce::String& name, const juce::Font& title, const juce::Font& version,
                              EventAggregator* bus, ComponentRepaintTimer* timer)
    : Colorable (name, bus), EventListener ("LogoComponent"), titleFont (title), versionFont (version), repaintTimer (timer)
{
    if (eventBus != nullptr)
    {
        eventBus->addListener (events::kLookChanged, this);
        eventBus->addListener (events::kSettingsChangedEverywhere, this);
    }
}

LogoComponent::~LogoComponent()
{
    if (eventBus != nullptr)
        eventBus->removeListener (this);
    if (repaintTimer != nullptr)
        repaintTimer->removeComponent (this);
}

juce::String LogoComponent::versionText()
{
    const juce::String full (JucePlugin_VersionString);
    // Drops the last dot and what follows: "1.3.0" gives "1.3", "1.3" gives "1", and text with no
    // dot is kept whole.
    return full.containsChar ('.') ? full.upToLastOccurrenceOf (".", false, false) : full;
}

void LogoComponent::onEvent (int id, int)
{
    if (id == events::kLookChanged || id == events::kSettingsChangedEverywhere)
    {
        dirty = true;
        repaint();
    }
}

void LogoComponent::render (int w, int h)
{
    rendered = juce::Image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (rendered);
    // Drawing stays in component units; this scale stretches them over the image's pixels.
    if (w != getWidth() || h != getHeight())
        g.addTransform (juce::AffineTransform::scale ((float) w / (float) getWidth(), (float) h / (float) getHeight()));
    g.setColour (getScheme().textColour);

    // The two title lines above the version line, the block centred in the area.
    const int titleLines = 2;
    const int titleHeight = (int) std::ceil (titleFont.getHeight()) * titleLines;
    const int versionHeight = (int) std::ceil (versionFont.getHeight());
    // E.g. height 100, title font 20 and version font 15 give 40 + 15 units of text and a top of
    // (100 - 55) / 2 = 22.
    const int top = (getHeight() - titleHeight - versionHeight) / 2;
    g.setFont (titleFont);
    g.drawFittedText (kTitle, 0, top, getWidth(), titleHeight, juce::Justification::centred, titleLines);
    g.setFont (versionFont);
    g.drawFittedText ("version " + versionText(), 0, top + titleHeight, getWidth(), versionHeight, juce::Justification::centred, 1);
    dirty = false;
}

void LogoComponent::startAnimating()
{
    animating = true;
    if (repaintTimer != nullptr)
        repaintTimer->addComponent (this);
}

void LogoComponent::stepAnimation()
{
    if (spinning)
    {
        // A spin starts at speed 1 and loses 2% per frame. It ends after 456 frames, when 0.98^n
        // first drops below 0.0001, and the wobble shrinks with the square of the speed.
        spinSpeed *= kSpinDecay;
        const double s2 = spinSpeed * spinSpeed;
        phase1 = std::fmod (phase1 + 2.0 * s2 * s2, juce::MathConstants<double>::twoPi);
        phase2 = std::fmod (phase2 + 0.5 * spinSpeed, juce::MathConstants<double>::twoPi);
        scale = 1.0 + 0.35 * s2 * std::sin (phase1);
        angle = 0.2 * s2 * std::sin (phase2);
        if (spinSpeed < kSpinEnd)
        {
            spinning = false;
            animating = false;
        }
    }
    else
    {
        // Below 1 the scale eases toward 0.41 / 0.43, about 0.953, so a held press stays shrunk
        // and the animation goes on. From the release scale of 1.15 the excess loses a fifth per
        // frame and ends after 36 frames.
        scale = scale < 1.0 ? 0.57 * scale + 0.41 : 0.8 * scale + 0.2;
        angle *= 0.8;
        if (std::abs (scale - 1.0) < kSettleEnd)
            animating = false;
    }
    if (! animating && repaintTimer != nullptr)
        repaintTimer->removeComponent (this);
}

juce::AffineTransform LogoComponent::imageTransform() const
{
    const float cx = (float) getWidth() * 0.5f, cy = (float) getHeight() * 0.5f;
    return juce::AffineTransform::scale ((float) scale, (float) scale, cx, cy).rotated ((float) angle, cx, cy);
}

void LogoComponent::paint (juce::Graphics& g)
{
    // Rendered at the scale it is shown at, so a zoomed editor shows sharp text.
    const float shownScale = juce::jmax (0.25f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const int w = juce::jmax (1, juce::roundToInt ((float) getWidth() * shownScale));
    const int h = juce::jmax (1, juce::roundToInt ((float) getHeight() * shownScale));
    // A change of zoom alters w or h and forces a fresh render.
    if (dirty || ! rendered.isValid() || rendered.getWidth() != w || rendered.getHeight() != h)
        render (w, h);
    stepAnimation();

    auto t = imageTransform();
    if (w != getWidth() || h != getHeight())
        t = juce::AffineTransform::scale ((float) getWidth() / (float) w, (float) getHeight() / (float) h).followedBy (t);
    if (scale > kShadowThreshold)
    {
        // At the release scale of 1.15 the shadow is sqrt(0.9) ≈ 0.95 opaque (alpha 242) and
        // offset 32 × 0.15 = 4.8 units; it is fully opaque from about 1.167.
        const auto alpha = (juce::uint8) (int) (255.996 * juce::jmin (1.0, std::sqrt (6.0 * (scale - 1.0))));
        const float d = (float) (kShadowReach * (scale - 1.0));
        g.setColour (juce::Colours::black.withAlpha (alpha));
        g.drawImageTransformed (rendered, t.translated (d, d), true); // the image's alpha, in black
    }
    g.setOpacity (1.0f);
    g.drawImageTransformed (rendered, t, false);
}

void LogoComponent::mouseDown (const juce::MouseEvent& e)
{
    // The right button or any modifier starts a spin; a plain press shrinks the logo to 0.65.
    spinning = e.mods.isRightButtonDown() || e.mods.isShiftDown() || e.mods.isCtrlDown() || e.mods.isAltDown();
    startAnimating();
    if (spinning)
    {
        spinSpeed = 1.0;
        phase1 = phase2 = 0.0;
    }
    else
    {
        spinSpeed = 0.0;
        scale = kPressScale;
    }
    repaint();
    if (eventBus != nullptr)
        eventBus->postUnlessBusy (events::kLogoClicked, 0);
}

void LogoComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (spinning)
        return;
    const int d = juce::roundToInt ((float) e.getDistanceFromDragStartY());
    if (d == 0)
        return;
    // The step shrinks as the tilt grows: from level, 10 more units of drag give 10 × 0.25 × 0.005
    // = 0.0125 radians. A press on the left half turns one way and a press on the right half the
    // other.
    const double delta = (d - lastDrag) * (kTiltRange - std::abs (angle)) * kTiltRate;
    if (e.getMouseDownX() < getWidth() / 2)
        angle -= delta;
    else
        angle += delta;
    angle = juce::jlimit (-kMaxTilt, kMaxTilt, angle);
    lastDrag = d;
    repaint();
}

void LogoComponent::mouseUp (const juce::MouseEvent&)
{
    startAnimating();
    lastDrag = 0;
    scale = kReleaseScale;
    repaint();
}
