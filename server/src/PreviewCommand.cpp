// solvane-preview: the preview the server keeps for a preset, made from a
// preset file on disk. Writes the Ogg Vorbis audio and, on request, the
// phrase as a standard MIDI file (so any host can play the same notes) and
// the loudness picture.
#include "page/PreviewPhrase.h"
#include "page/PreviewPicture.h"
#include "page/PreviewRenderer.h"
#include "page/VorbisCodec.h"
#include "protocol/PresetFileFormat.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <fstream>
#include <iostream>
#include <iterator>

namespace
{
constexpr int kUsageError = 2;

bool writeBytes (const std::string& path, const void* data, std::size_t size)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (static_cast<const char*> (data), (std::streamsize) size);
    return out.good();
}

bool writePhraseMidi (const std::string& path, preview::PhraseKind kind)
{
    constexpr int ticksPerBeat = 480;
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::tempoMetaEvent ((int) (1.0e6 / preview::kBeatsPerSecond)), 0);
    for (const auto& note : preview::phraseNotes (kind))
    {
        track.addEvent (juce::MidiMessage::noteOn (1, note.key, (juce::uint8) note.velocity), note.startBeat * ticksPerBeat);
        track.addEvent (juce::MidiMessage::noteOff (1, note.key), (note.startBeat + note.beats) * ticksPerBeat);
    }
    track.updateMatchedPairs();
    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerBeat);
    file.addTrack (track);
    juce::MemoryOutputStream bytes;
    return file.writeTo (bytes) && writeBytes (path, bytes.getData(), bytes.getDataSize());
}
} // namespace

int main (int argc, char** argv)
{
    std::string presetPath, oggPath, midiPath, svgPath;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--midi" && hasValue)
            midiPath = argv[++i];
        else if (arg == "--svg" && hasValue)
            svgPath = argv[++i];
        else if (presetPath.empty())
            presetPath = arg;
        else if (oggPath.empty())
            oggPath = arg;
        else
            presetPath.clear(), oggPath.clear(), i = argc;
    }
    if (presetPath.empty() || oggPath.empty())
    {
        std::cerr << "usage: solvane-preview PRESET.SolvaneKVPreset OUT.ogg [--midi PHRASE.mid] [--svg PICTURE.svg]\n";
        return kUsageError;
    }

    const auto preset = preview::readPresetFile (presetPath);
    if (preset.image.empty())
    {
        std::cerr << "solvane-preview: cannot read a preset from " << presetPath << "\n";
        return 1;
    }
    const auto kind = preview::phraseKindFor (preset.categories);

    const auto rendered = preview::renderPreview (preset.image.data(), preset.image.size(), preset.categories);
    if (! rendered.ok)
    {
        std::cerr << "solvane-preview: no preview for " << presetPath << ": " << rendered.problem << "\n";
        return 1;
    }
    const auto encoded = preview::encodeVorbis (rendered.left, rendered.right, (int) preview::kSampleRate);
    if (! encoded.ok || ! writeBytes (oggPath, encoded.bytes.data(), encoded.bytes.size()))
    {
        std::cerr << "solvane-preview: cannot write " << oggPath << (encoded.ok ? "" : ": " + encoded.problem) << "\n";
        return 1;
    }
    if (! midiPath.empty() && ! writePhraseMidi (midiPath, kind))
    {
        std::cerr << "solvane-preview: cannot write " << midiPath << "\n";
        return 1;
    }
    if (! svgPath.empty())
    {
        const auto svg = preview::loudnessSvg (preview::loudnessProfile (rendered.left, rendered.right, (int) preview::kSampleRate), 600, 120);
        if (! writeBytes (svgPath, svg.data(), svg.size()))
        {
            std::cerr << "solvane-preview: cannot write " << svgPath << "\n";
            return 1;
        }
    }
    std::cout << "preview of \"" << preset.name << "\": " << preview::phraseKindName (kind) << ", "
              << preview::kPreviewSeconds << " s, peak " << rendered.peak << ", " << encoded.bytes.size() << " bytes, rendered in "
              << (int) (rendered.renderSeconds * 1000.0 + 0.5) << " ms\n";
    return 0;
}
