// Writes examples/demo.mid: a short phrase that exercises chords, a bass line,
// held notes, the mod wheel and the pitch wheel.
#include <juce_audio_basics/juce_audio_basics.h>

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: make-demo-midi OUT.mid\n";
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
        for (int step = 0; step < 4; ++step)
            note (1, bass[bar] - 12 + (step % 2) * 12, 110, bar * 4.0 + step, 0.45);
    }
    // A held lead note with vibrato and a bend.
    note (1, 76, 100, 16.0, 4.0);
    for (int i = 0; i <= 16; ++i)
        track.addEvent (juce::MidiMessage::controllerEvent (1, 1, i * 8 > 127 ? 127 : i * 8), (17.0 + i * 0.1) * ticksPerBeat);
    for (int i = 0; i <= 8; ++i)
        track.addEvent (juce::MidiMessage::pitchWheel (1, 8192 + i * 512 > 16383 ? 16383 : 8192 + i * 512), (18.5 + i * 0.05) * ticksPerBeat);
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
