#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace enginetest;
namespace param = solvane::param;

// The audio thread plays notes while another thread moves envelope settings
// (their curves are derived on that thread), releases all voices
// (under the synthesiser's lock) and publishes captured tables. Meant for the
// ThreadSanitizer build; in any build the output must stay finite.
TEST (VoiceConcurrency, EditsFromAnotherThreadWhileVoicesRender)
{
    HeadlessSynth synth (44100.0, 256);
    auto& proc = synth.proc();
    proc.setParameter (param::osc3Level, 0.5f);
    proc.setParameter (param::osc3Shape, 0.04f); // the captured wave
    std::atomic<bool> stop { false };
    std::atomic<bool> finite { true };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        int note = 40;
        while (! stop.load())
        {
            juce::MidiBuffer midi;
            midi.addEvent (noteOn (note), 0);
            midi.addEvent (noteOff (note - 5), 128);
            note = note < 90 ? note + 1 : 40;
            proc.processBlock (buffer, midi);
            for (int i = 0; i < 256; ++i)
                if (! std::isfinite (buffer.getSample (0, i)))
                    finite = false;
            blocks.fetch_add (1);
        }
    });

    auto tables = std::make_unique<std::array<solvane::WaveTables::Table, 12>>();
    const double* pointers[12];
    for (int z = 0; z < 12; ++z)
        pointers[z] = (*tables)[(size_t) z].data();
    auto& bank = proc.getCapturedTableBank();
    for (int round = 0; round < 200; ++round)
    {
        proc.setParameter (param::ampAttackShape, (float) (round % 10) / 10.0f);
        proc.setParameter (param::filterRelease, (float) (round % 7) / 7.0f);
        proc.setParameter (param::ampSustain, (float) (round % 5) / 5.0f);
        if (round % 25 == 0)
            synth.synth().releaseAllVoices();
        if (round % 10 == 0)
        {
            for (auto& t : *tables)
                t.fill ((round % 20) == 0 ? 0.5 : -0.5);
            bank.publish (pointers);
        }
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
    while (blocks.load() < 50)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    stop = true;
    audio.join();
    EXPECT_TRUE (finite.load());
    EXPECT_NEAR (synth.synth().getSolvaneVoice (3)->getAmpEnvelope().getAttackExponent(), 1.0 - 0.7 * (199 % 10) / 10.0, 1e-6);
}
