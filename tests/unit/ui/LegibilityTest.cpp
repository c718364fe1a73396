/*
 * Checks that the editor's text stays readable by drawing glyphs into offscreen images and
 * measuring the pixels. inkBounds draws text white on black and returns the box around the bright
 * pixels. differingPixels compares two single-letter drawings pixel by pixel. The tests cover
 * hyphen against full stop and p, w and m in each editor font; the display face changing only the
 * hyphen; oscillator titles clearing their wave symbols; a rim behind pale text; and the contrast
 * of the keyboard focus ring. EditorFonts builds a processor and then an editor that reads the
 * processor's event bus and parameters.
 */
#include "core/EventAggregator.h"
#include "core/PropertyProxy.h"
#include "plugin/PluginProcessor.h"
#include "resources/EmbeddedFonts.h"
#include "ui/DisplayTypeface.h"
#include "ui/KeyboardControl.h"
#include "ui/SynthPage.h"
#include "ui/ZuviDevi2AudioProcessorEditor.h"
#include "unit/ui/UiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// White text on black, the ink's bounding box in pixels.
juce::Rectangle<int> inkBounds (const juce::Font& font, const juce::String& text, juce::Image* keep = nullptr)
{
    // The canvas is the text's width and height, each rounded up, plus 8, which leaves a 4 px
    // margin on every side. For example, a width of 10.2 gives 11 + 8 = 19 px.
    const int w = (int) std::ceil (font.getStringWidthFloat (text)) + 8, h = (int) std::ceil (font.getHeight()) + 8;
    juce::Image img (juce::Image::RGB, w, h, true);
    {
        juce::Graphics g (img);
        g.fillAll (juce::Colours::black);
        g.setColour (juce::Colours::white);
        g.setFont (font);
        // The baseline is placed one ascent below the 4 px margin, so the tallest ink starts near
        // row 4 and stays inside the canvas.
        g.drawSingleLineText (text, 4, 4 + (int) std::round (font.getAscent()));
    }
    juce::Rectangle<int> box;
    // any records whether a bright pixel was found. The first bright pixel seeds the box, and
    // later ones widen it. With no ink, the default empty rectangle is returned, which callers
    // test with isEmpty.
    bool any = false;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (img.getPixelAt (x, y).getBrightness() > 0.35f)
            {
                const juce::Rectangle<int> px (x, y, 1, 1);
                box = any ? box.getUnion (px) : px;
                any = true;
            }
    // The caller can take the rendered image for its own pixel comparisons.
    if (keep != nullptr)
        *keep = img;
    return box;
}

// Pixels where two single letters, drawn at the same place, differ clearly.
int differingPixels (const juce::Font& font, juce::juce_wchar a, juce::juce_wchar b)
{
    juce::Image ia, ib;
    // Both letters are drawn at the same origin and padded with the same two spaces, so their ink
    // lines up pixel for pixel.
    inkBounds (font, juce::String::charToString (a) + "  ", &ia);
    inkBounds (font, juce::String::charToString (b) + "  ", &ib);
    int n = 0;
    // Only the area the two images share is compared, in case the letters give canvases of
    // different sizes.
    for (int y = 0; y < juce::jmin (ia.getHeight(), ib.getHeight()); ++y)
        for (int x = 0; x < juce::jmin (ia.getWidth(), ib.getWidth()); ++x)
            n += std::abs (ia.getPixelAt (x, y).getBrightness() - ib.getPixelAt (x, y).getBrightness()) > 0.5f;
    return n;
}

// Owns a processor and an editor built from that processor's event bus and parameters. It destroys
// the editor first, so the editor never outlives what it was built from.
struct EditorFonts
{
    EditorFonts()
    {
        processor = std::make_unique<ZuviDevi2AudioProcessor>();
        editor = std::make_unique<ZuviDevi2AudioProcessorEditor> (*processor, processor->getEventBus(), processor->getParameters());
    }
    ~EditorFonts()
    {
        editor.reset();
        processor.reset();
    }
    std::unique_ptr<ZuviDevi2AudioProcessor> processor;
    std::unique_ptr<ZuviDevi2AudioProcessorEditor> editor;
};
} // namespace

