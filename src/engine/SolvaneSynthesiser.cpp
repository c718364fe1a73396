/*
 * Splits each host block at its MIDI events, renders the stretch before each event and then acts
 * on the event. Each stretch runs in three passes over the playing voices: every voice's sources,
 * then all pending filters side by side, then each voice's filter effect, output and end of block,
 * in the same voice order. Note messages go through one of three modes: retrigger releases every
 * voice first, monophonic keeps a table of held keys and glides the one mono voice back to the
 * most recently pressed key, and otherwise the framework's polyphony runs. Most entry points hold
 * the framework's lock.
 */
#include "engine/SolvaneSynthesiser.h"

#include "core/ParameterIds.h"
#include "engine/SolvaneKVVoice.h"

namespace solvane
{
namespace
{
constexpr int kPitchWheel = 0xE0, kController = 0xB0, kNoteOn = 0x90, kNoteOff = 0x80;
constexpr int kAftertouch = 0xA0, kChannelPressure = 0xD0, kSystem = 0xF0;
// Both controller numbers end up in allNotesOff with tail-off.
constexpr int kAllSoundOff = 120, kAllNotesOff = 123;
} // namespace

SolvaneKVVoice* SolvaneSynthesiser::getSolvaneVoice (int index) const noexcept
{
    return dynamic_cast<SolvaneKVVoice*> (getVoice (index));
}

void SolvaneSynthesiser::prepareVoices (int maxBlock)
{
    const juce::ScopedLock sl (lock);
    for (auto* v : voices)
        if (auto* voice = dynamic_cast<SolvaneKVVoice*> (v))
            voice->prepare (maxBlock);
}

void SolvaneSynthesiser::renderBlock (juce::AudioBuffer<float>& output, const juce::MidiBuffer& midi, int startSample,
                                      int numSamples)
{
    const juce::ScopedLock sl (lock);
    // jmax keeps end at or after startSample when numSamples is negative.
    const int end = startSample + juce::jmax (0, numSamples);
    int position = startSample;

    for (const auto event : midi)
    {
        // Events stamped before the block are dropped without being dispatched.
        if (event.samplePosition < 0)
            continue;
        // With start 0, 64 samples and events at 10 and 70: render 0..10, dispatch the first
        // event, render 10..64, then dispatch the late event, which only affects the next block.
        if (event.samplePosition < end)
        {
            // Several events at one position are dispatched in turn with no zero-length render
            // between them.
            if (event.samplePosition > position)
            {
                renderStretch (output, position, event.samplePosition - position);
                position = event.samplePosition;
            }
        }
        else if (position < end)
        {
            renderStretch (output, position, end - position);
            position = end;
        }
        dispatchMidiEvent (event.data, event.numBytes);
    }
    if (position < end)
        renderStretch (output, position, end - position);
}

void SolvaneSynthesiser::renderStretch (juce::AudioBuffer<float>& output, int start, int count)
{
    // Every voice's sources first, then the filters of all of them together
    // (their channels side by side), then each voice's filter effect and output
    // in the order the voices always had: what one voice reads of the mix so
    // far is what it read when each voice ran from start to end.
    SolvaneKVVoice* last = nullptr;
    int waiting = 0;
    // Descending order; last therefore ends on the lowest-index playing SolvaneKVVoice, whose
    // period feeds scopePeriod.
    for (int i = voices.size(); --i >= 0;)
    {
        auto* voice = voices.getUnchecked (i);
        if (voice->getCurrentlyPlayingSound() == nullptr)
            continue;
        auto* v = dynamic_cast<SolvaneKVVoice*> (voice);
        if (v == nullptr)
        {
            voice->renderNextBlock (output, start, count);
            continue;
        }
        last = v;
        // With no samples the voice still counts for the scope period, but nothing is rendered or
        // ended.
        if (count <= 0)
            continue;
        v->updateUnison();
        const bool filterNext = v->renderSources (start, count);
        // inOrder has a fixed size; voices beyond it are filtered, finished and ended at once
        // rather than waiting for the second pass.
        if (waiting < (int) inOrder.size())
            inOrder[(size_t) waiting++] = { v, filterNext };
        else
        {
            // More voices than were announced: this one finishes on its own.
            if (filterNext)
            {
                const auto c = v->filterChannels();
                filterSideBySide (&c, 1);
                v->renderFinish (output, start, count);
            }
            v->endBlock();
        }
    }

    // Packs only the voices whose renderSources returned true, so filtered and channels stay
    // index-aligned.
    int filtering = 0;
    for (int k = 0; k < waiting; ++k)
        if (inOrder[(size_t) k].filterNext)
        {
            filtered[(size_t) filtering] = inOrder[(size_t) k].voice;
            channels[(size_t) filtering++] = inOrder[(size_t) k].voice->filterChannels();
        }
    filterSideBySide (channels.data(), filtering);
    // Each voice's filter effect touches only its own samples, so all of
    // them can run before the first voice reaches the output.
    SolvaneKVVoice::applyFilterEffects (filtered.data(), filtering);

    // Same order as the first pass, so each voice adds to the mix as it did when voices ran one
    // after another; endBlock runs even for voices that skipped the filter.
    for (int k = 0; k < waiting; ++k)
    {
        auto& entry = inOrder[(size_t) k];
        if (entry.filterNext)
            entry.voice->renderFinish (output, start, count, true);
        entry.voice->endBlock();
    }
    if (last != nullptr)
        scopePeriod = 2.0 * last->getScopePeriod();
}

void SolvaneSynthesiser::dispatchMidiEvent (const std::uint8_t* data, int numBytes)
{
    // Only one- to three-byte messages are handled; longer ones such as SysEx are ignored.
    if (data == nullptr || numBytes < 1 || numBytes > 3)
        return;
    const int status = data[0] & 0xF0;
    // A first byte below 0x80 is a data byte, not a status byte, so the message is dropped.
    if (data[0] < 0x80 || status == kSystem || status == kAftertouch || status == kChannelPressure)
        return;
    // Channels come out as 1 to 16, as the framework's note calls expect.
    const int channel = (data[0] & 0x0F) + 1;
    // A message cut short of its data bytes is malformed: reading on would
    // take bytes that are not there.
    const bool twoDataBytes = numBytes >= 3;

    switch (status)
    {
        case kNoteOn:
            if (! twoDataBytes)
                return;
            // A note-on with velocity 0 is a note-off; otherwise 100 maps to about 0.787.
            if (data[2] > 0)
                noteOn (channel, data[1], (float) data[2] / 127.0f);
            else
                noteOff (channel, data[1], 0.0f, true);
            return;
        case kNoteOff:
            if (twoDataBytes)
                noteOff (channel, data[1], 0.0f, true);
            return;
        case kController:
            if (! twoDataBytes)
                return;
            if (data[1] == kAllNotesOff || data[1] == kAllSoundOff)
                allNotesOff (channel, true);
            else
                handleController (channel, data[1], data[2]);
            return;
        case kPitchWheel:
            if (twoDataBytes)
                // The framework stores the wheel as the channel's last value,
                // which the next note starts with, and tells the voices.
                juce::Synthesiser::handleMidiEvent (juce::MidiMessage (data[0], data[1], data[2]));
            return;
        default: return; // program change and everything else
    }
}

void SolvaneSynthesiser::noteOn (int midiChannel, int midiNoteNumber, float velocity)
{
    // Without derived settings no note starts in any mode.
    if (midiNoteNumber < 0 || midiNoteNumber > 127 || derived == nullptr)
        return;

    switch (notesMode())
    {
        case kRetrigger:
        {
            const juce::ScopedLock sl (lock);
            // Every voice is released with a tail before the new note takes one.
            for (int i = voices.size(); --i >= 0;)
                voices.getUnchecked (i)->stopNote (0.0f, true);
            juce::Synthesiser::noteOn (midiChannel, midiNoteNumber, velocity);
            return;
        }
        case kMonophonic:
        {
            const juce::ScopedLock sl (lock);
            // The press time lets noteOff find the most recently pressed key that is still held.
            auto& key = heldKeyTable[(size_t) midiNoteNumber];
            key.held = 1;
            key.pressTime = juce::Time::currentTimeMillis();
            // Sounds are walked from last to first, restarting the same mono voice for each.
            if (auto* voice = getSolvaneVoice (kMonoVoice))
                for (int s = sounds.size(); --s >= 0;)
                    legatoStart (voice, sounds.getUnchecked (s).get(), midiChannel, midiNoteNumber, velocity);
            return;
        }
        default: juce::Synthesiser::noteOn (midiChannel, midiNoteNumber, velocity); return;
    }
}

void SolvaneSynthesiser::legatoStart (SolvaneKVVoice* voice, juce::SynthesiserSound* sound, int channel, int note,
                                      float velocity)
{
    // Outside monophonic mode no key is tracked, so the table is cleared and the voice starts
    // plainly.
    if (notesMode() != kMonophonic)
    {
        heldKeyTable.fill ({});
        startVoice (voice, sound, channel, note, velocity);
        return;
    }
    // startVoice stops a voice that still has a sound; the flag swallows that
    // stop so the running note glides instead of ending.
    voice->setLegatoFlag (true);
    startVoice (voice, sound, channel, note, velocity);
    voice->setLegatoFlag (false);
}

void SolvaneSynthesiser::noteOff (int midiChannel, int midiNoteNumber, float velocity, bool allowTailOff)
{
    if (notesMode() != kMonophonic)
    {
        juce::Synthesiser::noteOff (midiChannel, midiNoteNumber, velocity, allowTailOff);
        return;
    }

    const juce::ScopedLock sl (lock);
    // The released key leaves the table before the search, so it cannot be chosen again.
    if (midiNoteNumber >= 0 && midiNoteNumber <= 127)
        heldKeyTable[(size_t) midiNoteNumber] = {};

    int latest = -1;
    for (int note = 0; note < 128; ++note)
    {
        const auto& key = heldKeyTable[(size_t) note];
        // A strict comparison keeps the lower note when two keys share a press time.
        if (key.held != 0 && (latest < 0 || key.pressTime > heldKeyTable[(size_t) latest].pressTime))
            latest = note;
    }

    auto* voice = getSolvaneVoice (kMonoVoice);
    if (voice == nullptr)
        return;
    // No key is left held: the sounding note is released through the framework.
    if (latest < 0)
    {
        const int sounding = voice->getCurrentlyPlayingNote();
        if (sounding >= 0)
            juce::Synthesiser::noteOff (midiChannel, sounding, velocity, allowTailOff);
        return;
    }
    for (int s = sounds.size(); --s >= 0;)
        legatoStart (voice, sounds.getUnchecked (s).get(), midiChannel, latest, 1.0f);
}

bool SolvaneSynthesiser::isStereo() noexcept
{
    if (parameters == nullptr)
        return false;
    // Voice 0's unison choice decides; more than one layer means stereo.
    if (auto* voice = getSolvaneVoice (0))
        return voice->updateUnison() > 1;
    // With no voices, choice 0, 1 or 2 gives 1, 2 or 4 layers, so any choice from 1 upward is
    // stereo.
    return (1 << juce::jlimit (0, 2, decodeChoiceFloat (parameters[param::unison]))) > 1;
}

void SolvaneSynthesiser::releaseAllVoices()
{
    const juce::ScopedLock sl (lock);
    // No tail-off: every voice ends its note at once.
    for (auto* v : voices)
        v->stopNote (0.0f, false);
}

void SolvaneSynthesiser::setSamplesPerBeat (int samples) noexcept
{
    // Kept for the synthesiser and handed to every SolvaneKVVoice; this runs without taking the
    // lock.
    samplesPerBeat = samples;
    for (auto* v : voices)
        if (auto* voice = dynamic_cast<SolvaneKVVoice*> (v))
            voice->setSamplesPerBeat (samples);
}
} // namespace solvane
