/*
 * Tests the fixed-size program image that holds the synth's state, both through the engine's chunk
 * calls and through the audio processor and preset files. The image is 23758 bytes: one float per
 * parameter from offset 0, three floats from 7080, and 4096 waveform floats from 7092 up to 23476.
 * After those come a 25-byte name and a 257-byte comment field (23476 + 25 + 257 = 23758). Loading
 * checks the whole image first, and a rejected image changes nothing. A wrong size throws a
 * user-facing exception, which host restores swallow but the presets page receives.
 */
#include "core/ParameterIds.h"
#include "core/ParameterTable.h"
#include "protocol/PresetFileFormat.h"
#include "protocol/ProgramImage.h"
#include "protocol/UserPresentException.h"
#include "engine/WaveTables.h"
#include "plugin/PluginProcessor.h"
#include "presets/PresetFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace solvane;

namespace
{
// getChunk hands back a buffer that the caller must release with delete[]; copying it into a
// vector first lets each test compare images by value.
std::vector<std::uint8_t> chunkOf (Solvane& e)
{
    void* data = nullptr;
    const int size = e.getChunk (&data, false);
    std::vector<std::uint8_t> bytes ((const std::uint8_t*) data, (const std::uint8_t*) data + size);
    delete[] static_cast<std::uint8_t*> (data);
    return bytes;
}

std::vector<std::uint8_t> stateOf (ZuviDevi2AudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return { (const std::uint8_t*) block.getData(), (const std::uint8_t*) block.getData() + block.getSize() };
}

// Overwrites one float in a copied image, so each case breaks exactly one acceptance rule.
void putFloat (std::vector<std::uint8_t>& image, size_t offset, float v) { image::writeFloat (image.data(), offset, v); }
} // namespace

TEST (State, FreshImageHoldsTheDefaults)
{
    Solvane e;
    const auto bytes = chunkOf (e);
    ASSERT_EQ (bytes.size(), 23758u);
    for (int i = 0; i < kNumParameters; ++i)
    {
        // The format-version slot holds the fixed value 0.0103 instead of the table default; the
        // same value is checked again at byte 3084.
        const float expected = i == param::formatVersion ? 0.0103f : ParameterTable::defaultValue (i);
        ASSERT_EQ (image::readFloat (bytes.data(), 4 * (size_t) i), expected) << i;
    }
    // The three floats after the parameters default to 1, 0 and 0; the acceptance table below
    // treats 7080 as the octave ratio and 7084 as the octave semitones.
    EXPECT_EQ (image::readFloat (bytes.data(), 7080), 1.0f);
    EXPECT_EQ (image::readFloat (bytes.data(), 7084), 0.0f);
    EXPECT_EQ (image::readFloat (bytes.data(), 7088), 0.0f);
    EXPECT_EQ (image::readFloat (bytes.data(), 3084), 0.0103f);
    // The captured waveform starts as the sine table, until the first capture.
    const auto& sine = WaveTables::shared().sine;
    for (size_t i = 0; i < 4096; ++i)
        ASSERT_EQ (image::readFloat (bytes.data(), 7092 + 4 * i), (float) sine[i]) << i;
    // Bytes from 23476 to the end are the name and comment fields, all zero in a fresh program.
    for (size_t i = 23476; i < 23758; ++i)
        ASSERT_EQ (bytes[i], 0) << i;
    EXPECT_TRUE (image::isAcceptable (bytes.data(), bytes.size()));
}

TEST (State, ImageRoundTripCarriesParametersNameAndComments)
{
    Solvane a;
    a.setParameter (param::cutoff, 0.75f);
    a.setParameter (1500, 0.33f);
    a.setProgramName ("Warm Pad");
    std::strcpy (a.getCurrentProgram().comments, "slow attack, lots of reverb");
    const auto bytes = chunkOf (a);

    Solvane b;
    ASSERT_EQ (b.setChunk (bytes.data(), (int) bytes.size(), false), 23758);
    EXPECT_EQ (b.getParameters()[param::cutoff].get(), (double) 0.75f);
    EXPECT_EQ (b.getParameters()[1500].get(), (double) 0.33f);
    char name[32] = {};
    b.getProgramName (name);
    EXPECT_STREQ (name, "Warm Pad");
    EXPECT_STREQ (b.getCurrentProgram().comments, "slow attack, lots of reverb");
    // Saving the loaded engine again must reproduce the exact bytes.
    EXPECT_EQ (chunkOf (b), bytes);
}

