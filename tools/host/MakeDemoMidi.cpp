// Writes examples/demo.mid: a short phrase that exercises chords, a bass line,
// held notes, the mod wheel and the pitch wheel. With --tour DIR it writes the
// phrases of the factory bank's tour instead, one per category.
#include <juce_audio_basics/juce_audio_basics.h>

#include <iostream>
#include <vector>

namespace
{
// Resolution of every file written here: 480 ticks per quarter note, so a beat position times 480
// gives the tick.
constexpr int kTicks = 480;

bool writeTrack (const juce::MidiMessageSequence& track, const juce::File& out)
{
    juce::MidiFile file;
    file.setTicksPerQuarterNote (kTicks);
    file.addTrack (track);
    // The old file is deleted first because the output stream would otherwise append to it.
    out.deleteFile();
    juce::FileOutputStream stream (out);
    if (! stream.openedOk() || ! file.writeTo (stream))
    {
        std::cerr << "make-demo-midi: cannot write " << out.getFullPathName() << "\n";
        return false;
    }
    return true;
}

// Two bars at 120 bpm for each category, played as the presets' comments suggest.
int writeTour (const juce::File& dir)
{
    // Returns 1 when the directory cannot be made; an existing directory counts as success.
    if (! dir.createDirectory().wasOk())
        return 1;
    // start and beats are in quarter notes; they become ticks when multiplied by kTicks.
    struct Note
    {
        int key;
        double start, beats;
        int velocity;
    };
    auto phrase = [] (const std::vector<Note>& notes) {
        juce::MidiMessageSequence t;
        // Each phrase opens with a tempo of 500000 µs per quarter note, which is 120 bpm.
        t.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0);
        for (const auto& n : notes)
        {
            t.addEvent (juce::MidiMessage::noteOn (1, n.key, (juce::uint8) n.velocity), n.start * kTicks);
            t.addEvent (juce::MidiMessage::noteOff (1, n.key), (n.start + n.beats) * kTicks);
        }
        t.updateMatchedPairs();
        return t;
    };
    // An octave bass line in eighths over A minor and F.
    std::vector<Note> bassNotes;
    const int roots[2] = { 33, 29 };
    // Even eighths play the root at velocity 110 and odd eighths the octave above at 85, each 0.4
    // beats long. For example, bar 1 with e = 3 is key 41 at beat 5.5.
    for (int bar = 0; bar < 2; ++bar)
        for (int e = 0; e < 8; ++e)
            bassNotes.push_back ({ roots[bar] + (e % 2 == 1 ? 12 : 0), bar * 4.0 + e * 0.5, 0.4, e % 2 == 0 ? 110 : 85 });
    const auto bass = phrase (bassNotes);
    // Comping chords on the off-beats.
    const auto keys = phrase ({ { 57, 0.0, 1.5, 95 }, { 60, 0.0, 1.5, 90 }, { 64, 0.0, 1.5, 90 }, { 57, 2.0, 0.9, 80 }, { 60, 2.0, 0.9, 80 }, { 64, 2.0, 0.9, 80 }, { 53, 4.0, 1.5, 95 }, { 57, 4.0, 1.5, 90 }, { 60, 4.0, 1.5, 90 }, { 55, 6.0, 1.8, 85 }, { 59, 6.0, 1.8, 85 }, { 62, 6.0, 1.8, 85 } });
    // Two held chords.
    const auto pads = phrase ({ { 45, 0.0, 3.8, 80 }, { 52, 0.0, 3.8, 80 }, { 60, 0.0, 3.8, 80 }, { 64, 0.0, 3.8, 80 }, { 41, 4.0, 3.8, 80 }, { 48, 4.0, 3.8, 80 }, { 57, 4.0, 3.8, 80 }, { 64, 4.0, 3.8, 80 } });
    // A kick pattern on one key, with a fill on higher keys.
    const auto drums = phrase ({ { 36, 0.0, 0.2, 120 }, { 36, 1.0, 0.2, 110 }, { 36, 1.75, 0.2, 90 }, { 36, 2.0, 0.2, 120 }, { 36, 3.0, 0.2, 110 }, { 36, 4.0, 0.2, 120 }, { 36, 5.0, 0.2, 110 }, { 36, 6.0, 0.2, 120 }, { 43, 6.5, 0.2, 100 }, { 41, 7.0, 0.2, 100 }, { 38, 7.5, 0.2, 110 } });
    // A melody with overlapping notes, so monophonic leads glide.
    const auto lead = phrase ({ { 69, 0.0, 1.1, 100 }, { 72, 1.0, 0.6, 95 }, { 76, 1.5, 1.6, 100 }, { 74, 3.0, 0.5, 90 }, { 72, 3.5, 0.6, 90 }, { 71, 4.0, 1.1, 100 }, { 67, 5.0, 1.0, 90 }, { 69, 6.0, 2.0, 100 } });
    const std::pair<const char*, const juce::MidiMessageSequence*> files[] = {
        { "bass.mid", &bass }, { "keys.mid", &keys }, { "pads.mid", &pads }, { "drums.mid", &drums }, { "lead.mid", &lead }
    };
    // Writing stops at the first failure and returns 1, leaving any files already written.
    for (const auto& [name, track] : files)
        if (! writeTrack (*track, dir.getChildFile (name)))
            return 1;
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // --tour takes a directory relative to the working directory; any other call needs exactly one
    // output path.
    if (argc == 3 && juce::String (argv[1]) == "--tour")
        return writeTour (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    if (argc != 2)
    {
        std::cerr << "usage: make-demo-midi OUT.mid | make-demo-midi --tour DIR\n";
        return 2;
    }
    constexpr int ticksPerBeat = 480;
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0); // 120 bpm

