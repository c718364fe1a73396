#include "engine/SynthEngine.h"

#include "core/ParameterIds.h"
#include "engine/SolvaneKVSound.h"
#include "engine/SolvaneKVVoice.h"
#include "engine/SplinePoints.h"
#include "engine/TempoDivisions.h"
#include "engine/WaveTables.h"
#include "engine/WaveformCapture.h"
#include "protocol/UserPresentException.h"

#include <algorithm>
#include <cmath>

namespace solvane
{
namespace
{
constexpr double kDefaultBeatsPerSecond = 2.0;
constexpr double kVibratoBaseHz = 4.0, kVibratoDepthHz = 2.0;
constexpr double kInitialScopePeriod = 100.0;
constexpr int kLfoCapturedZone = 3;
} // namespace

SynthEngine::SynthEngine()
    : EventListener ("SynthEngine"),
      splineCycles (sizeof (double) * kNumVoices * SolvaneKVVoice::kMaxLayers * SplineOscillator::kCycleStride)
{
    for (auto& p : splinePoints)
        p.kind = SplinePoint::kKindEnd;

    eventBus = std::make_unique<EventAggregator> ("EventAggregator");
    oscilloscopeFeed->clear();
    oscilloscopeFeed->peakReset = 1;

    // The facade applies its default program with every derived value, so a
    // fresh instance sounds exactly like its own saved state restored.
    facade = std::make_unique<Solvane>();
    parameters = facade->getParameters();
    auto& d = facade->getDerivedSettings();
    vibratoLfo.timeBase = &facade->getTimeBase();

    masterChain = std::make_unique<MasterChain> (parameters, &d, &facade->getTimeBase());

    facade->getMasterLfo1().name = "master LFO1";
    facade->getMasterLfo2().name = "master LFO2";

    synthesiser.setParameters (parameters, &d);
    buildVoices();
    synthesiser.addSound (new SolvaneKVSound());
    synthesiser.setNoteStealingEnabled (false);

    facade->getMasterLfo1().clearBuffer();
    facade->getMasterLfo2().clearBuffer();
    vibratoLfo.clearBuffer();
    oscilloscopeFeed->clear();

    eventBus->addListener (events::kSplinePointsEdited, this);
    eventBus->addListener (events::kPresetLoaded, this);
    eventBus->addListener (events::kPageCreated, this);
    routingDirty = true;
    scopePeriod = kInitialScopePeriod;
    secondTick = true;
    stereoError = false;
    badBuffer = false;
    building.close();
}

SynthEngine::~SynthEngine()
{
    {
        const juce::ScopedLock sl (synthesiser.getLock());
        while (synthesiser.getNumVoices() > 0)
            synthesiser.removeVoice (synthesiser.getNumVoices() - 1);
    }
    eventBus->removeListener (this);
}

void SynthEngine::buildVoices()
{
    // The audio thread reads its own copy of the captured tables; it starts as
    // the facade's (the sine until the first capture).
    const double* captured[WaveTables::kZones];
    for (int z = 0; z < WaveTables::kZones; ++z)
        captured[z] = facade->getCapturedTable (z);
    capturedBank.publish (captured);
    capturedBank.acquireForBlock();

    const auto& tables = WaveTables::shared();
    vibratoLfo.setShapeTables (tables.sine.data(), nullptr, nullptr, nullptr);

    VoiceLinks links;
    links.parameters = parameters;
    links.derived = &facade->getDerivedSettings();
    links.vibrato = &vibratoLfo;
    links.master1 = &facade->getMasterLfo1();
    links.master2 = &facade->getMasterLfo2();
    links.octaveRatio = &facade->octaveRatio;
    links.octaveSemitones = &facade->octaveSemitones;
    links.bus = eventBus.get();
    links.captured = &capturedBank;
    links.shapeTables = &shapeTables;
    links.splinePoints = splinePoints.data();
    links.routingWord = &routingWord;
    links.timeBase = &facade->getTimeBase();
    for (int i = 0; i < kNumVoices; ++i)
    {
        links.splineCycles = splineCycles.doubles() + i * SolvaneKVVoice::kMaxLayers * SplineOscillator::kCycleStride;
        synthesiser.addVoice (new SolvaneKVVoice (i, links));
    }
}

void SynthEngine::growBlockBuffers (int n)
{
    maxBlockSize = std::max (maxBlockSize, n);
    for (auto* lfo : { &facade->getMasterLfo1(), &facade->getMasterLfo2(), &vibratoLfo })
        lfo->prepare (maxBlockSize);
    synthesiser.prepareVoices (maxBlockSize);
}

void SynthEngine::prepare (double sampleRate, int blockSize)
{
    const ResidentArena::Scope fromArena (arena);
    synthesiser.setCurrentPlaybackSampleRate (sampleRate);
    facade->getTimeBase().setRate (sampleRate);
    hostRate = sampleRate;
    maxBlockSize = std::max (maxBlockSize, blockSize);

    // Rates are kept as increments per sample: refresh them for the new rate.
    facade->getMasterLfo1().setRateFromParameter (parameters[param::lfo1Rate]);
    facade->getMasterLfo2().setRateFromParameter (parameters[param::lfo2Rate]);
    vibratoLfo.setRateHz (vibratoLfo.rate);
    growBlockBuffers (maxBlockSize);

    masterChain->prepare (sampleRate, maxBlockSize);
    // Timings in samples change with the rate: set every effect up again. The
    // host's tempo is read in the next block; until then the echo counts 2
    // beats per second.
    requestReactions (kEchoSetUp | kReverbSetUp);
    applyPendingReactions (kDefaultBeatsPerSecond);
    if (capturedZonesRate != sampleRate)
        rebuildCapturedZones (sampleRate);
    audioRunning = true;
}

void SynthEngine::release() noexcept
{
    audioRunning = false;
}

float SynthEngine::getParameter (int index) const
{
    return facade->getParameter (index);
}

void SynthEngine::setParameter (int index, float value)
{
    if (index < 0 || index >= kNumParameters)
        return;
    facade->setParameter (index, value);

    const auto reactions = reactionsFor (index);
    if ((reactions & kAmpEnvelopeNotice) != 0)
        eventBus->postUnlessBusy (events::kAmpEnvelopeChanged, index);
    if ((reactions & kFilterEnvelopeNotice) != 0)
        eventBus->postUnlessBusy (events::kFilterEnvelopeChanged, index);
    if ((reactions & kVoiceRelease) != 0)
        synthesiser.releaseAllVoices();
    requestReactions (reactions);

    eventBus->postUnlessBusy (events::kParameterChanged, index);
}

std::uint32_t SynthEngine::reactionsFor (int index) noexcept
{
    return ParameterTable::reactions (index);
}

void SynthEngine::requestReactions (std::uint32_t reactions) noexcept
{
    if (reactions == 0)
        return;
    if ((reactions & kSplineRebuild) != 0)
        routingDirty = true;
    if ((reactions & kTempoResync) != 0)
        secondTick = true;
    pendingReactions.fetch_or (reactions & (kEchoSetUp | kReverbSetUp | kReverbClear | kSaturatorReset),
                               std::memory_order_acq_rel);
    // Without an audio thread nobody else would: the set-ups happen here, at
    // the tempo the echo last counted.
    if (! audioRunning)
        applyPendingReactions (echoBeatsPerSecond > 0.0 ? echoBeatsPerSecond : kDefaultBeatsPerSecond);
}

void SynthEngine::applyPendingReactions (double bps) noexcept
{
    // The effects are set up on the thread that runs them, between blocks, so
    // no block ever sees half of a set-up.
    const auto reactions = pendingReactions.exchange (0, std::memory_order_acq_rel);
    if ((reactions & kEchoSetUp) != 0 || bps != echoBeatsPerSecond)
    {
        echoBeatsPerSecond = bps;
        masterChain->configureEcho (bps);
    }
    if ((reactions & kReverbSetUp) != 0)
    {
        masterChain->recomputeReverbType();
        if ((reactions & kReverbClear) != 0)
            masterChain->clearReverbs();
        masterChain->initialiseSelectedReverb();
    }
    if ((reactions & kSaturatorReset) != 0)
        masterChain->resetSaturators();
}

void SynthEngine::onEvent (int id, int)
{
    if (id == events::kSplinePointsEdited || id == events::kPresetLoaded || id == events::kPageCreated)
        routingDirty = true;
}

void SynthEngine::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, const HostTime* time) noexcept
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();

    // Only stereo output; start from silence.
    if (buffer.getNumChannels() < 2)
    {
        stereoError = true;
        return;
    }
    stereoError = false;
    for (int ch = 0; ch < 2; ++ch)
        buffer.clear (ch, 0, n);

    // Once per second of audio: tempo resync and the reverb choice.
    secondCounter += n;
    if (! secondTick && secondCounter >= (std::int64_t) hostRate)
    {
        secondCounter = 0;
        secondTick = true;
        masterChain->recomputeReverbType();
    }

    // Hosts and presets may deliver values outside [0, 1]; no stage sees them.
    for (int i = 0; i < kNumParameters; ++i)
    {
        const double v = parameters[i];
        if (! (v >= 0.0))
            parameters[i] = 0.0;
        else if (v > 1.0)
            parameters[i] = 1.0;
    }

    // A block without a tempo keeps the last one the host gave: hosts that
    // send it only now and then must not move the echo.
    const auto now = transport.follow (time, n, hostRate > 0.0 ? hostRate : facade->getTimeBase().rate());
    double bps = kDefaultBeatsPerSecond;
    if (time != nullptr && time->known && time->hasBpm)
        bps = time->bpm / 60.0;
    else if (now.bpmKnown)
        bps = now.bpm / 60.0;
    if (! (bps >= 0.01 && bps <= 16.0))
        bps = kDefaultBeatsPerSecond;
    applyPendingReactions (bps);
    if (now.restart)
        restartRunningPhases (now);
    if (secondTick)
    {
        secondTick = false;
        runTempoResync (now);
    }
    if (routingDirty)
        rebuildSplinePoints();

    if (n <= 0)
    {
        badBuffer = true;
        return;
    }

    // Mod wheel on channel 1 drives the vibrato.
    for (const auto metadata : midi)
    {
        const auto* data = metadata.data;
        if (metadata.numBytes >= 3 && data[0] == 0xB0 && data[1] == 1)
        {
            const double depth = std::pow ((double) data[2] / 127.0, 2.0);
            facade->getDerivedSettings().modulationDepth = depth;
            vibratoLfo.setRateHz (kVibratoBaseHz + kVibratoDepthHz * depth);
        }
    }

    float* left = buffer.getWritePointer (0);
    float* right = buffer.getWritePointer (1);
    if (left == nullptr || right == nullptr)
    {
        badBuffer = true;
        return;
    }

    // A block longer than the host announced: grow once, then it is the
    // steady state again.
    if (n > maxBlockSize)
        growBlockBuffers (n);

    renderVoices (buffer, midi, n);
    scopePeriod = synthesiser.scopePeriod.get();

    masterChain->process (left, right, n, synthesiser.isStereo());

    float gainLeft, gainRight;
    MasterGain::gains (parameters[param::volume], parameters[param::panning], gainLeft, gainRight);
    juce::FloatVectorOperations::multiply (left, gainLeft, n);
    juce::FloatVectorOperations::multiply (right, gainRight, n);

    int clipped = limiters[0].process (left, n);
    clipped += limiters[1].process (right, n);
    clipIndicator = clipIndicator + clipped;

    auto& feed = *oscilloscopeFeed;
    int w = feed.writeIndex;
    for (int i = 0; i < n; ++i)
    {
        if (++w >= OscilloscopeFeed::kRingSize)
            w = 0;
        feed.outputRing[w] = left[i];
    }
    feed.writeIndex = w;

    if (clipIndicator > 0)
        clipIndicator = std::min ((int) clipIndicator, kClipIndicatorMax) - 1;

    badBuffer = false;

    float peakL, peakR;
    if (feed.peakReset != 0)
    {
        feed.peakReset = 0;
        peakL = std::fabs (left[0]);
        peakR = std::fabs (right[0]);
    }
    else
    {
        peakL = feed.peakLeft;
        peakR = feed.peakRight;
    }
    for (int i = 0; i < n; ++i)
    {
        peakL = std::max (peakL, std::fabs (left[i]));
        peakR = std::max (peakR, std::fabs (right[i]));
    }
    feed.peakLeft = peakL;
    feed.peakRight = peakR;
}