TEST (State, AcceptanceRules)
{
    Solvane e;
    const auto good = chunkOf (e);
    struct Case
    {
        const char* what;
        size_t offset;
        float value;
        bool accepted;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Parameters must be finite and within 0 to 1 inclusive. Octave semitones are truncated toward
    // zero before the check, so -12.5 becomes -12 and 24.9 becomes 24, both accepted, while 7, NaN
    // and 3e9 fail. Waveform samples must be finite and within -1 to 1, and the octave ratio is
    // accepted even at 3.
    const Case table[] = {
        { "parameter just above 1", 4 * 5, 1.0000001f, false },
        { "parameter below 0", 4 * 1769, -0.0001f, false },
        { "parameter NaN", 4 * 100, nan, false },
        { "parameter infinite", 4 * 0, inf, false },
        { "parameter exactly 1", 4 * 5, 1.0f, true },
        { "octave semitones -12.5 truncates to -12", 7084, -12.5f, true },
        { "octave semitones 24.9 truncates to 24", 7084, 24.9f, true },
        { "octave semitones 7", 7084, 7.0f, false },
        { "octave semitones NaN", 7084, nan, false },
        { "octave semitones huge", 7084, 3.0e9f, false },
        { "waveform value 1.5", 7092 + 4 * 100, 1.5f, false },
        { "waveform value 1.0", 7092 + 4 * 100, 1.0f, true },
        { "waveform value -1.0", 7092 + 4 * 4095, -1.0f, true },
        { "waveform NaN", 7092, nan, false },
        { "octave ratio is not checked", 7080, 3.0f, true },
    };
    for (auto& c : table)
    {
        auto bytes = good;
        putFloat (bytes, c.offset, c.value);
        Solvane target;
        // Setting cutoff makes the target differ from the good image, so a rejected load that had
        // applied even part of the image would show up in the comparison.
        target.setParameter (param::cutoff, 0.9f);
        const auto before = chunkOf (target);
        const int result = target.setChunk (bytes.data(), (int) bytes.size(), false);
        // For an image of the right size, setChunk returns the image size on acceptance and 0 on
        // rejection.
        EXPECT_EQ (result, c.accepted ? 23758 : 0) << c.what;
        if (! c.accepted)
        {
            EXPECT_EQ (chunkOf (target), before) << c.what << ": a rejected image must change nothing";
        }
    }
}

TEST (State, NamesWithoutTerminatorsAreAcceptedAndBounded)
{
    Solvane e;
    auto bytes = chunkOf (e);
    std::memset (bytes.data() + 23476, 'N', 25);  // 24 characters and a non-zero terminator
    std::memset (bytes.data() + 23501, 'C', 257); // likewise for the comments
    Solvane target;
    ASSERT_EQ (target.setChunk (bytes.data(), (int) bytes.size(), false), 23758);
    char name[64] = {};
    target.getProgramName (name);
    // The name is cut to 24 characters and the comments to 256, so reading stays inside each field
    // even with no zero terminator.
    EXPECT_EQ (std::string (name), std::string (24, 'N'));
    EXPECT_EQ (std::strlen (target.getCurrentProgram().comments), 256u);
}

TEST (State, WrongSizesRaiseTheUserMessage)
{
    Solvane e;
    const auto good = chunkOf (e);
    // Wrong sizes take the throwing path, unlike bad content in a correctly sized image, which
    // returns 0.
    for (int size : { 1, 23757, 23759, 30000 })
    {
        std::vector<std::uint8_t> bytes ((size_t) size, 0);
        // Copying as much of the good image as fits leaves the size as the only fault.
        std::memcpy (bytes.data(), good.data(), std::min ((size_t) size, good.size()));
        try
        {
            e.setChunk (bytes.data(), size, false);
            ADD_FAILURE() << "size " << size << " was not rejected";
        }
        catch (const UserPresentException& ex)
        {
            EXPECT_STREQ (ex.what(), "wrong preset size");
        }
    }
}

TEST (State, ProcessorRestoreRejectsWithoutChangingTheSound)
{
    ZuviDevi2AudioProcessor p;
    p.setParameter (param::cutoff, 0.8f);
    const auto before = stateOf (p);

    // loadFromBytes returns 0 for a null pointer or a zero size instead of throwing.
    EXPECT_EQ (p.loadFromBytes (nullptr, 23758, false), 0);
    EXPECT_EQ (p.loadFromBytes (before.data(), 0, false), 0);
    // Host restores swallow the size error and keep the sound.
    p.setStateInformation (before.data(), (int) before.size() - 1);
    p.setStateInformation (nullptr, 0);
    auto bad = before;
    // A parameter of 2 breaks the 0-to-1 rule, so this restore is rejected as well.
    putFloat (bad, 4 * 2, 2.0f);
    p.setStateInformation (bad.data(), (int) bad.size());
    // After the short, null and bad-content restores, the state bytes are still the ones saved
    // before.
    EXPECT_EQ (stateOf (p), before);

    // The presets page sees the exception.
    EXPECT_THROW (p.loadFromBytes (before.data(), (int) before.size() + 1, true), UserPresentException);
}

TEST (State, ProcessorRoundTripKeepsCategoryBits)
{
    ZuviDevi2AudioProcessor a;
    a.setParameter (param::resonance, 0.125f);
    a.setParameter (param::osc3Octave, 1.0f);
    const auto image = stateOf (a);

    ZuviDevi2AudioProcessor b;
    b.getCurrentProgramRecord().categories = 5;
    b.setStateInformation (image.data(), (int) image.size());
    EXPECT_EQ (b.getParameters()[param::resonance].get(), (double) 0.125f);
    // An osc3Octave value of 1.0 must reach the engine as an octave ratio of 4.
    EXPECT_EQ (b.getEngine()->octaveRatio.get(), 4.0);
    // The categories set on the target survive the restore, and the saved state still equals the
    // source image.
    EXPECT_EQ (b.getCurrentProgramRecord().categories, 5);
    EXPECT_EQ (stateOf (b), image);
}

TEST (State, CheckSplinePoints)
{
    ZuviDevi2AudioProcessor p;
    auto* params = p.getParameters();
    // Spline points lie every 30 parameters from splineFirst, 16 of them. After one point is set
    // to 0, the check returns true and every point reads 1.0.
    params[param::splineFirst + 30] = 0.0;
    p.getCurrentProgramRecord().parameters[param::splineFirst + 30] = 0.0f;
    EXPECT_TRUE (p.checkSplinePoints());
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ (params[param::splineFirst + 30 * k].get(), 1.0) << k;
    // Only the live array changes.
    EXPECT_EQ (p.getCurrentProgramRecord().parameters[param::splineFirst + 30], 0.0f);

    // A value of 1.5 in the first point's group makes the check return false, while the value at
    // splineFirst stays 1.0.
    params[param::splineFirst + 5] = 1.5;
    EXPECT_FALSE (p.checkSplinePoints());
    EXPECT_EQ (params[param::splineFirst].get(), 1.0);
}

TEST (PresetFiles, WriteThenReadAndSizeRules)
{
    // A random suffix gives each run its own folder, which the test removes at the end.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("solvane-preset-files-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
    folder.createDirectory();

    ZuviDevi2AudioProcessor source;
    source.setParameter (param::chorusMix, 0.6f);
    PresetMetaData description = makeEmptyPresetMetaData();
    std::strcpy (description.name, "Chorus Keys");
    std::strcpy (description.author, "someone@example.org");
    const auto file = folder.getChildFile ("Chorus Keys.SolvaneKVPreset");
    ASSERT_TRUE (PresetFile::write (file, description, source));
    // The file is 25534 bytes, 1776 more than the 23758-byte image it carries along with the
    // metadata.
    EXPECT_EQ (file.getSize(), 25534);

    ZuviDevi2AudioProcessor target;
    PresetMetaData read {};
    // read returns the image size and fills the metadata when given a pointer to it.
    EXPECT_EQ (PresetFile::read (file, target, &read), 23758);
    EXPECT_STREQ (read.name, "Chorus Keys");
    EXPECT_EQ (target.getParameters()[param::chorusMix].get(), (double) 0.6f);

    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto shortFile = folder.getChildFile ("short.SolvaneKVPreset");
    shortFile.replaceWithData (bytes.getData(), bytes.getSize() - 1);
    try
    {
        PresetFile::read (shortFile, target);
        ADD_FAILURE() << "a 25533-byte preset file must be rejected";
    }
    catch (const UserPresentException& e)
    {
        EXPECT_STREQ (e.what(), "wrong preset size");
    }
    const auto tiny = folder.getChildFile ("tiny.SolvaneKVPreset");
    tiny.replaceWithData (bytes.getData(), 100);
    EXPECT_THROW (PresetFile::read (tiny, target), UserPresentException);
    // A missing file throws too, rather than returning 0.
    EXPECT_THROW (PresetFile::read (folder.getChildFile ("missing.SolvaneKVPreset"), target), UserPresentException);
    folder.deleteRecursively();
}
