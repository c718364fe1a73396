#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Ogg Vorbis through Debian's libvorbis: the previews' audio as the page
// serves it, and back to samples for whoever checks it.
namespace preview
{
struct EncodedAudio
{
    bool ok = false;
    std::string problem;
    std::vector<std::uint8_t> bytes; // a complete Ogg Vorbis stream
};

// quality: libvorbis's VBR scale (-0.1 to 1.0); 0.3 is about 100 kbit/s of
// stereo, clean for a synthesiser's sound.
EncodedAudio encodeVorbis (const std::vector<float>& left, const std::vector<float>& right, int sampleRate,
                           float quality = 0.3f);

struct DecodedAudio
{
    bool ok = false;
    std::string problem;
    int sampleRate = 0;
    std::vector<float> left, right;
};

// Decodes a whole stream from memory (one or two channels; a mono stream's
// right channel repeats its left).
DecodedAudio decodeVorbis (const std::vector<std::uint8_t>& bytes);
} // namespace preview