void SynthEngine::renderVoices (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, int n) noexcept
{
    // A capture made on the message thread is taken here, between blocks.
    auto& lfo1 = facade->getMasterLfo1();
    auto& lfo2 = facade->getMasterLfo2();
    capturedBank.acquireForBlock();
    lfo1.setCapturedTable (capturedBank.table (kLfoCapturedZone));
    lfo2.setCapturedTable (capturedBank.table (kLfoCapturedZone));

    lfo1.renderBlock (n);
    lfo2.renderBlock (n);
    vibratoLfo.renderBlock (n);

    shapeTables.beginBlock();
    synthesiser.renderBlock (buffer, midi, 0, n);
}

void SynthEngine::restartRunningPhases (const TransportFollower::Block& now) noexcept
{
    // The same project from the same place renders the same samples, however
    // long the host ran us before: every phase that runs on through silence
    // starts where the timeline puts it, and the tempo resync runs at once
    // (its once-a-second count starts here too).
    followTempo (now.bpm);
    const double bpm = facade->getTimeBase().bpm();
    facade->getMasterLfo1().restartAt (now.seconds, now.beats, bpm);
    facade->getMasterLfo2().restartAt (now.seconds, now.beats, bpm);
    vibratoLfo.restartAt (now.seconds, now.beats, bpm);
    masterChain->restartPhases (now.seconds);
    // The resync, in this block, sets the synced LFOs' countdowns to their
    // next cycle boundary from here.
    secondCounter = 0;
    secondTick = true;
}

