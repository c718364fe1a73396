/*
 * Builds the two icon outlines once each, as function-local statics, and fills them into a table
 * cell through fixed scale-then-shift placements. Both are drawn in one colour; a row that is both
 * online and local gets both, the cloud at the left and the disk shifted to its right.
 */
#include "presets/PresetRowIcons.h"

namespace
{
constexpr float kCloudScale = 0.42f, kCloudDx = -3.0f, kCloudDy = -5.0f;
constexpr float kDiskScale = 0.35f, kDiskDx = 20.0f, kDiskDy = -3.0f;

juce::Path makeCloud()
{
    juce::Path p;
    p.startNewSubPath (49.1f, 33.2f);
    p.cubicTo (53.5f, 33.2f, 57.0f, 36.8f, 57.0f, 41.2f);
    p.cubicTo (57.0f, 45.5f, 53.4f, 49.0f, 49.0f, 49.0f);
    p.lineTo (23.0f, 49.0f);
    p.cubicTo (20.8f, 49.0f, 19.0f, 47.3f, 19.0f, 45.1f);
    p.cubicTo (19.0f, 43.2f, 20.4f, 41.6f, 22.2f, 41.2f);
    p.cubicTo (22.2f, 41.0f, 22.2f, 40.7f, 22.2f, 40.4f);
    p.cubicTo (22.2f, 37.4f, 24.5f, 35.0f, 27.5f, 34.8f);
    p.cubicTo (28.8f, 31.1f, 32.3f, 28.5f, 36.4f, 28.5f);
    p.cubicTo (40.3f, 28.5f, 43.7f, 30.9f, 45.2f, 34.3f);
    p.cubicTo (46.3f, 33.6f, 47.7f, 33.2f, 49.1f, 33.2f);
    p.closeSubPath();
    return p;
}

// Joins the points with straight lines into one closed sub-path.
void addPolygon (juce::Path& p, std::initializer_list<juce::Point<float>> points)
{
    bool first = true;
    for (auto pt : points)
    {
        if (first)
            p.startNewSubPath (pt);
        else
            p.lineTo (pt);
        first = false;
    }
    p.closeSubPath();
}

juce::Path makeFloppyDisk()
{
    juce::Path p;
    // Non-zero winding: both inner outlines run against the outer one, so each cuts its area out
    // of the filled outline.
    p.setUsingNonZeroWinding (true);
    addPolygon (p, { { 20.0f, 20.0f }, { 50.2f, 20.0f }, { 56.0f, 25.8f }, { 56.0f, 56.0f }, { 20.0f, 56.0f } });
    addPolygon (p, { { 52.0f, 27.2f }, { 48.8f, 24.0f }, { 48.0f, 24.0f }, { 48.0f, 37.0f }, { 28.0f, 37.0f }, { 28.0f, 24.0f }, { 24.0f, 24.0f }, { 24.0f, 52.0f }, { 52.0f, 52.0f } });
    addPolygon (p, { { 39.0f, 24.0f }, { 39.0f, 34.0f }, { 44.0f, 34.0f }, { 44.0f, 24.0f } });
    return p;
}
} // namespace

const juce::Path& PresetRowIcons::cloud()
{
    // Built on first use; every later call returns a reference to the same object.
    static const juce::Path p = makeCloud();
    return p;
}

const juce::Path& PresetRowIcons::floppyDisk()
{
    static const juce::Path p = makeFloppyDisk();
    return p;
}

juce::AffineTransform PresetRowIcons::cloudPlacement()
{
    // Scales about the origin first, then shifts: the cloud's x range 19..57 becomes about 8..24,
    // then 5..21.
    return juce::AffineTransform::scale (kCloudScale).translated (kCloudDx, kCloudDy);
}

juce::AffineTransform PresetRowIcons::floppyDiskPlacement()
{
    // The disk's 20..56 becomes 7..19.6, then 27..39.6, to the right of the cloud.
    return juce::AffineTransform::scale (kDiskScale).translated (kDiskDx, kDiskDy);
}

void PresetRowIcons::draw (juce::Graphics& g, bool isOnline, bool isLocal, juce::Colour colour)
{
    g.setColour (colour);
    if (isOnline)
        g.fillPath (cloud(), cloudPlacement());
    if (isLocal)
        g.fillPath (floppyDisk(), floppyDiskPlacement());
}
