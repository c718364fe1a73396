/*
 * Hosts a plug-in offline and renders MIDI through it into an audio buffer, with helpers around
 * that path: loading a plug-in by path or LV2 URI, pushing a preset file into a VST2 module's
 * chunk, reading MIDI files, writing WAV files and measuring the result. render drives a local
 * Transport play head through three stages: an optional stopped idle, an optional silent playing
 * run that jumps back to zero, then the MIDI plus tail. The format manager is built once on first
 * use and shared by every later load.
 */
#include "HostRender.h"

#include <cmath>
#include <cstring>
#include <filesystem>

namespace solvanehost
{
juce::AudioPluginFormatManager& formatManager()
{
    static juce::AudioPluginFormatManager manager;
    static bool initialised = false;
    // Formats are added on the first call only; later calls return the same manager.
    if (! initialised)
    {
        manager.addDefaultFormats();
        initialised = true;
        // JUCE's LV2 host only looks in the standard folders; bundles named by
        // LV2_PATH (a build tree, say) are added to them.
        const auto extra = juce::SystemStats::getEnvironmentVariable ("LV2_PATH", {});
        for (auto* format : manager.getFormats())
        {
            // Only the LV2 format gets the extra folders, and only when LV2_PATH is set. The
            // variable is split on colons and empty pieces are dropped, so "a::b" adds two
            // folders.
            if (format->getName() != "LV2" || extra.isEmpty())
                continue;
            auto paths = format->getDefaultLocationsToSearch();
            for (const auto& dir : juce::StringArray::fromTokens (extra, ":", ""))
                if (dir.isNotEmpty())
                    paths.add (juce::File (dir));
            // The standard locations plus the extra ones are searched recursively.
            format->searchPathsForPlugins (paths, true, false);
        }
    }
    return manager;
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::String& pathOrIdentifier, double sampleRate,
                                                       int blockSize, juce::String& error)
{
    // Formats recognise their files by name: hand them a clean absolute path.
    juce::String fileOrIdentifier = pathOrIdentifier;
    std::error_code ec;
    // A name that is not an existing file, such as an LV2 URI, goes to the formats unchanged.
    if (std::filesystem::exists (pathOrIdentifier.toStdString(), ec))
        fileOrIdentifier = std::filesystem::weakly_canonical (pathOrIdentifier.toStdString(), ec).string();

    auto& manager = formatManager();
    for (auto* format : manager.getFormats())
    {
        // Every format that claims the name is tried in turn. The first description each one finds
        // is instanced, and the first instance that loads is returned.
        if (! format->fileMightContainThisPluginType (fileOrIdentifier))
            continue;
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, fileOrIdentifier);
        if (found.isEmpty())
            continue;
        juce::String message;
        auto instance = manager.createPluginInstance (*found[0], sampleRate, blockSize, message);
        if (instance != nullptr)
            return instance;
        // A later format that also fails replaces this message, so error ends up holding the last
        // failure.
        error = message;
    }
    if (error.isEmpty())
        error = "no plug-in found in " + fileOrIdentifier;
    return nullptr;
}