void SynthEngine::followTempo (double bpm) noexcept
{
    if (! (bpm > 0.0 && bpm < 10000.0) || bpm == facade->getTimeBase().bpm())
        return;
    // A synced rate is a division of the tempo: derive it again, so it never
    // depends on whether the tempo or the rate came first.
    facade->getTimeBase().setBpm (bpm);
    facade->getMasterLfo1().setRateFromParameter (parameters[param::lfo1Rate]);
    facade->getMasterLfo2().setRateFromParameter (parameters[param::lfo2Rate]);
}

void SynthEngine::runTempoResync (const TransportFollower::Block& now) noexcept
{
    if (! now.known)
        return;
    const double bpm = now.bpm;
    if (! (bpm > 0.0 && bpm < 10000.0))
        return;
    followTempo (bpm);
    if (! now.playing)
        return;

    auto& lfo1 = facade->getMasterLfo1();
    auto& lfo2 = facade->getMasterLfo2();
    if (lfo1.tempoSync != 0 && lfo2.tempoSync != 0 && lfo1.syncCountdown > 0 && lfo2.syncCountdown > 0)
        return;

    const double ppq = now.beats;
    const auto& division = TempoDivisions::lookup (lfo1.rate, bpm);
    const double a = division.beatsPerCycle();
    const double rate = hostRate > 0 ? hostRate : facade->getTimeBase().rate();
    const double samplesPerBeat = rate / (bpm / 60.0);
    const double toBoundary = samplesPerBeat * ((std::floor (ppq / a) + 1.0) * a - ppq);
    const auto countdown = (std::int32_t) std::clamp (toBoundary, 0.0, 2.0e9);

    for (auto* lfo : { &lfo1, &lfo2 })
    {
        if (lfo->tempoSync != 0 && lfo->syncCountdown > 0)
            continue;
        lfo->samplesPerBeat = samplesPerBeat;
        lfo->syncCountdown = countdown;
    }
    if (synthesiser.getSamplesPerBeat() != (int) samplesPerBeat)
        synthesiser.setSamplesPerBeat ((int) samplesPerBeat);
}