    auto note = [&track] (int channel, int key, int velocity, double startBeat, double beats) {
        track.addEvent (juce::MidiMessage::noteOn (channel, key, (juce::uint8) velocity), startBeat * ticksPerBeat);
        track.addEvent (juce::MidiMessage::noteOff (channel, key), (startBeat + beats) * ticksPerBeat);
    };

    const int chords[4][3] = { { 57, 60, 64 }, { 53, 57, 60 }, { 55, 59, 62 }, { 52, 55, 59 } };
    const int bass[4] = { 45, 41, 43, 40 };
    for (int bar = 0; bar < 4; ++bar)
    {
        for (int k : chords[bar])
            note (1, k, 90, bar * 4.0, 3.5);
        // Each beat alternates the bass note an octave down with the note itself: bar 0 plays 33,
        // 45, 33, 45.
        for (int step = 0; step < 4; ++step)
            note (1, bass[bar] - 12 + (step % 2) * 12, 110, bar * 4.0 + step, 0.45);
    }
    // A held lead note with vibrato and a bend.
    note (1, 76, 100, 16.0, 4.0);
    // The mod wheel (CC 1) climbs in steps of 8 every tenth of a beat from beat 17 to 18.6. The
    // last step would be 128, so it is capped at 127.
    for (int i = 0; i <= 16; ++i)
        track.addEvent (juce::MidiMessage::controllerEvent (1, 1, i * 8 > 127 ? 127 : i * 8), (17.0 + i * 0.1) * ticksPerBeat);
    // The pitch wheel rises from the centre value 8192 by 512 per step, reaching 12288 at beat
    // 18.9.
    for (int i = 0; i <= 8; ++i)
        track.addEvent (juce::MidiMessage::pitchWheel (1, 8192 + i * 512 > 16383 ? 16383 : 8192 + i * 512), (18.5 + i * 0.05) * ticksPerBeat);
    // Both controllers return to rest at beat 20, together with the lead note's note-off.
    track.addEvent (juce::MidiMessage::controllerEvent (1, 1, 0), 20.0 * ticksPerBeat);
    track.addEvent (juce::MidiMessage::pitchWheel (1, 8192), 20.0 * ticksPerBeat);
    track.updateMatchedPairs();

    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerBeat);
    file.addTrack (track);
    juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    out.deleteFile();
    juce::FileOutputStream stream (out);
    if (! stream.openedOk() || ! file.writeTo (stream))
    {
        std::cerr << "make-demo-midi: cannot write " << out.getFullPathName() << "\n";
        return 1;
    }
    return 0;
}
