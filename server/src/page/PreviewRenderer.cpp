/*
 * Turns a program image into a fixed-length stereo buffer by loading it into a fresh engine and
 * playing its category's phrase through it block by block. phraseMessages turns the phrase's beat
 * times into sample-stamped MIDI once. The loop hands each block the events inside it and advances
 * the host transport in step. The budget and every sample are checked as the render goes, so a
 * refusal can come mid-render; ok is set only after the full length renders and clears the silence
 * threshold.
 */
#include "page/PreviewRenderer.h"

#include "engine/SynthEngine.h"
#include "protocol/PresetFileFormat.h"
#include "protocol/UserPresentException.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <cmath>
#include <limits>
#include <memory>

namespace preview
{
namespace
{
struct TimedMessage
{
    int sample;
    juce::MidiMessage message;
};

std::vector<TimedMessage> phraseMessages (PhraseKind kind)
{
    std::vector<TimedMessage> messages;
    // If kBeatsPerSecond is 2, a beat is 22050 samples, so a note at beat 1.5 lasting 0.5 beats is
    // on at 33075 and off at 44100.
    const double samplesPerBeat = kSampleRate / kBeatsPerSecond;
    for (const auto& note : phraseNotes (kind))
    {
        const int on = (int) std::lround (note.startBeat * samplesPerBeat);
        const int off = (int) std::lround ((note.startBeat + note.beats) * samplesPerBeat);
        messages.push_back ({ on, juce::MidiMessage::noteOn (1, note.key, (juce::uint8) note.velocity) });
        messages.push_back ({ off, juce::MidiMessage::noteOff (1, note.key) });
    }
    // Note-offs before note-ons at the same sample, so a repeated key starts anew.
    std::stable_sort (messages.begin(), messages.end(), [] (const TimedMessage& a, const TimedMessage& b) {
        if (a.sample != b.sample)
            return a.sample < b.sample;
        // Two ons or two offs at one sample compare equal, so stable_sort keeps their phrase
        // order.
        return a.message.isNoteOff() && ! b.message.isNoteOff();
    });
    return messages;
}

RenderedPreview refused (std::string why)
{
    RenderedPreview result;
    result.problem = std::move (why);
    return result;
}
} // namespace

PresetFileContents readPresetFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    const std::vector<std::uint8_t> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    const auto parts = solvane::presetfile::split (bytes.data(), bytes.size());
    return { std::vector<std::uint8_t> (parts.image, parts.image + parts.imageSize), parts.description.categories, parts.description.name };
}

RenderedPreview renderPreview (const std::uint8_t* imageBytes, std::size_t imageSize, std::int32_t categories,
                               const RenderLimits& limits)
{
    const auto started = std::chrono::steady_clock::now();
    auto elapsed = [&started] {
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    };

    // The int bound matters because loadFromBytes takes an int size.
    if (imageBytes == nullptr || imageSize == 0 || imageSize > (std::size_t) std::numeric_limits<int>::max())
        return refused ("no program image");

    auto engine = std::make_unique<solvane::SynthEngine>();
    engine->prepare (kSampleRate, kBlockSize);
    try
    {
        if (engine->loadFromBytes (imageBytes, (int) imageSize, true) <= 0)
            return refused ("the engine refused the program image");
    }
    catch (const UserPresentException& e)
    {
        return refused (std::string ("the engine refused the program image: ") + e.what());
    }

    const int total = (int) std::lround (kPreviewSeconds * kSampleRate);
    RenderedPreview result;
    result.left.resize ((std::size_t) total);
    result.right.resize ((std::size_t) total);

    const auto messages = phraseMessages (phraseKindFor (categories));
    std::size_t next = 0;
    juce::AudioBuffer<float> block (2, kBlockSize);
    juce::MidiBuffer midi;
    solvane::HostTime time;
    time.known = true;
    time.hasBpm = true;
    time.bpm = 60.0 * kBeatsPerSecond;
    time.playing = true;

    for (int pos = 0; pos < total; pos += kBlockSize)
    {
        // Checked before each block, so a render can overrun the budget by about one block's
        // processing time.
        if (elapsed() > limits.budgetSeconds)
            return refused ("the render took longer than " + std::to_string (limits.budgetSeconds) + " s");
        // Blocks are 512 samples except a shorter last one: 176400 samples give 344 full blocks
        // and one of 272.
        const int n = std::min (kBlockSize, total - pos);
        block.setSize (2, n, false, false, true);
        block.clear();
        midi.clear();
        // The messages are sorted, so next only moves forward; each offset is taken from the block
        // start, and events at or past total are never sent.
        for (; next < messages.size() && messages[next].sample < pos + n; ++next)
            midi.addEvent (messages[next].message, messages[next].sample - pos);
        // Beats elapsed at the block start: sample 22050 is beat 1 at two beats a second.
        time.ppq = (double) pos / kSampleRate * kBeatsPerSecond;
        engine->process (block, midi, &time);

        for (int ch = 0; ch < 2; ++ch)
        {
            const float* samples = block.getReadPointer (ch);
            auto& out = ch == 0 ? result.left : result.right;
            for (int i = 0; i < n; ++i)
            {
                if (! std::isfinite (samples[i]))
                    return refused ("the render produced a non-finite sample at " + std::to_string ((double) (pos + i) / kSampleRate) + " s");
                result.peak = std::max (result.peak, std::fabs (samples[i]));
                out[(std::size_t) (pos + i)] = samples[i];
            }
        }
    }
    // The peak spans both channels, so a render is refused only when both are quiet.
    if (result.peak < limits.silencePeak)
        return refused ("the render is silent");
    result.ok = true;
    // Timed from before the engine was built, so loading the image counts too.
    result.renderSeconds = elapsed();
    return result;
}
} // namespace preview
