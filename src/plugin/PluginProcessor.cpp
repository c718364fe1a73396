#include "plugin/PluginProcessor.h"

#include "core/ParameterIds.h"
#include "core/ParameterTable.h"
#include "core/SampleRate.h"
#include "protocol/UserPresentException.h"
#include "engine/SolvaneKVSound.h"
#include "engine/SolvaneKVVoice.h"
#include "engine/TempoDivisions.h"
#include "engine/WaveTables.h"
#include "engine/WaveformCapture.h"
#include "plugin/PluginEditorFactory.h"
#include "presets/PresetCache.h"

#include <algorithm>
#include <cmath>

using namespace solvane;

namespace
{
constexpr double kDefaultBeatsPerSecond = 2.0;
constexpr double kVibratoBaseHz = 4.0, kVibratoDepthHz = 2.0;
constexpr int kClipIndicatorMax = 100;
constexpr int kDisposalIntervalMs = 2000;
constexpr double kInitialScopePeriod = 100.0;
constexpr int kNumVoices = 48;
constexpr int kLfoCapturedZone = 3;
} // namespace

ZuviDevi2AudioProcessor::ZuviDevi2AudioProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      EventListener ("PluginProcessor")
{
    for (auto& p : splinePoints)
        p.kind = SplinePoint::kKindEnd;

    eventBus = std::make_unique<EventAggregator> ("EventAggregator");
    oscilloscopeFeed = std::make_unique<OscilloscopeFeed>();
    oscilloscopeFeed->clear();
    oscilloscopeFeed->peakReset = 1;

    // The engine applies its default program with every derived value, so a
    // fresh instance sounds exactly like its own saved state restored.
    engine = std::make_unique<Solvane>();
    parameters = engine->getParameters();
    auto& d = engine->getDerivedSettings();

    masterChain = std::make_unique<MasterChain> (parameters, &d);

    engine->getMasterLfo1().name = "master LFO1";
    engine->getMasterLfo2().name = "master LFO2";

    synthesiser.setParameters (parameters, &d);
    buildVoices();
    synthesiser.addSound (new SolvaneKVSound());
    synthesiser.setNoteStealingEnabled (false);

    engine->getMasterLfo1().clearBuffer();
    engine->getMasterLfo2().clearBuffer();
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
}

ZuviDevi2AudioProcessor::~ZuviDevi2AudioProcessor()
{
    stopTimer();
    // Jobs of pages that went away end before anything of this instance does:
    // the module may be unloaded right after, and no thread may still run in it.
    disposalQueue.stopAll();
    {
        const juce::ScopedLock sl (synthesiser.getLock());
        while (synthesiser.getNumVoices() > 0)
            synthesiser.removeVoice (synthesiser.getNumVoices() - 1);
    }
    {
        std::lock_guard<std::recursive_mutex> g (PropertyProxy::lock());
        settings.saveIfNeeded();
    }
    eventBus->removeListener (this);
    eventBus.reset();
}

void ZuviDevi2AudioProcessor::buildVoices()
{
    // The audio thread reads its own copy of the captured tables; it starts as
    // the engine's (the sine until the first capture).
    const double* captured[WaveTables::kZones];
    for (int z = 0; z < WaveTables::kZones; ++z)
        captured[z] = engine->getCapturedTable (z);
    capturedBank.publish (captured);
    capturedBank.acquireForBlock();

    const auto& tables = WaveTables::shared();
    vibratoLfo.setShapeTables (tables.sine.data(), nullptr, nullptr, nullptr);

    VoiceLinks links;
    links.parameters = parameters;
    links.derived = &engine->getDerivedSettings();
    links.vibrato = &vibratoLfo;
    links.master1 = &engine->getMasterLfo1();
    links.master2 = &engine->getMasterLfo2();
    links.octaveRatio = &engine->octaveRatio;
    links.octaveSemitones = &engine->octaveSemitones;
    links.bus = eventBus.get();
    links.captured = &capturedBank;
    links.splinePoints = splinePoints.data();
    links.routingWord = &routingWord;
    for (int i = 0; i < kNumVoices; ++i)
        synthesiser.addVoice (new SolvaneKVVoice (i, links));
}

