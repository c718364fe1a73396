// Memory that reads as zeros and is backed by pages from the start: the
// block itself, and the engine's first notes, which must not have to fault in
// the spline oscillators' cycles on the audio thread.
#include "engine/ResidentBlock.h"

#include "core/ParameterIds.h"
#include "engine/SolvaneKVVoice.h"
#include "engine/SynthEngine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#if defined(__linux__)
 #include <sys/mman.h>
 #include <sys/resource.h>
 #include <unistd.h>
#endif

namespace
{
using namespace solvane;

bool allZero (const ResidentBlock& block)
{
    const auto* bytes = static_cast<const unsigned char*> (block.data());
    for (std::size_t i = 0; i < block.size(); ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

#if defined(__linux__)
// Pages of [p, p + n) that are not in memory now.
std::size_t pagesMissing (const void* p, std::size_t n)
{
    const auto page = (std::size_t) sysconf (_SC_PAGESIZE);
    const auto address = reinterpret_cast<std::uintptr_t> (p);
    const auto first = address / page * page;
    const auto count = (address + n - first + page - 1) / page;
    std::vector<unsigned char> resident (count, 0);
    if (mincore (reinterpret_cast<void*> (first), count * page, resident.data()) != 0)
        return count;
    std::size_t missing = 0;
    for (const auto r : resident)
        missing += (r & 1) == 0 ? 1 : 0;
    return missing;
}

long minorFaultsOfThisThread()
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}
#endif

TEST (ResidentBlock, ReadsAsZerosIsResidentAndHoldsWhatIsWritten)
{
    const std::size_t sizes[] = {
        1,
        4096,
        65536 + 8,                               // more than one page, not a whole number of them
        ResidentBlock::kHugePageSize - 8,        // just below the huge-page size
        ResidentBlock::kHugePageSize,            // one huge page
        5 * ResidentBlock::kHugePageSize / 2 + 3 // an odd size past several
    };
    for (const auto size : sizes)
    {
        ResidentBlock block (size);
        ASSERT_NE (block.data(), nullptr) << size;
        EXPECT_EQ (block.size(), size);
        EXPECT_EQ (reinterpret_cast<std::uintptr_t> (block.data()) % alignof (double), 0u) << size;
#if defined(__linux__)
        // Asked before anything reads the block, which would map it in.
        EXPECT_EQ (pagesMissing (block.data(), size), 0u) << size;
        if (size >= ResidentBlock::kHugePageSize)
        {
            EXPECT_EQ (reinterpret_cast<std::uintptr_t> (block.data()) % ResidentBlock::kHugePageSize, 0u) << size;
        }
#endif
        EXPECT_TRUE (allZero (block)) << size;
        // Every byte up to the end is the block's own.
        auto* bytes = static_cast<unsigned char*> (block.data());
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = (unsigned char) (i * 7 + 1);
        bool kept = true;
        for (std::size_t i = 0; i < size; ++i)
            kept = kept && bytes[i] == (unsigned char) (i * 7 + 1);
        EXPECT_TRUE (kept) << size;
    }
}

TEST (ResidentBlock, EmptyAndMovedBlocksOwnNothing)
{
    ResidentBlock none;
    EXPECT_EQ (none.data(), nullptr);
    EXPECT_EQ (none.size(), 0u);
    ResidentBlock zero (0);
    EXPECT_EQ (zero.data(), nullptr);

    ResidentBlock a (3 * 4096);
    static_cast<double*> (a.data())[5] = 2.5;
    void* const where = a.data();

    ResidentBlock b (std::move (a));
    EXPECT_EQ (a.data(), nullptr);
    EXPECT_EQ (a.size(), 0u);
    EXPECT_EQ (b.data(), where);
    EXPECT_EQ (b.doubles()[5], 2.5);

    // Assignment gives back what the target held and takes the other's block.
    ResidentBlock c (ResidentBlock::kHugePageSize);
    c = std::move (b);
    EXPECT_EQ (c.data(), where);
    EXPECT_EQ (c.size(), 3u * 4096u);
    EXPECT_EQ (b.data(), nullptr);
    c = ResidentBlock();
    EXPECT_EQ (c.data(), nullptr);
}

#if defined(__linux__)
// Every voice's four spline cycles are in memory as soon as the engine is
// built, and read as zeros. 48 notes on four unison layers then start all of
// them, and each draws a cycle into its buffer in the first block: memory the
// kernel had not backed yet would fault there, at least once per oscillator
// (192 faults, more for the long cycles of low notes) in small pages.
TEST (ResidentBlock, FirstNotesOfEveryVoiceAndLayerTakeNoPageFaults)
{
    auto engine = std::make_unique<SynthEngine>();
    constexpr auto kCycleBytes = sizeof (double) * SplineOscillator::kCycleCapacity;
    const std::vector<double> zeros (SplineOscillator::kCycleCapacity, 0.0);
    for (int v = 0; v < SynthEngine::kNumVoices; ++v)
        for (int layer = 0; layer < SolvaneKVVoice::kMaxLayers; ++layer)
        {
            const double* cycle = engine->getSynthesiser().getSolvaneVoice (v)->getSplineOscillator (layer).getCycle();
            ASSERT_EQ (pagesMissing (cycle, kCycleBytes), 0u) << v << " " << layer;
            ASSERT_EQ (std::memcmp (cycle, zeros.data(), kCycleBytes), 0) << v << " " << layer;
        }

    constexpr int kBlock = 512;
    engine->prepare (44100.0, kBlock);
    engine->setParameter (param::unison, 0.02f); // four layers
    engine->setParameter (param::osc4Level, 0.4f);
    // A rising line from (0, 0) to (1, 1), then the end mark.
    const int first = param::splineFirst, block = param::splineBlockSize;
    engine->setParameter (first + 7, 0.0f); // a start point
    engine->setParameter (first + block + 1, 1.0f);
    engine->setParameter (first + block + 2, 1.0f);
    engine->setParameter (first + block + 7, 0.01f); // linear
    engine->setParameter (first + 2 * block + 7, 0.1f);
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer none;
    buffer.clear();
    engine->process (buffer, none, nullptr); // the set-ups of the parameters above

    juce::MidiBuffer chord;
    for (int v = 0; v < SynthEngine::kNumVoices; ++v)
        chord.addEvent (juce::MidiMessage::noteOn (1, 24 + v, (juce::uint8) 100), 0);
    buffer.clear();
    const long before = minorFaultsOfThisThread();
    engine->process (buffer, chord, nullptr);
    const long faults = minorFaultsOfThisThread() - before;

    int drawn = 0;
    for (int v = 0; v < SynthEngine::kNumVoices; ++v)
        for (int layer = 0; layer < SolvaneKVVoice::kMaxLayers; ++layer)
            drawn += engine->getSynthesiser().getSolvaneVoice (v)->getSplineOscillator (layer).getCycleLength() > 0 ? 1 : 0;
    EXPECT_EQ (drawn, SynthEngine::kNumVoices * SolvaneKVVoice::kMaxLayers);
    EXPECT_LT (faults, 48) << "the first block faulted memory in";
}
#endif
} // namespace
