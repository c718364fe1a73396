// Memory that reads as zeros and is backed by pages from the start: the
// block itself, the arena an engine builds its buffers in, and the engine's
// first notes, which must not have to fault in the spline oscillators'
// cycles, modulation rows, LFO buffers or effect lines on the audio thread.
#include "engine/ResidentBlock.h"

#include "core/ParameterIds.h"
#include "engine/SolvaneKVVoice.h"
#include "engine/SynthEngine.h"
#include "engine/WaveTables.h"

#include <gtest/gtest.h>

#include <algorithm>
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

bool allZero (const void* p, std::size_t n)
{
    const auto* bytes = static_cast<const unsigned char*> (p);
    return std::all_of (bytes, bytes + n, [] (unsigned char b) { return b == 0; });
}

bool allZero (const ResidentBlock& block)
{
    return allZero (block.data(), block.size());
}

bool alignedTo (const void* p, std::size_t alignment)
{
    return reinterpret_cast<std::uintptr_t> (p) % alignment == 0;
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

// One silent block, which takes in the parameters set before it.
void takeParameters (SynthEngine& engine, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer none;
    buffer.clear();
    engine.process (buffer, none, nullptr);
}

// A note on every voice, from firstNote up.
juce::MidiBuffer everyVoiceFrom (int firstNote)
{
    juce::MidiBuffer chord;
    for (int v = 0; v < SynthEngine::kNumVoices; ++v)
        chord.addEvent (juce::MidiMessage::noteOn (1, firstNote + v, (juce::uint8) 100), 0);
    return chord;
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

TEST (ResidentArena, PiecesAreAlignedZeroResidentAndNeverShared)
{
    ResidentArena arena;
    EXPECT_EQ (arena.reservedBytes(), 0u) << "an arena takes nothing before it is asked";
    // Small pieces, one that fills most of a chunk (so the next cannot fit
    // behind it) and one larger than a chunk.
    const std::size_t sizes[] = { 1, 100, 4096, 5000, ResidentArena::kChunk - 4096, 24, 3 * ResidentArena::kChunk + 5, 8 };
    std::vector<std::pair<unsigned char*, std::size_t>> pieces;
    std::size_t asked = 0;
    for (const auto size : sizes)
    {
        auto* p = static_cast<unsigned char*> (arena.take (size));
        ASSERT_NE (p, nullptr) << size;
        EXPECT_TRUE (alignedTo (p, ResidentArena::kAlignment)) << size;
#if defined(__linux__)
        EXPECT_EQ (pagesMissing (p, size), 0u) << size;
#endif
        EXPECT_TRUE (allZero (p, size)) << size;
        // Each piece is written all over with its own byte.
        std::memset (p, (int) pieces.size() + 1, size);
        pieces.emplace_back (p, size);
        asked += size;
    }
    for (std::size_t i = 0; i < pieces.size(); ++i)
    {
        const auto* p = pieces[i].first;
        const bool kept = std::all_of (p, p + pieces[i].second, [i] (unsigned char b) { return b == i + 1; });
        EXPECT_TRUE (kept) << "piece " << i << " was overwritten by another";
    }
    // One chunk for the first four pieces, one more for the piece that no
    // longer fitted behind them (and the 24 bytes after it), a block of its
    // own for the piece above a chunk (rounded to the alignment), and a chunk
    // for the last piece: never a chunk per piece.
    EXPECT_GE (arena.reservedBytes(), asked);
    EXPECT_EQ (arena.reservedBytes(), 3 * ResidentArena::kChunk + (3 * ResidentArena::kChunk + ResidentArena::kAlignment));
}

TEST (ResidentArena, ScopesChooseWhereAllocationsComeFrom)
{
    ASSERT_EQ (ResidentArena::current(), nullptr);
    ResidentArena outer, inner;
    const auto inUse = [] (ResidentArena& a) { return ResidentArena::kInUse ? &a : nullptr; };
    {
        ResidentArena::Scope a (outer);
        EXPECT_EQ (ResidentArena::current(), inUse (outer));
        {
            ResidentArena::Scope b (inner);
            EXPECT_EQ (ResidentArena::current(), inUse (inner));
            void* p = ResidentArena::allocate (1000);
            EXPECT_TRUE (alignedTo (p, ResidentArena::kAlignment));
            EXPECT_EQ (inner.reservedBytes(), ResidentArena::kInUse ? ResidentArena::kChunk : 0u);
            EXPECT_EQ (outer.reservedBytes(), 0u);
            ResidentArena::deallocate (p); // stays in the arena
            b.close();
            EXPECT_EQ (ResidentArena::current(), inUse (outer)) << "closing ends the inner scope";
            b.close();
            EXPECT_EQ (ResidentArena::current(), inUse (outer)) << "a second close changes nothing";
        }
        EXPECT_EQ (ResidentArena::current(), inUse (outer)) << "a closed scope's end changes nothing";
    }
    EXPECT_EQ (ResidentArena::current(), nullptr);

    // Without a scope a piece comes from the heap, is backed, and goes back
    // to the heap (AddressSanitizer would see a leak or a bad free).
    void* p = ResidentArena::allocate (3 * 4096 + 5);
    ASSERT_NE (p, nullptr);
    EXPECT_TRUE (alignedTo (p, ResidentArena::kAlignment));
#if defined(__linux__)
    EXPECT_EQ (pagesMissing (p, 3 * 4096 + 5), 0u);
#endif
    ResidentArena::deallocate (p);
    ResidentArena::deallocate (nullptr);
    EXPECT_EQ (outer.reservedBytes() + inner.reservedBytes(), ResidentArena::kInUse ? ResidentArena::kChunk : 0u);
}

// The containers over the arena keep their values across growth in and out
// of a scope, and read as zeros where they promise it.
TEST (ResidentArena, ArraysVectorsAndObjectsInAndOutOfAScope)
{
    ResidentArena arena;
    struct Rings
    {
        double a[5000];
        float b[3000];
    };
    for (const bool scoped : { true, false })
    {
        std::unique_ptr<ResidentArena::Scope> scope;
        if (scoped)
            scope = std::make_unique<ResidentArena::Scope> (arena);

        ResidentArray<double> values (10000);
        ASSERT_EQ (values.size(), 10000u);
        EXPECT_TRUE (allZero (values.data(), values.size() * sizeof (double)));
        values[9999] = 1.5;
        ResidentArray<double> moved (std::move (values));
        EXPECT_EQ (values.data(), nullptr);
        EXPECT_TRUE (values.empty());
        EXPECT_EQ (moved[9999], 1.5);
        EXPECT_EQ (moved.end() - moved.begin(), 10000);

        ResidentObject<Rings> rings;
        EXPECT_TRUE (allZero (rings.get(), sizeof (Rings)));
        rings->a[4999] = 2.0;
        EXPECT_EQ ((*rings).a[4999], 2.0);

        ResidentVector<double> grown (256, 0.25);
        grown[255] = 3.0;
        scope.reset(); // grows from the heap now
        grown.resize (512, 0.5);
        EXPECT_EQ (grown[0], 0.25);
        EXPECT_EQ (grown[255], 3.0);
        EXPECT_EQ (grown[511], 0.5);
#if defined(__linux__)
        EXPECT_EQ (pagesMissing (moved.data(), 10000 * sizeof (double)), 0u);
        EXPECT_EQ (pagesMissing (grown.data(), 512 * sizeof (double)), 0u);
#endif
    }
}

// The wave tables are built once per process and shared: a second engine
// reads the same tables, and they stay when the first engine goes.
TEST (ResidentArena, WaveTablesAreSharedByInstancesAndOutliveThem)
{
    constexpr int kBlock = 256;
    const auto renderNote = [] (SynthEngine& engine) {
        juce::AudioBuffer<float> buffer (2, kBlock);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 48, (juce::uint8) 100), 0);
        std::vector<float> out;
        for (int b = 0; b < 8; ++b)
        {
            buffer.clear();
            engine.process (buffer, midi, nullptr);
            midi.clear();
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + kBlock);
        }
        return out;
    };
    auto first = std::make_unique<SynthEngine>();
    first->prepare (44100.0, kBlock);
    const WaveTables* tables = &WaveTables::shared();
    const std::vector<double> sine (tables->sine.begin(), tables->sine.end());

    auto second = std::make_unique<SynthEngine>();
    second->prepare (44100.0, kBlock);
    EXPECT_EQ (&WaveTables::shared(), tables);
    first.reset();
    ASSERT_TRUE (WaveTables::isBuilt());
    EXPECT_EQ (&WaveTables::shared(), tables);
    EXPECT_TRUE (std::equal (sine.begin(), sine.end(), WaveTables::shared().sine.begin()));

    // The survivor sounds as an engine built after the first one went.
    auto third = std::make_unique<SynthEngine>();
    third->prepare (44100.0, kBlock);
    const auto heard = renderNote (*second);
    EXPECT_GT (*std::max_element (heard.begin(), heard.end()), 0.01f);
    EXPECT_EQ (heard, renderNote (*third));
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
    takeParameters (*engine, buffer);

    juce::MidiBuffer chord = everyVoiceFrom (24);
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