void ZuviDevi2AudioProcessor::growBlockBuffers (int n)
{
    maxBlockSize = juce::jmax (maxBlockSize, n);
    for (auto* lfo : { &engine->getMasterLfo1(), &engine->getMasterLfo2(), &vibratoLfo })
        lfo->prepare (maxBlockSize);
    synthesiser.prepareVoices (maxBlockSize);
}

void ZuviDevi2AudioProcessor::captureWaveform()
{
    auto work = std::make_unique<std::array<WaveTables::Table, WaveTables::kZones>>();
    auto& tables = *work;
    const auto& feed = *oscilloscopeFeed;
    WaveformCapture::capture (feed.outputRing, OscilloscopeFeed::kRingSize, feed.writeIndex,
                              parameters[param::captureSize], SampleRate::get(), tables);

    // Only zone 0 travels with the program, in single precision within
    // [-1, 1]: every zone is built from exactly that, so a restored program
    // plays the same tables as the instance that captured them.
    auto& record = engine->getCurrentProgram();
    double* zoneZero = engine->getCapturedTable (0);
    for (int k = 0; k < WaveTables::kLength; ++k)
    {
        record.waveform[k] = std::clamp ((float) tables[0][(size_t) k], -1.0f, 1.0f);
        zoneZero[k] = (double) record.waveform[k];
    }
    rebuildCapturedZones (SampleRate::get());
}

bool ZuviDevi2AudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.inputBuses.isEmpty() && layouts.outputBuses.size() == 1
           && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

void ZuviDevi2AudioProcessor::prepareToPlay (double sampleRate, int hostBlockSize)
{
    synthesiser.setCurrentPlaybackSampleRate (sampleRate);
    SampleRate::set (sampleRate);
    maxBlockSize = juce::jmax (maxBlockSize, hostBlockSize);

    // Rates are kept as increments per sample: refresh them for the new rate.
    engine->getMasterLfo1().setRateFromParameter (parameters[param::lfo1Rate]);
    engine->getMasterLfo2().setRateFromParameter (parameters[param::lfo2Rate]);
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
}

juce::AudioProcessorEditor* ZuviDevi2AudioProcessor::createEditor()
{
    return createSolvaneEditor (*this);
}

const juce::String ZuviDevi2AudioProcessor::getParameterName (int index)
{
    char text[128] = {};
    engine->getParameterName (index, text);
    return juce::String (text);
}

float ZuviDevi2AudioProcessor::getParameter (int index)
{
    return engine->getParameter (index);
}

float ZuviDevi2AudioProcessor::getParameterDefaultValue (int index)
{
    return index >= 0 && index < kNumParameters ? ParameterTable::defaultValue (index) : 0.0f;
}

const juce::String ZuviDevi2AudioProcessor::getParameterText (int index)
{
    char text[128] = {};
    engine->getParameterDisplay (index, text);
    return juce::String (text);
}

void ZuviDevi2AudioProcessor::setParameter (int index, float value)
{
    if (index < 0 || index >= kNumParameters)
        return;
    engine->setParameter (index, value);

    switch (index)
    {
        case param::ampAttack: case param::ampDecay: case param::ampSustain: case param::ampRelease:
        case param::ampAttackShape: case param::ampDecayShape: case param::ampSustainShape: case param::ampReleaseShape:
            eventBus->postUnlessBusy (events::kAmpEnvelopeChanged, index);
            break;
        case param::filterAttack: case param::filterDecay: case param::filterSustain: case param::filterRelease:
        case param::filterAttackShape: case param::filterDecayShape: case param::filterSustainShape: case param::filterReleaseShape:
            eventBus->postUnlessBusy (events::kFilterEnvelopeChanged, index);
            break;
        case param::unison:
            synthesiser.releaseAllVoices();
            break;
        default: break;
    }
    requestReactions (reactionsFor (index));

    eventBus->postUnlessBusy (events::kParameterChanged, index);
}

