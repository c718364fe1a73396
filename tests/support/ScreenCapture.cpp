/*
 * Captures the whole X screen by running xwd into a temporary file, then decodes the dump into a
 * JUCE RGB image. decodeXwd reads the 25 big-endian header words and accepts only a 24- or 32-bit
 * ZPixmap. It turns each pixel into a colour through the channel masks, and uses the dumped colour
 * map only on DirectColor screens. Any failure gives an invalid image, and captureRoot explains
 * the failure on stderr.
 */
#include "support/ScreenCapture.h"

#include <cstdlib>
#include <iostream>

namespace
{
constexpr int kHeaderWords = 25;

// Header words are stored with the most significant byte first, so the bytes 00 00 01 90 give 400.
juce::uint32 bigEndianWord (const juce::uint8* p)
{
    return ((juce::uint32) p[0] << 24) | ((juce::uint32) p[1] << 16) | ((juce::uint32) p[2] << 8) | p[3];
}

// Counts trailing zero bits: a mask of 0xff00 gives 8, so (v & mask) >> 8 leaves the channel in
// the low byte. A zero mask gives 0.
int shiftOf (juce::uint32 mask)
{
    int s = 0;
    while (mask != 0 && (mask & 1u) == 0)
    {
        mask >>= 1;
        ++s;
    }
    return s;
}
} // namespace

juce::Image ScreenCapture::decodeXwd (const juce::MemoryBlock& dump)
{
    const auto* bytes = static_cast<const juce::uint8*> (dump.getData());
    // A dump shorter than the header gives an empty image instead of a read past the data.
    if (dump.getSize() < kHeaderWords * 4)
        return {};
    juce::uint32 h[kHeaderWords];
    for (int i = 0; i < kHeaderWords; ++i)
        h[i] = bigEndianWord (bytes + 4 * i);
    const juce::uint32 headerSize = h[0], format = h[2], width = h[4], height = h[5], byteOrder = h[7];
    const juce::uint32 bitsPerPixel = h[11], bytesPerLine = h[12], redMask = h[14], greenMask = h[15], blueMask = h[16];
    const juce::uint32 colours = h[19];
    constexpr juce::uint32 kZPixmap = 2, kColourEntrySize = 12;
    if (format != kZPixmap || width == 0 || (bitsPerPixel != 24 && bitsPerPixel != 32))
        return {};
    // Pixels are packed at the header's bit count; lines may carry padding.
    const juce::uint32 bytesPerPixel = bitsPerPixel / 8;
    // Pixels follow the header and one 12-byte colour map entry per colour, so headerSize 100 with
    // 256 colours starts at byte 3172.
    const size_t start = headerSize + (size_t) colours * kColourEntrySize;
    if (dump.getSize() < start + (size_t) bytesPerLine * height)
        return {};

    // A DirectColor screen looks each channel up in the dumped colour map.
    constexpr juce::uint32 kDirectColor = 5;
    const bool direct = h[13] == kDirectColor && colours > 0;
    juce::uint8 lookup[3][256];
    // Identity tables by default, so values from a screen that is not DirectColor pass straight
    // through.
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i)
            lookup[c][i] = (juce::uint8) i;
    if (direct)
        for (juce::uint32 i = 0; i < juce::jmin (colours, (juce::uint32) 256); ++i)
        {
            const auto* e = bytes + headerSize + i * kColourEntrySize; // pixel, red, green, blue (16 bit), flags, pad
            for (int c = 0; c < 3; ++c)
                lookup[c][i] = e[4 + 2 * c]; // high byte of the 16-bit channel
        }

    juce::Image img (juce::Image::RGB, (int) width, (int) height, false);
    juce::Image::BitmapData out (img, juce::Image::BitmapData::writeOnly);
    const int rs = shiftOf (redMask), gs = shiftOf (greenMask), bs = shiftOf (blueMask);
    for (juce::uint32 y = 0; y < height; ++y)
    {
        const auto* row = bytes + start + (size_t) y * bytesPerLine;
        for (juce::uint32 x = 0; x < width; ++x)
        {
            const auto* p = row + bytesPerPixel * x;
            juce::uint32 v = 0;
            for (juce::uint32 b = 0; b < bytesPerPixel; ++b)
                v |= (juce::uint32) p[byteOrder == 0 ? b : bytesPerPixel - 1 - b] << (8 * b);
            out.setPixelColour ((int) x, (int) y,
                                juce::Colour (lookup[0][((v & redMask) >> rs) & 0xff], lookup[1][((v & greenMask) >> gs) & 0xff],
                                              lookup[2][((v & blueMask) >> bs) & 0xff]));
        }
    }
    return img;
}

juce::Image ScreenCapture::captureRoot()
{
    // The dump file is removed when this object goes out of scope, after the data has been loaded.
    juce::TemporaryFile dumpFile (".xwd");
    const auto command = "xwd -root -silent -out '" + dumpFile.getFile().getFullPathName() + "'";
    if (const int rc = std::system (command.toRawUTF8()); rc != 0)
    {
        std::cerr << "ScreenCapture: '" << command << "' failed with " << rc << "\n";
        return {};
    }
    juce::MemoryBlock dump;
    if (! dumpFile.getFile().loadFileAsData (dump))
        return {};
    auto img = decodeXwd (dump);
    if (! img.isValid())
    {
        std::cerr << "ScreenCapture: could not decode " << (int) dump.getSize() << " bytes of xwd output; header";
        // The header words are printed only when the dump holds all of them.
        for (int i = 0; i < kHeaderWords && dump.getSize() >= kHeaderWords * 4; ++i)
            std::cerr << " " << bigEndianWord (static_cast<const juce::uint8*> (dump.getData()) + 4 * i);
        std::cerr << "\n";
    }
    return img;
}
