/*
 * Checks the embedded resources against expectations. The three font blobs must match the vendored
 * files byte for byte and come with licence files. Each blob must load as a typeface that measures
 * and draws visible text. The generated textures must have the expected sizes and contrast, repeat
 * exactly, tile seamlessly and leave the wave icon's middle empty. sourceFontsFolder locates the
 * source fonts by climbing from the test executable. brightnessSpread gives the coarse contrast
 * figure that the texture checks compare against thresholds.
 */
#include "resources/EmbeddedFonts.h"
#include "resources/TextureGenerator.h"
#include "ui/UiTextures.h"
#include "unit/ui/UiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// Climbs one parent at a time until the filesystem root, where a directory is its own parent, and
// returns the first src/resources/fonts met. With none found it returns a default File, which is
// not a directory, so the caller's ASSERT fails with its message.
juce::File sourceFontsFolder()
{
    // The test binary lives in a build tree inside the source tree.
    for (auto dir = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
         dir != dir.getParentDirectory(); dir = dir.getParentDirectory())
        if (dir.getChildFile ("src/resources/fonts").isDirectory())
            return dir.getChildFile ("src/resources/fonts");
    return {};
}

// Samples every 7th pixel in both directions (183 by 115 samples on a 1280x800 image) and returns
// max minus min brightness: 0 for a flat image, at most 1. Because lo starts at 1 and hi at 0, an
// empty image gives -1.
double brightnessSpread (const juce::Image& img)
{
    float lo = 1.0f, hi = 0.0f;
    for (int y = 0; y < img.getHeight(); y += 7)
        for (int x = 0; x < img.getWidth(); x += 7)
        {
            const float b = img.getPixelAt (x, y).getBrightness();
            lo = juce::jmin (lo, b);
            hi = juce::jmax (hi, b);
        }
    return hi - lo;
}
} // namespace

TEST (EmbeddedFonts, BytesAreTheVendoredFilesWithTheirLicences)
{
    const auto folder = sourceFontsFolder();
    ASSERT_TRUE (folder.isDirectory()) << "src/resources/fonts not found above the test binary";
    // Each face's embedded bytes must equal its file on disk.
    for (const auto& face : { solvane::resources::getTypefaceA(), solvane::resources::getTypefaceB(), solvane::resources::getTypefaceC() })
    {
        juce::MemoryBlock onDisk;
        ASSERT_TRUE (folder.getChildFile (face.fileName).loadFileAsData (onDisk)) << face.fileName;
        // The size is asserted before the memcmp, so the comparison never reads past the shorter
        // block.
        ASSERT_EQ (onDisk.getSize(), face.size) << face.fileName;
        EXPECT_EQ (std::memcmp (onDisk.getData(), face.data, face.size), 0) << face.fileName;
        // The licence name is the font file name up to its first "-" plus "-LICENSE.txt", e.g.
        // "Face-Regular.ttf" gives "Face-LICENSE.txt". With no "-", the whole file name is kept.
        const auto licence = folder.getChildFile (juce::String (face.fileName).upToFirstOccurrenceOf ("-", false, false) + "-LICENSE.txt");
        EXPECT_TRUE (licence.loadFileAsString().contains ("SIL OPEN FONT LICENSE Version 1.1")) << licence.getFullPathName();
    }
}

TEST (EmbeddedFonts, BothTypefacesLoadAndDrawText)
{
    struct Case
    {
        solvane::resources::EmbeddedFile file;
        const char* family;
    };
    for (const auto& c : { Case { solvane::resources::getTypefaceA(), "Ferrite Core DX" }, Case { solvane::resources::getTypefaceB(), "League Spartan" },
                           Case { solvane::resources::getTypefaceC(), "Jura" } })
    {
        // Builds a typeface straight from the embedded bytes. A null result means the bytes are
        // not a loadable font, and getName must equal the family name stored inside the font.
        auto typeface = juce::Typeface::createSystemTypefaceFor (c.file.data, c.file.size);
        ASSERT_NE (typeface, nullptr);
        EXPECT_EQ (typeface->getName(), juce::String (c.family));
        juce::Font font (typeface);
        font = font.withHeight (14.0f);
        // Ten characters at height 14 must be wider than 40 px, which shows the glyphs carry real
        // advance widths.
        EXPECT_GT (font.getStringWidthFloat ("SOLVANE KV"), 40.0f);
        juce::Image img (juce::Image::ARGB, 120, 20, true);
        juce::Graphics g (img);
        g.setColour (juce::Colours::white);
        g.setFont (font);
        g.drawText ("SOLVANE", 0, 0, 120, 20, juce::Justification::centredLeft);
        // White text on a transparent image: the helper must find more than 30 pixels near white
        // (tolerance 60), so glyph outlines were actually rasterised.
        EXPECT_GT (uitest::countNear (img, juce::Colours::white, 60), 30) << c.family;
    }
}