std::uint32_t ZuviDevi2AudioProcessor::reactionsFor (int index) noexcept
{
    switch (index)
    {
        case param::echoMix: case param::echoTime: case param::echoStereo: case param::echoColour: case param::echoFeedback:
            return kEchoSetUp;
        case param::reverbType:
            return kReverbSetUp | kReverbClear;
        case param::reverbMix: case param::reverbSize: case param::reverbColour:
            return kReverbSetUp;
        case param::lfo2OneShot: case param::lfo2Rate: case param::lfo2Sync:
        case param::lfo1Sync: case param::lfo1OneShot: case param::lfo1Rate:
            return kTempoResync;
        case param::unison:
            return kSaturatorReset;
        default: break;
    }
    // Points moved by automation are heard without the editor's help.
    if (index >= param::splineFirst && index < param::splineFirst + param::splineBlockSize * param::splinePoints)
        return kSplineRebuild;
    return 0;
}

void ZuviDevi2AudioProcessor::requestReactions (std::uint32_t reactions) noexcept
{
    if (reactions == 0)
        return;
    if ((reactions & kSplineRebuild) != 0)
        routingDirty = true;
    if ((reactions & kTempoResync) != 0)
        secondTick = true;
    pendingReactions.fetch_or (reactions & (kEchoSetUp | kReverbSetUp | kReverbClear | kSaturatorReset),
                               std::memory_order_acq_rel);
}

void ZuviDevi2AudioProcessor::applyPendingReactions (double bps) noexcept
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

double ZuviDevi2AudioProcessor::hostBeatsPerSecond()
{
    double bps = kDefaultBeatsPerSecond;
    if (auto* head = getPlayHead())
        if (auto pos = head->getPosition())
            if (auto bpm = pos->getBpm())
                bps = *bpm / 60.0;
    if (! (bps >= 0.01 && bps <= 16.0))
        bps = kDefaultBeatsPerSecond;
    return bps;
}

void ZuviDevi2AudioProcessor::onEvent (int id, int)
{
    if (id == events::kSplinePointsEdited || id == events::kPresetLoaded || id == events::kPageCreated)
        routingDirty = true;
}

void ZuviDevi2AudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();

    // 1-2. Only stereo output; start from silence.
    if (getTotalNumOutputChannels() != 2 || buffer.getNumChannels() < 2)
    {
        stereoError = true;
        return;
    }
    stereoError = false;
    for (int ch = getTotalNumInputChannels(); ch < getTotalNumOutputChannels(); ++ch)
        buffer.clear (ch, 0, n);

    if (engine == nullptr)
        return;

    // 4. Once per second of audio: tempo resync and the reverb choice.
    secondCounter += n;
    if (! secondTick && secondCounter >= (std::int64_t) getSampleRate())
    {
        secondCounter = 0;
        secondTick = true;
        masterChain->recomputeReverbType();
    }

    // 5. Hosts and presets may deliver values outside [0, 1]; no stage sees them.
    for (int i = 0; i < kNumParameters; ++i)
    {
        const double v = parameters[i];
        if (! (v >= 0.0))
            parameters[i] = 0.0;
        else if (v > 1.0)
            parameters[i] = 1.0;
    }

    applyPendingReactions (hostBeatsPerSecond());
    if (secondTick)
    {
        secondTick = false;
        runTempoResync();
    }
    if (routingDirty)
        rebuildSplinePoints();

    if (n <= 0)
    {
        badBuffer = true;
        return;
    }

    // 9. Mod wheel on channel 1 drives the vibrato.
    for (const auto metadata : midi)
    {
        const auto* data = metadata.data;
        if (metadata.numBytes >= 3 && data[0] == 0xB0 && data[1] == 1)
        {
            const double depth = std::pow ((double) data[2] / 127.0, 2.0);
            engine->getDerivedSettings().modulationDepth = depth;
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

    // A capture made on the message thread is taken here, between blocks.
    capturedBank.acquireForBlock();
    engine->getMasterLfo1().setCapturedTable (capturedBank.table (kLfoCapturedZone));
    engine->getMasterLfo2().setCapturedTable (capturedBank.table (kLfoCapturedZone));

    engine->getMasterLfo1().renderBlock (n);
    engine->getMasterLfo2().renderBlock (n);
    vibratoLfo.renderBlock (n);

    synthesiser.renderBlock (buffer, midi, 0, n);
    scopePeriod = synthesiser.scopePeriod.get();

    masterChain->process (left, right, n, synthesiser.isStereo());

    float gainLeft, gainRight;
    MasterGain::gains (parameters[param::volume], parameters[param::panning], gainLeft, gainRight);
    juce::FloatVectorOperations::multiply (left, gainLeft, n);
    juce::FloatVectorOperations::multiply (right, gainRight, n);

    blockClipCount += limiters[0].process (left, n);
    blockClipCount += limiters[1].process (right, n);
    clipIndicator = clipIndicator + blockClipCount;
    blockClipCount = 0;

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
        clipIndicator = juce::jmin ((int) clipIndicator, kClipIndicatorMax) - 1;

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
        peakL = juce::jmax (peakL, std::fabs (left[i]));
        peakR = juce::jmax (peakR, std::fabs (right[i]));
    }
    feed.peakLeft = peakL;
    feed.peakRight = peakR;
}

