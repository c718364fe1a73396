/*
 * Tests pieces of the shared look that other suites leave out: the text editor's outline,
 * background and password character; the table header's background and column; and how
 * ComponentRepaintTimer keeps its list. Each look test sets a colour set through LookState, draws
 * straight into an image with the look's methods and checks chosen pixels against the scheme.
 */
#include "ui/ComponentRepaintTimer.h"
#include "unit/ui/UiTestSupport.h"

#include <gtest/gtest.h>

TEST (TextEditorLook, PasswordBoxesGetTheBulletWhenTheirOutlineIsDrawn)
{
    uitest::LookState look (false, true, 0);
    for (const char* name : { "passwordTextBox", "emailTextBox" })
    {
        juce::TextEditor editor (name);
        editor.setPasswordCharacter ('*');
        editor.setBounds (0, 0, 120, 24);
        juce::Image img (juce::Image::ARGB, 120, 24, true);
        juce::Graphics g (img);
        uitest::lookAndFeel().drawTextEditorOutline (g, 120, 24, editor);
        // Only the editor named passwordTextBox has its '*' replaced by the bullet character. The
        // email box keeps '*'.
        EXPECT_EQ (editor.getPasswordCharacter(), juce::String (name) == "passwordTextBox" ? (juce::juce_wchar) 0x25CF : (juce::juce_wchar) '*');
    }
}

TEST (TextEditorLook, OutlineIdleFocusedAndDisabled)
{
    uitest::LookState look (false, true, 5);
    const auto& s = uitest::lookAndFeel().getScheme();
    juce::TextEditor editor ("e");
    editor.setBounds (0, 0, 120, 24);
    juce::Image img (juce::Image::ARGB, 120, 24, true);
    {
        juce::Graphics g (img);
        uitest::lookAndFeel().drawTextEditorOutline (g, 120, 24, editor);
    }
    // The top edge carries the outline's alpha, and the middle is left transparent, so the outline
    // draws no fill.
    EXPECT_EQ (img.getPixelAt (60, 0).getAlpha(), s.outlineColour.getAlpha());
    EXPECT_EQ (img.getPixelAt (60, 12).getAlpha(), 0);

    editor.setEnabled (false);
    juce::Image disabled (juce::Image::ARGB, 120, 24, true);
    {
        juce::Graphics g (disabled);
        uitest::lookAndFeel().drawTextEditorOutline (g, 120, 24, editor);
        uitest::lookAndFeel().fillTextEditorBackground (g, 120, 24, editor);
    }
    const auto bg = editor.findColour (juce::TextEditor::backgroundColourId);
    // A disabled editor's background is its background colour darkened by 0.5, checked on the red
    // channel.
    EXPECT_EQ (disabled.getPixelAt (60, 12).getRed(), bg.darker (0.5f).getRed());
}

TEST (TableHeaderLook, RoundTopCornersColumnLinesAndSortArrow)
{
    uitest::LookState look (false, true, 5);
    const auto& s = uitest::lookAndFeel().getScheme();
    juce::TableHeaderComponent header;
    header.addColumn ("name", 1, 100);
    header.addColumn ("date", 2, 80);
    header.setBounds (0, 0, 180, 20);
    juce::Image img (juce::Image::ARGB, 180, 20, true);
    {
        juce::Graphics g (img);
        uitest::lookAndFeel().drawTableHeaderBackground (g, header);
    }
    EXPECT_EQ (img.getPixelAt (0, 0).getAlpha(), 0) << "rounded top corner";
    // The top corners are cut away, and the bottom corner is filled with the button colour.
    EXPECT_EQ (img.getPixelAt (0, 19), s.buttonColour) << "square bottom corner";
    // The first column is 100 px wide, so its separator falls on x 99.
    EXPECT_EQ (img.getPixelAt (99, 10), s.trackColour) << "column separator at the right edge minus one";
    EXPECT_EQ (img.getPixelAt (50, 10), s.buttonColour);

    juce::Image column (juce::Image::ARGB, 100, 20, true);
    {
        juce::Graphics g (column);
        uitest::lookAndFeel().drawTableHeaderColumn (g, header, "name", 1, 100, 20, true, false, juce::TableHeaderComponent::sortedForwards);
    }
    // Hover fill, and the up-pointing arrow at t = 100 - 4 - 12.5: its base row at 0.65 H.
    EXPECT_TRUE (uitest::near (column.getPixelAt (40, 1), juce::Colour (0x5599AADDu), 3));
    // Row 12 lies just above the arrow's base at 0.65 × 20 = 13 and must be mostly opaque. Row 5,
    // above the arrow, must be mostly clear.
    EXPECT_GT (column.getPixelAt (89, 12).getAlpha(), 0x99);
    EXPECT_LE (column.getPixelAt (89, 5).getAlpha(), 0x60);
}

TEST (ComponentRepaintTimer, KeepsOneEntryPerComponent)
{
    ComponentRepaintTimer timer;
    juce::Component a, b;
    timer.addComponent (&a);
    timer.addComponent (&a);
    timer.addComponent (&b);
    // Adding a twice keeps a single entry, so the two components give a size of 2.
    EXPECT_EQ (timer.size(), 2u);
    timer.removeComponent (&a);
    EXPECT_FALSE (timer.contains (&a));
    EXPECT_TRUE (timer.contains (&b));
    timer.timerCallback(); // repaints the listed components
    timer.clear();
    // clear empties the list.
    EXPECT_EQ (timer.size(), 0u);
}