// The same for everything else the engine built in its arena: 48 voices of
// four layers reading every modulation row of all five sources (the rows, the
// voices' own LFOs and block buffers), the shape cache of oscillators 1 and
// 2, and the whole master chain with its chorus, echo and reverb lines and
// the scope ring, through the first blocks. Each of those buffers spans from
// one to a few hundred pages; any of them left to fault in would cost at
// least one fault per voice here.
TEST (ResidentBlock, FirstBlocksOfTheHeaviestPatchTakeNoPageFaults)
{
    constexpr int kBlock = 512;
    auto engine = std::make_unique<SynthEngine>();
    engine->prepare (44100.0, kBlock);
    const auto set = [&engine] (int index, float value) { engine->setParameter (index, value); };
    set (param::unison, 0.02f);   // four layers
    set (param::osc1Count, 1.0f); // ten copies
    set (param::osc2Count, 1.0f);
    // Shapes between two tables, which the shape cache mixes once per zone.
    set (param::osc1Shape, 0.2f);
    set (param::osc2Shape, 0.8f);
    set (param::osc3Level, 0.4f);
    set (param::filterType, 0.03f);
    // Every row but the pulse widths', which would take the oscillators past the cache.
    for (int source = 0; source < 5; ++source)
        for (int row = 0; row < 16; ++row)
            if (row != ModulationRouter::kOsc1Pwm && row != ModulationRouter::kOsc2Pwm)
                set (param::modMatrixFirst + row + param::modMatrixDestinations * source, 0.15f);
    for (const int i : { param::chorusMix, param::chorusMod, param::chorusRate, param::chorusTime })
        set (i, 0.5f);
    set (param::echoMix, 0.3f);
    set (param::reverbMix, 0.3f);
    juce::AudioBuffer<float> buffer (2, kBlock);
    takeParameters (*engine, buffer);

    juce::MidiBuffer chord = everyVoiceFrom (30), none;
    const long before = minorFaultsOfThisThread();
    for (int b = 0; b < 4; ++b)
    {
        buffer.clear();
        engine->process (buffer, b == 0 ? chord : none, nullptr);
    }
    const long faults = minorFaultsOfThisThread() - before;

    int sounding = 0;
    for (int v = 0; v < SynthEngine::kNumVoices; ++v)
        sounding += engine->getSynthesiser().getVoice (v)->isVoiceActive() ? 1 : 0;
    EXPECT_EQ (sounding, SynthEngine::kNumVoices);
    EXPECT_GT (engine->getShapeTables().builtCount(), 4) << "the patch no longer reaches the shape cache";
    EXPECT_GT (buffer.getMagnitude (0, 0, kBlock), 0.01f);
    EXPECT_LT (faults, 48) << "the first blocks faulted memory in: " << faults;
}
#endif
} // namespace