TEST (Textures, SizesAndSurfaces)
{
    UiTextures t;
    struct Case
    {
        const juce::Image* image;
        int w, h;
        double minSpread;
    };
    // Expected size and minimum brightness spread per texture. The perforated metal and mesh tile
    // must clear higher spreads (0.4 and 0.3) than leather and brushed metal (0.1).
    const Case cases[] = { { &t.leather, 1280, 800, 0.1 }, { &t.brushedMetal, 900, 900, 0.1 }, { &t.perforatedMetal, 1280, 800, 0.4 }, { &t.meshTile, 24, 24, 0.3 } };
    for (const auto& c : cases)
    {
        EXPECT_EQ (c.image->getWidth(), c.w);
        EXPECT_EQ (c.image->getHeight(), c.h);
        EXPECT_GT (brightnessSpread (*c.image), c.minSpread);
    }
    // Generated from fixed seeds: a second run gives the same pixels.
    const auto again = solvane::resources::TextureGenerator::createLeather();
    // Samples 100 points on a diagonal from (0,0) to (1188,693), all inside the 1280x800 leather.
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ (again.getPixelAt (i * 12, i * 7), t.leather.getPixelAt (i * 12, i * 7));
    // The mesh repeats seamlessly: opposite edges continue each other's wires.
    int matching = 0;
    // Compares column 0 with column 23 row by row. A row matches when the brightness difference is
    // under 0.35, and more than 18 of the 24 rows must match.
    for (int y = 0; y < 24; ++y)
        matching += std::abs (t.meshTile.getPixelAt (0, y).getBrightness() - t.meshTile.getPixelAt (23, y).getBrightness()) < 0.35f;
    EXPECT_GT (matching, 18);
    // Writes 300x200 crops through the test helper for inspection; nothing is asserted on them.
    testsupport::savePng (t.leather.getClippedImage ({ 0, 0, 300, 200 }), "texture-leather.png");
    testsupport::savePng (t.brushedMetal.getClippedImage ({ 0, 0, 300, 200 }), "texture-brushed-metal.png");
    testsupport::savePng (t.perforatedMetal.getClippedImage ({ 0, 0, 300, 200 }), "texture-perforated-metal.png");
}

TEST (Textures, WaveIconsSitInTheFourCorners)
{
    const auto icons = solvane::resources::TextureGenerator::createWaveIcons();
    EXPECT_EQ (icons.getWidth(), 77);
    EXPECT_EQ (icons.getHeight(), 44);
    // Counts pixels whose alpha exceeds 128 inside the rectangle.
    auto opaqueIn = [&] (juce::Rectangle<int> r) {
        int n = 0;
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
                n += icons.getPixelAt (x, y).getAlpha() > 128;
        return n;
    };
    // The four 14x9 corners reach the image's edges exactly: 63 + 14 = 77 wide and 35 + 9 = 44
    // high.
    for (auto corner : { juce::Rectangle<int> (0, 0, 14, 9), juce::Rectangle<int> (63, 0, 14, 9),
                         juce::Rectangle<int> (0, 35, 14, 9), juce::Rectangle<int> (63, 35, 14, 9) })
        EXPECT_GT (opaqueIn (corner), 8);
    // The rectangle spans x 20..56 and y 12..31 and must hold no opaque pixel.
    EXPECT_EQ (opaqueIn ({ 20, 12, 37, 20 }), 0) << "the middle is left for the knob";
}