TEST (Legibility, EveryEditorFontDrawsTheHyphenAsADashAndKeepsPWMApart)
{
    EditorFonts f;
    struct Case
    {
        const char* role;
        const juce::Font& font;
    };
    // Each Case holds a reference into the editor, so the fixture f must outlive the loop.
    const Case cases[] = { { "labels", f.editor->fontSmall }, { "buttons and menus", f.editor->fontMain }, { "value texts", f.editor->fontLarge }, { "titles", f.editor->fontHuge } };
    for (const auto& c : cases)
    {
        // "osc 1-3" must not read "osc 1.3": the dash is clearly wider than it is thick.
        const auto dash = inkBounds (c.font, "-");
        ASSERT_FALSE (dash.isEmpty()) << c.role;
        // A hyphen must be at least twice as wide as it is thick. At 2 px thick, it needs 4 px of
        // width.
        EXPECT_GE (dash.getWidth(), 2 * dash.getHeight()) << c.role << ": hyphen " << dash.toString();
        const auto dot = inkBounds (c.font, ".");
        // A hyphen must also be at least 2 px wider than the full stop, so the two are not
        // confused.
        EXPECT_GE (dash.getWidth(), dot.getWidth() + 2) << c.role << ": hyphen " << dash.toString() << ", full stop " << dot.toString();
        // p, w and m differ in more than a few pixels of their shapes (measured:
        // the old label face at 9 px told p from w and m by 5 pixels).
        const int minimum = juce::roundToInt (0.7f * c.font.getHeight());
        EXPECT_GE (differingPixels (c.font, 'p', 'w'), minimum) << c.role;
        EXPECT_GE (differingPixels (c.font, 'w', 'm'), minimum) << c.role;
        EXPECT_GE (differingPixels (c.font, 'p', 'm'), minimum) << c.role;
    }
}

// The display face is loaded from the same embedded data as the source face. It must match the
// source in name, ascent, advance widths and ink for text without a hyphen, and differ only in its
// hyphen.
TEST (Legibility, TheDisplayFaceKeepsEveryGlyphButTheHyphen)
{
    auto source = juce::Typeface::createSystemTypefaceFor (solvane::resources::getTypefaceA().data, solvane::resources::getTypefaceA().size);
    auto display = DisplayTypeface::create (solvane::resources::getTypefaceA());
    ASSERT_NE (display, nullptr);
    EXPECT_EQ (display->getName(), source->getName());
    EXPECT_NE (display->getStyle(), source->getStyle()) << "glyph caches must tell the two apart";
    EXPECT_FLOAT_EQ (display->getAscent(), source->getAscent());
    const juce::Font a = juce::Font (source).withHeight (29.0f), b = juce::Font (display).withHeight (29.0f);
    for (const char* text : { "osc1", "amplitude", "lfo & mod", "reverb", "TAMO AUDIO", "0123456789" })
    {
        EXPECT_NEAR (a.getStringWidthFloat (text), b.getStringWidthFloat (text), 1e-3) << text;
        // The ink boxes must be equal too, which shows the glyph shapes of these strings are
        // unchanged.
        EXPECT_EQ (inkBounds (a, text), inkBounds (b, text)) << text;
    }
    // The face's own hyphen is about as wide as it is thick: that is the dot.
    const auto before = inkBounds (a, "-"), after = inkBounds (b, "-");
    EXPECT_LT (before.getWidth(), 2 * before.getHeight()) << before.toString();
    // The new hyphen sits at the same height and has the same thickness as the old one. Only its
    // width changes.
    EXPECT_EQ (after.getY(), before.getY());
    EXPECT_EQ (after.getHeight(), before.getHeight());
    // The new width is kDashToLetterWidth times the ink width of 'o', within 2 px.
    EXPECT_NEAR (after.getWidth(), DisplayTypeface::kDashToLetterWidth * inkBounds (a, "o").getWidth(), 2.0);
}

TEST (Legibility, TheOscillatorTitlesClearTheirWaveSymbols)
{
    EditorFonts f;
    // Colour set 5 is saved and then broadcast, so the editor repaints in that scheme before the
    // snapshot.
    f.processor->getSettings().setValueAndSave (solvane::settings::kColourSet, 5);
    EventAggregator::broadcastToAllBuses();
    const auto img = uitest::snapshot (*f.editor);
    testsupport::savePng (img.getClippedImage ({ 0, 0, 600, 170 }), "oscillator-titles.png");
    const auto text = ZuviDevi2AudioProcessorEditor::getSharedLookAndFeel()->getScheme().textColour;
    // The symbols are drawn at (panel x + 7, 29), 77 px wide; the rows above
    // them hold nothing but the title.
    for (int panelX : { 10, 270 })
    {
        // The panel at x 10 is 245 px wide; the one at x 270 is 320 px wide.
        const int panelWidth = panelX == 10 ? 245 : 320;
        int left = 10000, count = 0;
        // Rows 14 to 27 lie above the symbols, which start at row 29. Columns keep 4 px off each
        // panel edge.
        for (int y = 14; y < 28; ++y)
            for (int x = panelX + 4; x < panelX + panelWidth - 4; ++x)
                if (uitest::near (img.getPixelAt (x, y), text, 40))
                {
                    left = juce::jmin (left, x);
                    ++count;
                }
        EXPECT_GT (count, 30) << "no title on the panel at " << panelX;
        // The title's leftmost text pixel must start at or after panel x + 84, the right end of
        // the 77 px symbols.
        EXPECT_GE (left, panelX + 7 + 77) << "the title of the panel at " << panelX << " runs into the wave symbols";
    }
}

