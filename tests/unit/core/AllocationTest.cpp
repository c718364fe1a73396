#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

// Counts allocations made by the thread that switched counting on; every other
// allocation in the test binary goes through untouched.
namespace allocation
{
thread_local bool counting = false;
std::atomic<long> count { 0 };
} // namespace allocation

void* operator new (std::size_t size)
{
    if (allocation::counting)
        ++allocation::count;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size) { return operator new (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    if (allocation::counting)
        ++allocation::count;
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t& t) noexcept { return operator new (size, t); }
// Every operator new above takes its memory from malloc, so free is the
// matching release; GCC cannot see that once it inlines a delete into a
// framework's new and takes the pair for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete (void* p) noexcept
{
    std::free (p);
}
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
#pragma GCC diagnostic pop

TEST (RealTime, ProcessBlockAllocatesNothingAfterTheFirstBlock)
{
    constexpr int block = 512;
    ZuviDevi2AudioProcessor p;
    p.setRateAndBufferSizeDetails (48000.0, block);
    p.prepareToPlay (48000.0, block);
    // Every stage on: effects, unison, all modulation rows, spline points.
    for (int i : { 27, 30, 35, 40, 41, 42, 43, 44, 50, 62, 80, 85 })
        p.setParameter (i, 0.7f);
    p.setParameter (773, 0.02f);
    p.setParameter (15, 1.0f);
    p.setParameter (21, 1.0f);
    for (int i = 570; i < 670; ++i)
        p.setParameter (i, 0.3f);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    p.processBlock (buffer, midi);

    juce::Random random (42);
    long total = 0;
    for (int b = 0; b < 200; ++b)
    {
        midi.clear();
        for (int k = 0; k < 6; ++k)
        {
            const int note = 36 + random.nextInt (48);
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) (1 + random.nextInt (126))), random.nextInt (block));
            midi.addEvent (juce::MidiMessage::noteOff (1, 36 + random.nextInt (48)), random.nextInt (block));
        }
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, random.nextInt (128)), 3);
        midi.addEvent (juce::MidiMessage::pitchWheel (1, random.nextInt (16384)), 7);
        allocation::count = 0;
        allocation::counting = true;
        p.processBlock (buffer, midi);
        allocation::counting = false;
        total += allocation::count;
    }
    EXPECT_EQ (total, 0) << "processBlock allocated on the audio thread";
}