bool loadPresetFile (juce::AudioPluginInstance& plugin, const juce::File& file, juce::String& name, juce::String& error)
{
    // The file: a 1776-byte description (name first, 128 bytes) and the
    // 23758-byte program image whose first 7080 bytes are the parameters.
    constexpr size_t descriptionSize = 1776, imageSize = 23758, parameterBytes = 7080;
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
    {
        error = "cannot read " + file.getFullPathName();
        return false;
    }
    // The size must match exactly, 1776 + 23758 = 25534 bytes; anything else is refused before any
    // bytes are read as fields.
    if (bytes.getSize() != descriptionSize + imageSize)
    {
        error = file.getFileName() + " is not a preset file: " + juce::String ((juce::int64) bytes.getSize())
                + " bytes where a preset has " + juce::String ((int) (descriptionSize + imageSize));
        return false;
    }
    const char* head = static_cast<const char*> (bytes.getData());
    // The name runs to the first NUL byte, capped at 127 bytes, so an unterminated field still
    // stops inside the 128-byte slot.
    name = juce::String::fromUTF8 (head, (int) strnlen (head, 127));
    const auto* image = head + descriptionSize;

    // The format is checked before the chunk is set, so a non-VST2 instance is left untouched.
    if (plugin.getPluginDescription().pluginFormatName != "VST")
    {
        error = "--preset needs the VST2 module: other formats take only their own state";
        return false;
    }
    juce::VSTPluginFormat::setChunkData (&plugin, image, (int) imageSize, true);
    juce::MemoryBlock now;
    // Each spline point's "present" flag (the first of its 30 values from
    // parameter 90 on) reads 1 in the plug-in whatever a file holds.
    std::vector<char> expected (image, image + parameterBytes);
    const float present = 1.0f;
    // Each flag is a 4-byte float at byte 4 × (90 + 30 × point): point 0 sits at byte 360 and
    // point 15 at byte 2160.
    for (size_t point = 0; point < 16; ++point)
        std::memcpy (expected.data() + 4 * (90 + 30 * point), &present, 4);
    // Only the first 7080 bytes are compared. The rest of the reported image only has to have the
    // right length.
    if (! juce::VSTPluginFormat::getChunkData (&plugin, now, true) || now.getSize() != imageSize
        || std::memcmp (now.getData(), expected.data(), parameterBytes) != 0)
    {
        error = "the plug-in did not take " + file.getFileName() + " (damaged, or a value out of range)";
        return false;
    }
    return true;
}

std::vector<ChannelStats> measure (const juce::AudioBuffer<float>& audio)
{
    std::vector<ChannelStats> stats ((size_t) audio.getNumChannels());
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        auto& s = stats[(size_t) ch];
        const float* d = audio.getReadPointer (ch);
        double sum = 0.0;
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            // Non-finite samples are left out of peak and sum but still count in the RMS divisor,
            // so they pull the RMS down.
            if (! std::isfinite (d[i]))
            {
                s.finite = false;
                continue;
            }
            s.peak = std::max (s.peak, std::fabs (d[i]));
            sum += (double) d[i] * d[i];
        }
        s.rms = audio.getNumSamples() > 0 ? std::sqrt (sum / audio.getNumSamples()) : 0.0;
    }
    return stats;
}

namespace
{
// The host's transport: a constant tempo, the place in samples, playing or not.
struct Transport : juce::AudioPlayHead
{
    double rate = 44100.0, bpm = 120.0;
    juce::int64 sample = 0;
    bool playing = false;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setTimeInSamples (sample);
        info.setTimeInSeconds ((double) sample / rate);
        // Beats come from the sample position at the fixed tempo: sample 88200 at 44100 Hz and 120
        // bpm is 4 beats, which is the start of bar 1.
        const double beats = (double) sample / rate * bpm / 60.0;
        info.setPpqPosition (beats);
        info.setPpqPositionOfLastBarStart (std::floor (beats / 4.0) * 4.0);
        info.setBarCount ((juce::int64) std::floor (beats / 4.0));
        info.setIsPlaying (playing);
        return info;
    }
};

// Blocks of silence with the transport as it stands, moving on while it plays.
void runSilence (juce::AudioPluginInstance& plugin, Transport& transport, int channels, int blockSize, double seconds)
{
    // For example, 0.5 s at 44100 Hz gives 22050 samples: 43 blocks of 512 and a last block of 34.
    // Zero seconds runs no blocks.
    const auto total = (juce::int64) std::llround (seconds * transport.rate);
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer none;
    for (juce::int64 done = 0; done < total; done += blockSize)
    {
        const int n = (int) std::min<juce::int64> (blockSize, total - done);
        // The last block can be shorter. Keeping the allocation lets a short block reuse the same
        // memory.
        block.setSize (channels, n, false, false, true);
        block.clear();
        none.clear();
        plugin.processBlock (block, none);
        // While stopped the position stays put, so the idle stage leaves the transport at sample
        // 0.
        if (transport.playing)
            transport.sample += n;
    }
}
} // namespace

