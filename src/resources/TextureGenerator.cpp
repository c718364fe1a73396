/*
 * Generates the editor's background and widget textures at run time from fixed seeds, so every
 * call gives the same pixels. Leather uses jittered points per cell, with the nearest and
 * second-nearest distances to each pixel forming pebbles and creases, plus two LatticeNoise
 * layers. Brushed metal mixes per-row brightness with horizontally stretched noise. Perforated
 * metal fills a grained sheet and then draws staggered holes. The mesh tile and wave icons are
 * drawn with lines and paths. Each function builds and returns its own Image, sharing no state
 * with the others.
 */
#include "resources/TextureGenerator.h"

#include <cmath>
#include <vector>

namespace solvane::resources
{
namespace
{
// Fixed seeds keep every texture identical from run to run.
constexpr juce::int64 kLeatherSeed = 0x1ea7e5, kMetalSeed = 0xb125, kPerforatedSeed = 0x9e4f;

std::uint8_t clampByte (double v)
{
    // Rounds to nearest and then clamps: 260.4 gives 255, and -3 gives 0.
    return (std::uint8_t) juce::jlimit (0, 255, (int) std::lround (v));
}

void setGrey (juce::Image::BitmapData& bits, int x, int y, double level, double tintR = 1.0, double tintG = 1.0, double tintB = 1.0)
{
    // The tint scales each channel before clamping; level 50 with tints 1.08, 0.98, 0.9 gives (54,
    // 49, 45).
    bits.setPixelColour (x, y, juce::Colour (clampByte (level * tintR), clampByte (level * tintG), clampByte (level * tintB)));
}

// Smooth random values on a wrapping lattice, for grain that tiles.
class LatticeNoise
{
public:
    // Fills cellsX * cellsY seeded values in [0, 1). Both counts must be at least 1, because get
    // wraps coordinates modulo them.
    LatticeNoise (int cellsX, int cellsY, juce::int64 seed) : nx (cellsX), ny (cellsY), values ((size_t) (cellsX * cellsY))
    {
        juce::Random r (seed);
        for (auto& v : values)
            v = r.nextFloat();
    }

    // x, y in lattice cells
    float at (double x, double y) const
    {
        const int x0 = (int) std::floor (x), y0 = (int) std::floor (y);
        const double fx = smooth (x - x0), fy = smooth (y - y0);
        const double a = get (x0, y0), b = get (x0 + 1, y0), c = get (x0, y0 + 1), d = get (x0 + 1, y0 + 1);
        // This is the expanded form of bilinear interpolation: fx = fy = 0 gives a, fx = 1 with fy
        // = 0 gives b, and fx = fy = 1 gives d.
        return (float) (a + (b - a) * fx + (c - a) * fy + (a - b - c + d) * fx * fy);
    }

private:
    // Smoothstep maps 0 to 0, 0.5 to 0.5 and 1 to 1 with zero slope at both ends, so no crease
    // shows at cell borders.
    static double smooth (double t) { return t * t * (3.0 - 2.0 * t); }
    float get (int x, int y) const
    {
        // The double modulo wraps negative indices: x = -1 with nx = 5 gives 4. The noise
        // therefore repeats every nx by ny cells.
        x = ((x % nx) + nx) % nx;
        y = ((y % ny) + ny) % ny;
        return values[(size_t) (y * nx + x)];
    }