TEST (Legibility, PaleTextOnPalePanelsGetsARimAndEveryOtherSetDrawsAsBefore)
{
    // Contrast of the text colour on the panel and sub-panel fills, worked out
    // by hand with the usual relative-luminance formula.
    struct Case
    {
        int set;
        double onPanel, onSubPanel;
    };
    // Set 6 has the lowest ratios on both fills (2.84 and 2.24).
    const Case cases[] = { { 0, 3.44, 4.61 }, { 1, 7.38, 10.03 }, { 2, 10.03, 8.63 }, { 3, 9.56, 8.22 }, { 4, 9.93, 8.54 }, { 5, 8.63, 10.03 }, { 6, 2.84, 2.24 }, { 7, 6.43, 5.89 } };
    auto typeface = juce::Typeface::createSystemTypefaceFor (solvane::resources::getTypefaceC().data, solvane::resources::getTypefaceC().size);
    juce::LookAndFeel_V3 plain;
    for (const auto& c : cases)
    {
        uitest::LookState look (true, true, c.set);
        const auto& s = uitest::lookAndFeel().getScheme();
        EXPECT_NEAR (SolvaneLookAndFeel::contrastRatio (s.textColour, s.panelColour), c.onPanel, 0.01) << c.set;
        EXPECT_NEAR (SolvaneLookAndFeel::contrastRatio (s.textColour, s.panelAltColour), c.onSubPanel, 0.01) << c.set;
        // Only set 6 is expected to need a rim.
        EXPECT_EQ (SolvaneLookAndFeel::needsTextRim (s), c.set == 6) << c.set;

        // A knob label on a sub-panel, drawn by our look and by the framework's.
        auto render = [&] (juce::LookAndFeel& laf) {
            juce::Label label ("l", "speed");
            label.setLookAndFeel (&laf);
            label.setFont (juce::Font (typeface).withHeight (10.0f));
            label.setJustificationType (juce::Justification::centredTop);
            label.setColour (juce::Label::textColourId, s.textColour);
            label.setBounds (0, 0, 57, 20);
            juce::Image img (juce::Image::RGB, 57, 20, true);
            {
                juce::Graphics g (img);
                g.fillAll (s.panelAltColour);
                label.paintEntireComponent (g, false);
            }
            // The look is detached before the label is destroyed at the end of the lambda.
            label.setLookAndFeel (nullptr);
            return img;
        };
        const auto ours = render (uitest::lookAndFeel()), theirs = render (plain);
        int darker = 0, differing = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 57; ++x)
            {
                differing += ours.getPixelAt (x, y) != theirs.getPixelAt (x, y);
                // A pixel counts as darker when its perceived brightness is more than 0.15 below
                // the sub-panel fill. That can only come from a dark rim, because the text itself
                // is pale.
                darker += ours.getPixelAt (x, y).getPerceivedBrightness() < s.panelAltColour.getPerceivedBrightness() - 0.15f;
            }
        if (c.set == 6)
            EXPECT_GT (darker, 20) << "the rim around pale text";
        else
            EXPECT_EQ (differing, 0) << "set " << c.set << " draws its labels as before";
    }
}

// The keyboard's focus ring, drawn over a panel, a sub-panel and the page
// background of every colour set: its most distinct pixel across the ring
// stands out by at least 3:1.
TEST (Legibility, TheKeyboardFocusRingStandsOutInEveryColourSet)
{
    for (int set = 0; set < ColourScheme::kNumSets; ++set)
    {
        uitest::LookState look (true, true, set);
        const auto& s = uitest::lookAndFeel().getScheme();
        for (auto fill : { s.panelColour, s.panelAltColour, s.backgroundColour })
        {
            juce::Image img (juce::Image::RGB, 40, 40, true);
            {
                juce::Graphics g (img);
                g.fillAll (fill);
                // The ring is drawn around the whole 40 × 40 image, so it lies along the edges.
                KeyboardControl::drawFocusRing (g, { 0.0f, 0.0f, 40.0f, 40.0f }, s);
            }
            double best = 0.0;
            // Columns 0 to 4 on the middle row cross the left side of the ring. The most
            // contrasting of these pixels is the one that counts.
            for (int x = 0; x < 5; ++x)
                best = juce::jmax (best, SolvaneLookAndFeel::contrastRatio (img.getPixelAt (x, 20), fill));
            EXPECT_GE (best, 3.0) << "set " << set << " on " << fill.toDisplayString (false);
            // The centre pixel must still be the plain fill.
            EXPECT_EQ (img.getPixelAt (20, 20), fill) << "the ring keeps to the edge";
        }
    }
}
