#include "ui/DisplayTypeface.h"

namespace DisplayTypeface
{
namespace
{
struct Glyph
{
    juce::Path outline;
    float advance = 0.0f;
};

Glyph glyphOf (juce::Typeface& face, juce::juce_wchar c)
{
    juce::Array<int> indexes;
    juce::Array<float> offsets;
    face.getGlyphPositions (juce::String::charToString (c), indexes, offsets);
    Glyph g;
    if (indexes.isEmpty() || offsets.size() < 2)
        return g;
    face.getOutlineForGlyph (indexes.getFirst(), g.outline);
    g.advance = offsets[1];
    return g;
}
} // namespace

juce::Typeface::Ptr create (const solvane::resources::EmbeddedFile& file)
{
    auto source = juce::Typeface::createSystemTypefaceFor (file.data, file.size);
    if (source == nullptr)
        return source;
    const auto hyphen = glyphOf (*source, '-');
    const auto letter = glyphOf (*source, 'o');
    const auto dash = hyphen.outline.getBounds();
    const float width = kDashToLetterWidth * letter.outline.getBounds().getWidth();
    if (dash.isEmpty() || width <= dash.getWidth())
        return source; // nothing to mend in this face

    auto* custom = new juce::CustomTypeface();
    // A style of its own: the renderer caches glyphs by family, style and
    // height, and must never hand out the face's own hyphen for this one.
    custom->setCharacteristics (source->getName(), source->getStyle() + " " + kStyleSuffix, source->getAscent(), L' ');
    custom->addGlyphsFromOtherTypeface (*source, ' ', '-' - ' ');
    juce::Path bar;
    bar.addRectangle (dash.getX(), dash.getY(), width, dash.getHeight());
    custom->addGlyph ('-', bar, hyphen.advance + width - dash.getWidth());
    custom->addGlyphsFromOtherTypeface (*source, '-' + 1, '~' - '-');
    return juce::Typeface::Ptr (custom);
}
} // namespace DisplayTypeface