void SynthEngine::rebuildSplinePoints() noexcept
{
    for (int k = 0; k < kNumSplinePoints; ++k)
        parameters[param::splineFirst + param::splineBlockSize * k] = 1.0;
    const bool modulated = buildSplinePoints (parameters, splinePoints.data());

    routingDirty = false;
    std::int32_t word = routingWord;
    word = modulated ? (word | kRoutingModulatedBit) : (word & ~kRoutingModulatedBit);
    word = (word & ~kRoutingGenerationMask) | ((word + 1) & kRoutingGenerationMask);
    routingWord = word;
}

void SynthEngine::captureWaveform()
{
    auto work = std::make_unique<std::array<WaveTables::Table, WaveTables::kZones>>();
    auto& tables = *work;
    const auto& feed = *oscilloscopeFeed;
    const double rate = facade->getTimeBase().rate();
    WaveformCapture::capture (feed.outputRing, OscilloscopeFeed::kRingSize, feed.writeIndex,
                              parameters[param::captureSize], rate, tables);

    // Only zone 0 travels with the program, in single precision within
    // [-1, 1]: every zone is built from exactly that, so a restored program
    // plays the same tables as the instance that captured them.
    auto& record = facade->getCurrentProgram();
    double* zoneZero = facade->getCapturedTable (0);
    for (int k = 0; k < WaveTables::kLength; ++k)
    {
        record.waveform[k] = std::clamp ((float) tables[0][(size_t) k], -1.0f, 1.0f);
        zoneZero[k] = (double) record.waveform[k];
    }
    rebuildCapturedZones (rate);
}