void ZuviDevi2AudioProcessor::runTempoResync()
{
    auto* head = getPlayHead();
    if (head == nullptr)
        return;
    const auto position = head->getPosition();
    if (! position.hasValue())
        return;
    const double bpm = position->getBpm().orFallback (TempoDivisions::kDefaultBpm);
    if (! (bpm > 0.0 && bpm < 10000.0))
        return;
    TempoDivisions::setTempo (bpm);
    if (! position->getIsPlaying())
        return;

    auto& lfo1 = engine->getMasterLfo1();
    auto& lfo2 = engine->getMasterLfo2();
    if (lfo1.tempoSync != 0 && lfo2.tempoSync != 0 && lfo1.syncCountdown > 0 && lfo2.syncCountdown > 0)
        return;

    const double ppq = position->getPpqPosition().orFallback (0.0);
    const auto& division = TempoDivisions::lookup (lfo1.rate);
    const double a = division.beatsPerCycle();
    const double hostRate = getSampleRate() > 0 ? getSampleRate() : SampleRate::get();
    const double samplesPerBeat = hostRate / (bpm / 60.0);
    const double toBoundary = samplesPerBeat * ((std::floor (ppq / a) + 1.0) * a - ppq);
    const auto countdown = (std::int32_t) juce::jlimit (0.0, 2.0e9, toBoundary);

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

void ZuviDevi2AudioProcessor::rebuildSplinePoints()
{
    for (auto& p : splinePoints)
        p.kind = SplinePoint::kKindEnd;

    bool modulated = false;
    for (int k = 0; k < kNumSplinePoints; ++k)
    {
        const int b = param::splineFirst + param::splineBlockSize * k;
        auto& point = splinePoints[(size_t) k];
        parameters[b] = 1.0;
        point.x = parameters[b + 1];
        point.y = parameters[b + 2];
        point.c1x = parameters[b + 3];
        point.c1y = parameters[b + 4];
        point.c2x = parameters[b + 5];
        point.c2y = parameters[b + 6];
        point.kind = decodeChoiceFloat (parameters[b + 7]);
        for (int g = 0; g < SplinePoint::kGroups; ++g)
        {
            const int o = b + 8 + 5 * g;
            auto& group = point.group[g];
            group.axis = decodeChoiceFloat (parameters[o]);
            group.depth = parameters[o + 1];
            group.mode = decodeChoiceFloat (parameters[o + 2]);
            group.speed = parameters[o + 3];
            group.wave = decodeChoiceFloat (parameters[o + 4]);
            modulated = modulated || group.axis != 0;
        }
    }

    routingDirty = false;
    std::int32_t word = routingWord;
    word = modulated ? (word | kRoutingModulatedBit) : (word & ~kRoutingModulatedBit);
    word = (word & ~kRoutingGenerationMask) | ((word + 1) & kRoutingGenerationMask);
    routingWord = word;
}

void ZuviDevi2AudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    void* chunk = nullptr;
    const int size = engine->getChunk (&chunk, false);
    if (size > 0 && chunk != nullptr)
        destData.append (chunk, (size_t) size);
    delete[] static_cast<std::uint8_t*> (chunk);
}

void ZuviDevi2AudioProcessor::setStateInformation (const void* data, int sizeInBytes)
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