    int nx, ny;
    std::vector<float> values;
};
} // namespace

juce::Image TextureGenerator::createLeather()
{
    constexpr int kCell = 11;      // pebble spacing in pixels
    constexpr double kBase = 46.0; // dark brown-black
    constexpr double kCreaseDepth = 30.0;

    const int w = kBackgroundWidth, h = kBackgroundHeight;
    juce::Image img (juce::Image::RGB, w, h, false);
    // The extra two cells make sure the pixel's own cell plus one on each side always exists, even
    // for the last pixel column and row.
    const int cellsX = w / kCell + 2, cellsY = h / kCell + 2;

    // One jittered seed point per cell; the distance to the nearest two gives
    // the pebbles (near a point) and the creases between them (equal distances).
    juce::Random r (kLeatherSeed);
    std::vector<juce::Point<float>> points ((size_t) (cellsX * cellsY));
    // Each point lies between 0.15 and 0.85 of its cell on each axis, so points in neighbouring
    // cells stay at least 0.3 cell apart along that axis.
    for (int cy = 0; cy < cellsY; ++cy)
        for (int cx = 0; cx < cellsX; ++cx)
            points[(size_t) (cy * cellsX + cx)] = { (float) (cx + 0.15 + 0.7 * r.nextDouble()) * kCell,
                                                    (float) (cy + 0.15 + 0.7 * r.nextDouble()) * kCell };
    // The mottle varies over 64-pixel cells and the grain over 3-pixel cells; the offset seeds
    // keep the layers unrelated.
    LatticeNoise mottle (w / 64, h / 64, kLeatherSeed + 1);
    LatticeNoise grain (w / 3, h / 3, kLeatherSeed + 2);

    juce::Image::BitmapData bits (img, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
    {
        const int cy = y / kCell;
        for (int x = 0; x < w; ++x)
        {
            const int cx = x / kCell;
            float d1 = 1e9f, d2 = 1e9f;
            // Only the 3×3 block of cells around the pixel's cell is searched.
            for (int j = juce::jmax (0, cy - 1); j <= juce::jmin (cellsY - 1, cy + 1); ++j)
                for (int i = juce::jmax (0, cx - 1); i <= juce::jmin (cellsX - 1, cx + 1); ++i)
                {
                    const auto p = points[(size_t) (j * cellsX + i)];
                    const float d = (p.x - (float) x) * (p.x - (float) x) + (p.y - (float) y) * (p.y - (float) y);
                    // Squared distances are compared, so the inner loop needs no square root; d1
                    // and d2 keep the two smallest.
                    if (d < d1)
                    {
                        d2 = d1;
                        d1 = d;
                    }
                    else if (d < d2)
                        d2 = d;
                }
            // edge is 0 where two points are equally far (the crease line) and reaches 1 at a
            // 3-pixel difference, so a crease darkens by up to kCreaseDepth.
            const double edge = juce::jlimit (0.0, 1.0, (double) (std::sqrt (d2) - std::sqrt (d1)) / 3.0);
            // dome is 1 on a seed point and falls to 0 one cell away, brightening pebble centres
            // by up to 10.
            const double dome = 1.0 - juce::jlimit (0.0, 1.0, (double) std::sqrt (d1) / kCell);
            // Before tinting the level spans roughly 46 - 30 = 16 at a crease to 46 + 14 + 8 + 10
            // = 78 at a pebble top.
            const double level = kBase + 14.0 * mottle.at (x / 64.0, y / 64.0) + 8.0 * grain.at (x / 3.0, y / 3.0)
                                 + 10.0 * dome - kCreaseDepth * (1.0 - edge);
            setGrey (bits, x, y, level, 1.08, 0.98, 0.9);
        }
    }
    return img;
}

juce::Image TextureGenerator::createBrushedMetal()
{
    constexpr double kBase = 150.0;
    const int n = kBrushedMetalSize;
    juce::Image img (juce::Image::RGB, n, n, false);
    juce::Random r (kMetalSeed);

    // Each row carries its own brightness; long streaks along x come from noise
    // stretched 60:1, so the grain runs horizontally.
    std::vector<double> rowLevel ((size_t) n);
    for (auto& v : rowLevel)
        v = r.nextDouble();
    // The lattice has n / 60 cells across and n cells down, sampled at x / 60, so one cell spans
    // 60 pixels wide and 1 pixel tall and the tile still wraps; n must be at least 60.
    LatticeNoise streaks (n / 60, n, kMetalSeed + 1);
    // A coarse 3×3 lattice over the whole tile gives broad light and dark patches.
    LatticeNoise sheen (3, 3, kMetalSeed + 2);

    juce::Image::BitmapData bits (img, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < n; ++y)
    {
        // Each row's brightness is blended 0.5/0.25/0.25 with its neighbours, wrapping at the
        // edges so the top and bottom rows join.
        const double row = 0.5 * rowLevel[(size_t) y] + 0.25 * rowLevel[(size_t) ((y + 1) % n)] + 0.25 * rowLevel[(size_t) ((y + n - 1) % n)];
        for (int x = 0; x < n; ++x)
        {
            // Centred on 150, the row term adds ±20, the streaks ±25 and the sheen ±15, giving
            // levels between 90 and 210.
            const double level = kBase + 40.0 * (row - 0.5) + 50.0 * (streaks.at (x / 60.0, y) - 0.5)
                                 + 30.0 * (sheen.at (3.0 * x / n, 3.0 * y / n) - 0.5);
            setGrey (bits, x, y, level);
        }
    }
    return img;
}

juce::Image TextureGenerator::createPerforatedMetal()
{
    constexpr float kPitch = 10.0f; // distance between hole centres
    constexpr float kHoleRadius = 2.6f;
    const int w = kBackgroundWidth, h = kBackgroundHeight;

    juce::Image img (juce::Image::RGB, w, h, false);
    {
        // Sheet: mid grey with a faint grain
        LatticeNoise grain (w / 4, h / 4, kPerforatedSeed);
        // The BitmapData lives in its own block, so it is released before the Graphics below draws
        // into the same image.
        juce::Image::BitmapData bits (img, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                setGrey (bits, x, y, 118.0 + 16.0 * grain.at (x / 4.0, y / 4.0));
    }
    juce::Graphics g (img);
    // 0.866 approximates √3/2; with the half-pitch offset on odd rows, each hole's six neighbours
    // are equally far away.
    const float rowStep = kPitch * 0.866f; // staggered rows: equilateral spacing
    int row = 0;
    // Both loops run one pitch past the edge, so holes cut by the right or bottom border are drawn
    // as well.
    for (float y = 0.0f; y < h + kPitch; y += rowStep, ++row)
    {
        const float offset = (row % 2 == 0) ? 0.0f : kPitch * 0.5f;
        for (float x = offset; x < w + kPitch; x += kPitch)
        {
            // A lighter disc is drawn 0.6 px lower right and the dark hole is drawn over it,
            // leaving a thin bright crescent on the lower right.
            g.setColour (juce::Colour (0xffd2d2d2)); // lit lower rim
            g.fillEllipse (x - kHoleRadius + 0.6f, y - kHoleRadius + 0.6f, 2 * kHoleRadius, 2 * kHoleRadius);
            g.setColour (juce::Colour (0xff141414));
            g.fillEllipse (x - kHoleRadius, y - kHoleRadius, 2 * kHoleRadius, 2 * kHoleRadius);
        }
    }
    return img;
}

juce::Image TextureGenerator::createMeshTile()
{
    const int n = kMeshTileSize;
    juce::Image img (juce::Image::RGB, n, n, false);
    juce::Graphics g (img);
    g.fillAll (juce::Colour (0xff303030));

    // Two families of diagonal wires; drawing each at the tile's neighbours
    // too keeps the repeat seamless.
    constexpr float kWire = 3.0f;
    // Each family is drawn at offsets -n, 0 and n, so a wire leaving one side of the tile
    // re-enters on the other and the repeat is seamless.
    for (int dx = -n; dx <= n; dx += n)
    {
        g.setColour (juce::Colour (0xffb0b0b0));
        g.drawLine ((float) dx, 0.0f, (float) (dx + n), (float) n, kWire);
        g.drawLine ((float) dx + n * 0.5f, 0.0f, (float) (dx + n) + n * 0.5f, (float) n, kWire);
        g.setColour (juce::Colour (0xffe0e0e0));
        // The lighter family with slope -1 is drawn after the darker one, so it lies on top where
        // wires cross.
        g.drawLine ((float) (dx + n), 0.0f, (float) dx, (float) n, kWire);
        g.drawLine ((float) (dx + n) + n * 0.5f, 0.0f, (float) dx + n * 0.5f, (float) n, kWire);
    }
    return img;
}

juce::Image TextureGenerator::createWaveIcons()
{
    constexpr float kIconW = 14.0f, kIconH = 9.0f, kStroke = 1.4f;
    const int w = kWaveIconsWidth, h = kWaveIconsHeight;
    // The icons are white strokes on a transparent ARGB image.
    juce::Image img (juce::Image::ARGB, w, h, true);
    juce::Graphics g (img);
    g.setColour (juce::Colours::white);

    auto curve = [&] (float x0, float y0, auto shape) {
        juce::Path p;
        constexpr int kSteps = 28;
        for (int i = 0; i <= kSteps; ++i)
        {
            const float t = (float) i / kSteps;
            const float x = x0 + 1.0f + t * (kIconW - 2.0f);
            // shape 1 puts the point at y0 + 1, shape -1 at y0 + 8 and 0 at the centre y0 + 4.5; x
            // runs from x0 + 1 to x0 + 13.
            const float y = y0 + kIconH * 0.5f - shape (t) * (kIconH * 0.5f - 1.0f);
            if (i == 0)
                p.startNewSubPath (x, y);
            else
                p.lineTo (x, y);
        }
        g.strokePath (p, juce::PathStrokeType (kStroke));
    };
    // The four icons sit in the image's corners: sine top left, saw top right, rounded sine bottom
    // left and square bottom right.
    const float right = (float) w - kIconW, bottom = (float) h - kIconH;
    curve (0.0f, 0.0f, [] (float t) { return std::sin (t * juce::MathConstants<float>::twoPi); });
    // Falls linearly from 1 to -0.96 at t = 0.98, then climbs steeply back to 1 at t = 1, drawing
    // the saw's reset edge.
    curve (right, 0.0f, [] (float t) { return t < 0.98f ? 1.0f - 2.0f * t : -1.0f + 100.0f * (t - 0.98f); });
    curve (0.0f, bottom, [] (float t) {
        const float s = std::sin (t * juce::MathConstants<float>::twoPi);
        // The signed square root keeps the sign of the sine while pushing values outward: 0.25
        // becomes 0.5.
        return std::copysign (std::sqrt (std::abs (s)), s); // fuller, rounder lobes
    });

    juce::Path square;
    // The square wave is drawn as an explicit path: up the left side, across the high half, down
    // at the middle, across the low half and up at the right end.
    square.startNewSubPath (right + 1.0f, bottom + kIconH - 1.0f);
    square.lineTo (right + 1.0f, bottom + 1.0f);
    square.lineTo (right + kIconW * 0.5f, bottom + 1.0f);
    square.lineTo (right + kIconW * 0.5f, bottom + kIconH - 1.0f);
    square.lineTo (right + kIconW - 1.0f, bottom + kIconH - 1.0f);
    square.lineTo (right + kIconW - 1.0f, bottom + 1.0f);
    g.strokePath (square, juce::PathStrokeType (kStroke));
    return img;
}
} // namespace solvane::resources