RenderResult render (juce::AudioPluginInstance& plugin, const juce::MidiMessageSequence& midi, const RenderSettings& settings)
{
    RenderResult result;
    Transport transport;
    transport.rate = settings.sampleRate;
    transport.bpm = settings.bpm;
    // Transport is a local, so the play head is detached again before returning.
    plugin.setPlayHead (&transport);
    plugin.setNonRealtime (true);
    plugin.setRateAndBufferSizeDetails (settings.sampleRate, settings.blockSize);
    plugin.prepareToPlay (settings.sampleRate, settings.blockSize);

    auto params = plugin.getParameters();
    // Parameters are set after prepareToPlay. Indices outside the plug-in's parameter list are
    // skipped silently.
    for (auto& [index, value] : settings.parameters)
        if (index >= 0 && index < params.size())
            params[index]->setValueNotifyingHost (value);

    const double endTime = midi.getEndTime() + settings.tailSeconds;
    // For example, MIDI ending at 4 s with a 2 s tail at 44100 Hz gives 264600 samples.
    const int totalSamples = (int) std::ceil (endTime * settings.sampleRate);
    // The buffer always has at least two channels, even for a mono plug-in.
    const int channels = juce::jmax (2, plugin.getTotalNumOutputChannels());
    result.audio.setSize (channels, totalSamples);
    result.audio.clear();

    runSilence (plugin, transport, channels, settings.blockSize, settings.idleSeconds);
    transport.playing = true;
    if (settings.jumpAfterSeconds > 0.0)
    {
        runSilence (plugin, transport, channels, settings.blockSize, settings.jumpAfterSeconds);
        // The position jumps back to 0 after the silent run, so the MIDI below starts at sample 0
        // while playing.
        transport.sample = 0;
    }

    juce::AudioBuffer<float> block (channels, settings.blockSize);
    juce::MidiBuffer midiBlock;
    int nextEvent = 0;
    const auto started = juce::Time::getMillisecondCounterHiRes();

    for (int pos = 0; pos < totalSamples; pos += settings.blockSize)
    {
        const int n = juce::jmin (settings.blockSize, totalSamples - pos);
        block.setSize (channels, n, false, false, true);
        block.clear();
        midiBlock.clear();
        // The sequence is time-ordered, so events are taken in order until the first one that
        // falls at or past this block's end. The offset is clamped at 0 so an event never lands
        // before the block.
        while (nextEvent < midi.getNumEvents())
        {
            const auto& msg = midi.getEventPointer (nextEvent)->message;
            const int at = (int) std::llround (msg.getTimeStamp() * settings.sampleRate);
            if (at >= pos + n)
                break;
            midiBlock.addEvent (msg, juce::jmax (0, at - pos));
            ++nextEvent;
        }
        for (const auto& ramp : settings.ramps)
            if (ramp.index >= 0 && ramp.index < params.size())
                params[ramp.index]->setValueNotifyingHost (ramp.from + (ramp.to - ramp.from) * (float) pos / (float) totalSamples);
        plugin.processBlock (block, midiBlock);
        transport.sample += n;
        for (int ch = 0; ch < channels; ++ch)
            result.audio.copyFrom (ch, pos, block, ch, 0, n);
    }

    // The timing covers only the main render loop, not the idle or jump stages.
    result.renderSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    plugin.releaseResources();
    plugin.setPlayHead (nullptr);
    result.channels = measure (result.audio);
    return result;
}

bool readMidiFile (const juce::File& file, juce::MidiMessageSequence& out, juce::String& error)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
    {
        error = "cannot open " + file.getFullPathName();
        return false;
    }
    juce::MidiFile midiFile;
    if (! midiFile.readFrom (in))
    {
        error = "not a standard MIDI file: " + file.getFullPathName();
        return false;
    }
    // Tick times become seconds through the file's tempo events, which is what render expects.
    midiFile.convertTimestampTicksToSeconds();
    out.clear();
    // All tracks are merged at offset 0 into one sequence.
    for (int t = 0; t < midiFile.getNumTracks(); ++t)
        out.addSequence (*midiFile.getTrack (t), 0.0);
    // Note-offs are linked to their note-ons across the merged tracks.
    out.updateMatchedPairs();
    return true;
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    file.getParentDirectory().createDirectory();
    // JUCE's file output stream appends to an existing file, so the old file is deleted first to
    // make the WAV start fresh.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());
    if (stream == nullptr)
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), 24, {}, 0));
    if (writer == nullptr)
        return false;
    // Ownership passes only after the writer exists; if creation fails, the unique_ptr still
    // deletes the stream.
    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}
} // namespace solvanehost
