#pragma once
#include "core/DerivedSettings.h"
#include "core/Relaxed.h"
#include "engine/filters/FilterLanes.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

namespace solvane
{
class SolvaneKVVoice;

// The framework synthesiser with the plug-in's note handling on top: the block
// is split at every MIDI event, and notes follow one of three modes
// (polyphonic, retrigger, monophonic with legato and glide back to the latest
// held key).
class SolvaneSynthesiser : public juce::Synthesiser
{
public:
    static constexpr int kDefaultSamplesPerBeat = 22050;
    static constexpr double kInitialScopePeriod = 123.0;
    static constexpr int kMonoVoice = 1; // monophonic mode plays every note on the second voice

    struct HeldKey
    {
        std::uint8_t held = 0;
        std::int64_t pressTime = 0; // milliseconds of the system clock
    };

    void setParameters (ParameterValue* p, DerivedSettings* d) noexcept
    {
        parameters = p;
        derived = d;
    }

    // Renders numSamples into output from startSample, consuming the block's
    // MIDI; holds the synthesiser's lock for the whole block.
    void renderBlock (juce::AudioBuffer<float>& output, const juce::MidiBuffer& midi, int startSample, int numSamples);
    // One MIDI message of 1 to 3 bytes; anything else is ignored.
    void dispatchMidiEvent (const std::uint8_t* data, int numBytes);

    void noteOn (int midiChannel, int midiNoteNumber, float velocity) override;
    void noteOff (int midiChannel, int midiNoteNumber, float velocity, bool allowTailOff) override;

    // True when the unison choice asks for more than one layer (decoded on voice 0).
    bool isStereo() noexcept;
    // Every voice into release, as a note off without tail-off does.
    void releaseAllVoices();
    void setSamplesPerBeat (int samples) noexcept;
    int getSamplesPerBeat() const noexcept { return samplesPerBeat; }

    // Sizes every voice's buffers for blocks of up to maxBlock samples.
    void prepareVoices (int maxBlock);

    const juce::CriticalSection& getLock() const noexcept { return lock; }
    const HeldKey& getHeldKey (int note) const noexcept { return heldKeyTable[(size_t) (note & 127)]; }
    SolvaneKVVoice* getSolvaneVoice (int index) const noexcept;

    Relaxed<double> scopePeriod { kInitialScopePeriod };

protected:
    void legatoStart (SolvaneKVVoice* voice, juce::SynthesiserSound* sound, int channel, int note, float velocity);
    void renderStretch (juce::AudioBuffer<float>& output, int start, int count);
    int notesMode() const noexcept { return derived != nullptr ? (int) derived->notesMode : kPolyphonic; }

    ParameterValue* parameters = nullptr;
    DerivedSettings* derived = nullptr;
    Relaxed<int> samplesPerBeat { kDefaultSamplesPerBeat };
    std::array<HeldKey, 128> heldKeyTable {};

    // A stretch's voices in the order they render, and their filter work.
    static constexpr int kMaxVoicesSideBySide = 64;
    struct Waiting
    {
        SolvaneKVVoice* voice = nullptr;
        bool filterNext = false;
    };
    std::array<Waiting, kMaxVoicesSideBySide> inOrder {};
    std::array<FilterChannels, kMaxVoicesSideBySide> channels {};
    std::array<SolvaneKVVoice*, kMaxVoicesSideBySide> filtered {};
};
} // namespace solvane