int ZuviDevi2AudioProcessor::loadFromBytes (const void* data, int size, bool isPreset)
{
    if (data == nullptr || size <= 0)
        return 0;
    const double unisonBefore = parameters[param::unison];
    const int taken = engine->setChunk (data, size, isPreset);
    if (taken <= 0)
        return taken;

    // Everything the parameters set up when they are set one by one: the image
    // must sound exactly as it did when it was saved.
    if (parameters[param::unison] != unisonBefore)
        synthesiser.releaseAllVoices();
    applyCapturedWaveformFromProgram();
    requestReactions (kEchoSetUp | kReverbSetUp | kReverbClear | kTempoResync | kSplineRebuild
                      | (parameters[param::unison] != unisonBefore ? kSaturatorReset : 0u));
    programLoads.fetch_add (1, std::memory_order_release);
    return taken;
}

void ZuviDevi2AudioProcessor::applyCapturedWaveformFromProgram()
{
    const auto& record = engine->getCurrentProgram();
    double* zoneZero = engine->getCapturedTable (0);
    for (int k = 0; k < WaveTables::kLength; ++k)
        zoneZero[k] = (double) record.waveform[k];
    rebuildCapturedZones (SampleRate::get());
}

void ZuviDevi2AudioProcessor::rebuildCapturedZones (double sampleRate)
{
    // A program that never captured holds the sine; every zone is the sine
    // then, as in a fresh instance.
    const auto& sine = WaveTables::shared().sine;
    const double* zoneZero = engine->getCapturedTable (0);
    bool untouched = true;
    for (int k = 0; k < WaveTables::kLength && untouched; ++k)
        untouched = zoneZero[k] == sine[(size_t) k] || zoneZero[k] == (double) (float) sine[(size_t) k];

    // 400 kB of tables: on the heap, not the caller's stack.
    auto work = std::make_unique<std::array<WaveTables::Table, WaveTables::kZones>>();
    auto& tables = *work;
    if (untouched)
        for (auto& t : tables)
            t = sine;
    else
        WaveformCapture::zonesFromCycle (zoneZero, sampleRate, tables);

    const double* captured[WaveTables::kZones];
    for (int z = 0; z < WaveTables::kZones; ++z)
    {
        std::copy (tables[(size_t) z].begin(), tables[(size_t) z].end(), engine->getCapturedTable (z));
        captured[z] = tables[(size_t) z].data();
    }
    capturedBank.publish (captured);
    capturedZonesRate = sampleRate;
}

bool ZuviDevi2AudioProcessor::checkSplinePoints()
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

void ZuviDevi2AudioProcessor::appendToDisposalQueue (std::unique_ptr<juce::Thread> job)
{
    disposalQueue.append (std::move (job));
    if (disposalQueue.size() > 0 && ! isTimerRunning())
        startTimer (kDisposalIntervalMs);
}

juce::File ZuviDevi2AudioProcessor::presetCacheFolder() { return PresetCache (*this).folder(); }
std::vector<PresetMetaData> ZuviDevi2AudioProcessor::listPresetsNeedingSync() { return PresetCache (*this).listPresetsNeedingSync(); }
std::vector<PresetMetaData> ZuviDevi2AudioProcessor::listLocalPresets() { return PresetCache (*this).listLocalPresets(); }
bool ZuviDevi2AudioProcessor::isMarkedForDeletion (const PresetMetaData& d) { return PresetCache (*this).isMarkedForDeletion (d); }
void ZuviDevi2AudioProcessor::clearSyncMarkers (const PresetMetaData& d) { PresetCache (*this).clearSyncMarkers (d); }
bool ZuviDevi2AudioProcessor::readCachedPreset (const PresetMetaData& d, juce::MemoryBlock& image)
{
    return PresetCache (*this).readCachedPreset (d, image);
}
bool ZuviDevi2AudioProcessor::loadCachedPreset (const PresetMetaData& d) { return PresetCache (*this).loadCachedPreset (d); }
bool ZuviDevi2AudioProcessor::saveLocalPreset (PresetMetaData& d, bool markForSync) { return PresetCache (*this).saveLocalPreset (d, markForSync); }
bool ZuviDevi2AudioProcessor::deleteLocalPreset (PresetMetaData& d, bool markOnly) { return PresetCache (*this).deleteLocalPreset (d, markOnly); }
bool ZuviDevi2AudioProcessor::saveDownloadedPreset (PresetMetaData& d) { return PresetCache (*this).saveDownloadedPreset (d); }

void ZuviDevi2AudioProcessor::timerCallback()
{
    disposalQueue.drain();
    if (disposalQueue.size() == 0)
        stopTimer();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ZuviDevi2AudioProcessor();
}