void SynthEngine::getState (juce::MemoryBlock& destData)
{
    void* chunk = nullptr;
    const int size = facade->getChunk (&chunk, false);
    if (size > 0 && chunk != nullptr)
        destData.append (chunk, (size_t) size);
    delete[] static_cast<std::uint8_t*> (chunk);
}

void SynthEngine::setState (const void* data, int sizeInBytes)
{
    try
    {
        loadFromBytes (data, sizeInBytes, false);
    }
    catch (const UserPresentException&)
    {
        // A host restore of a foreign or damaged state keeps the current sound.
    }
}

int SynthEngine::loadFromBytes (const void* data, int size, bool isPreset)
{
    if (data == nullptr || size <= 0)
        return 0;
    // 14 kB, on the caller's (the message thread's) stack.
    std::array<double, kNumParameters> before;
    std::copy (parameters, parameters + kNumParameters, before.begin());
    const int taken = facade->setChunk (data, size, isPreset);
    if (taken <= 0)
        return taken;

    // Everything the parameters set up when they are set one by one: the image
    // must sound exactly as it did when it was saved.
    const auto reactions = ParameterTable::programReactions (before.data(), parameters);
    if ((reactions & kVoiceRelease) != 0)
        synthesiser.releaseAllVoices();
    applyCapturedWaveformFromProgram();
    requestReactions (reactions);
    programLoads.fetch_add (1, std::memory_order_release);
    return taken;
}

void SynthEngine::applyCapturedWaveformFromProgram()
{
    const auto& record = facade->getCurrentProgram();
    double* zoneZero = facade->getCapturedTable (0);
    for (int k = 0; k < WaveTables::kLength; ++k)
        zoneZero[k] = (double) record.waveform[k];
    rebuildCapturedZones (facade->getTimeBase().rate());
}

void SynthEngine::rebuildCapturedZones (double sampleRate)
{
    // A program that never captured holds the sine; every zone is the sine
    // then, as in a fresh instance.
    const auto& sine = WaveTables::shared().sine;
    const double* zoneZero = facade->getCapturedTable (0);
    bool untouched = true;
    for (int k = 0; k < WaveTables::kLength && untouched; ++k)
        untouched = zoneZero[k] == sine[(size_t) k] || zoneZero[k] == (double) (float) sine[(size_t) k];

    // Built straight into the bank's spare set, which is resident already.
    capturedBank.publishFilled ([&] (CapturedTableBank::TableSet& tables) {
        if (untouched)
            for (auto& t : tables)
                t = sine;
        else
            WaveformCapture::zonesFromCycle (zoneZero, sampleRate, tables);
        for (int z = 0; z < WaveTables::kZones; ++z)
            std::copy (tables[(size_t) z].begin(), tables[(size_t) z].end(), facade->getCapturedTable (z));
    });
    capturedZonesRate = sampleRate;
}

bool SynthEngine::checkSplinePoints()
{
    bool inRange = true;
    for (int i = param::splineFirst; i < param::splineFirst + param::splineBlockSize * param::splinePoints; ++i)
    {
        const double v = parameters[i];
        if (! (v >= 0.0 && v <= 1.0))
            inRange = false;
    }
    for (int k = 0; k < param::splinePoints; ++k)
        parameters[param::splineFirst + param::splineBlockSize * k] = 1.0;
    return inRange;
}
} // namespace solvane
