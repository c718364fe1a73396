// Previews: the phrase each category plays, a render through the engine with
// its refusals, the Ogg Vorbis round trip and the loudness picture.
#include "page/PreviewPhrase.h"
#include "page/PreviewPicture.h"
#include "page/PreviewRenderer.h"
#include "page/VorbisCodec.h"
#include "protocol/PresetFileFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace
{
constexpr std::int32_t kBass = 1, kKeys = 2, kPads = 4, kDrums = 8, kLead = 16;
constexpr double kPi = 3.14159265358979323846;

// A preset of the factory bank: its program image and its categories.
preview::PresetFileContents factoryPreset (const std::string& name)
{
    return preview::readPresetFile ((std::filesystem::path (SOLVANE_FACTORY_BANK) / ("factory_" + name + ".SolvaneKVPreset")).string());
}

double rms (const std::vector<float>& samples, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    to = std::min (to, samples.size());
    for (std::size_t i = from; i < to; ++i)
        sum += (double) samples[i] * samples[i];
    return to > from ? std::sqrt (sum / (double) (to - from)) : 0.0;
}

std::size_t at (double seconds) { return (std::size_t) std::lround (seconds * preview::kSampleRate); }
} // namespace

TEST (PreviewPhrase, EachCategoryPlaysItsPhraseAndTheMostParticularWins)
{
    using preview::PhraseKind;
    const struct
    {
        std::int32_t categories;
        PhraseKind kind;
    } cases[] = {
        { 0, PhraseKind::chord },
        { kKeys, PhraseKind::chord },
        { kPads, PhraseKind::chord },
        { kBass, PhraseKind::bassLine },
        { kDrums, PhraseKind::pattern },
        { kLead, PhraseKind::melody },
        { kBass | kLead, PhraseKind::bassLine },
        { kPads | kLead, PhraseKind::melody },
        { kDrums | kBass | kKeys, PhraseKind::pattern },
        { kKeys | kPads, PhraseKind::chord },
    };
    for (const auto& c : cases)
        EXPECT_EQ (preview::phraseKindFor (c.categories), c.kind) << "categories " << c.categories;
}

TEST (PreviewPhrase, EveryPhraseLeavesTwoSecondsForTheRelease)
{
    using preview::PhraseKind;
    for (auto kind : { PhraseKind::chord, PhraseKind::bassLine, PhraseKind::pattern, PhraseKind::melody })
    {
        const auto notes = preview::phraseNotes (kind);
        ASSERT_FALSE (notes.empty());
        for (const auto& note : notes)
        {
            const double end = (note.startBeat + note.beats) / preview::kBeatsPerSecond;
            EXPECT_LE (end, preview::kPreviewSeconds - 2.0) << preview::phraseKindName (kind) << " key " << note.key;
            EXPECT_GE (note.startBeat, 0.0);
            EXPECT_GT (note.beats, 0.0);
            EXPECT_TRUE (note.key >= 0 && note.key <= 127);
            EXPECT_TRUE (note.velocity >= 1 && note.velocity <= 127);
        }
    }
    // Pads and keys are heard as a chord: at least three keys at once.
    int atOnce = 0;
    for (const auto& note : preview::phraseNotes (PhraseKind::chord))
        atOnce += note.startBeat == 0.0 ? 1 : 0;
    EXPECT_GE (atOnce, 3);
}

TEST (PreviewRender, FactoryPresetsSoundWhilePlayedAndFadeInTheirRelease)
{
    // One preset of each category, from the bank's files.
    for (const char* name : { "Deep_Sub", "Breathing_Pad", "Acid_Squelch", "Beat_Spline_Lead" })
    {
        SCOPED_TRACE (name);
        const auto preset = factoryPreset (name);
        ASSERT_EQ (preset.image.size(), 23758u);
        const auto result = preview::renderPreview (preset.image.data(), preset.image.size(), preset.categories);
        ASSERT_TRUE (result.ok) << result.problem;
        ASSERT_EQ (result.left.size(), at (preview::kPreviewSeconds));
        ASSERT_EQ (result.right.size(), result.left.size());
        EXPECT_GT (result.peak, 0.01f);
        EXPECT_LE (result.peak, 1.0f);
        // Played: something in the first two seconds; released: the last
        // half second quieter than the loudest second while the notes sound.
        double loudest = 0.0;
        for (double s = 0.0; s < 3.0; s += 0.5)
            loudest = std::max (loudest, rms (result.left, at (s), at (s + 1.0)) + rms (result.right, at (s), at (s + 1.0)));
        const double tail = rms (result.left, at (5.5), at (6.0)) + rms (result.right, at (5.5), at (6.0));
        EXPECT_GT (rms (result.left, 0, at (2.0)) + rms (result.right, 0, at (2.0)), 1.0e-3);
        EXPECT_LT (tail, loudest);
    }
}

TEST (PreviewRender, TheSamePresetRendersTheSameSamples)
{
    const auto preset = factoryPreset ("Breathing_Pad");
    const auto a = preview::renderPreview (preset.image.data(), preset.image.size(), preset.categories);
    const auto b = preview::renderPreview (preset.image.data(), preset.image.size(), preset.categories);
    ASSERT_TRUE (a.ok && b.ok);
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);
}

TEST (PreviewRender, RefusesWhatCannotMakeAPreview)
{
    auto preset = factoryPreset ("Breathing_Pad");
    // Cut short: not a program image.
    const auto cut = preview::renderPreview (preset.image.data(), 1000, preset.categories);
    EXPECT_FALSE (cut.ok);
    EXPECT_FALSE (cut.problem.empty());
    EXPECT_FALSE (preview::renderPreview (nullptr, 0, 0).ok);

    // A value outside [0, 1]: the engine takes no such image.
    auto outside = preset.image;
    const float bad = std::nanf ("");
    std::memcpy (outside.data() + 4 * 10, &bad, 4);
    EXPECT_FALSE (preview::renderPreview (outside.data(), outside.size(), preset.categories).ok);

    // Volume (parameter 33, gain vol^2) at 0: silence gets no preview.
    auto silent = preset.image;
    const float zero = 0.0f;
    std::memcpy (silent.data() + 4 * 33, &zero, 4);
    const auto quiet = preview::renderPreview (silent.data(), silent.size(), preset.categories);
    EXPECT_FALSE (quiet.ok);
    EXPECT_NE (quiet.problem.find ("silent"), std::string::npos) << quiet.problem;

    // No time at all: the render is given up, not finished late.
    preview::RenderLimits none;
    none.budgetSeconds = 0.0;
    const auto late = preview::renderPreview (preset.image.data(), preset.image.size(), preset.categories, none);
    EXPECT_FALSE (late.ok);
    EXPECT_NE (late.problem.find ("longer"), std::string::npos) << late.problem;
}

TEST (VorbisCodec, ARoundTripKeepsLengthRateChannelsAndTheSignal)
{
    // Two different tones, so a swap of the channels shows.
    const int rate = 44100, n = rate * 2 + 123;
    std::vector<float> left ((std::size_t) n), right ((std::size_t) n);
    for (int i = 0; i < n; ++i)
    {
        left[(std::size_t) i] = 0.5f * (float) std::sin (2.0 * kPi * 440.0 * i / rate);
        right[(std::size_t) i] = 0.25f * (float) std::sin (2.0 * kPi * 660.0 * i / rate);
    }
    const auto encoded = preview::encodeVorbis (left, right, rate);
    ASSERT_TRUE (encoded.ok) << encoded.problem;
    ASSERT_GT (encoded.bytes.size(), 4u);
    EXPECT_EQ (std::memcmp (encoded.bytes.data(), "OggS", 4), 0);
    // Far smaller than the 16-bit samples (about 12 % at 1411 kbit/s).
    EXPECT_LT (encoded.bytes.size(), (std::size_t) n * 4 / 5);

    const auto decoded = preview::decodeVorbis (encoded.bytes);
    ASSERT_TRUE (decoded.ok) << decoded.problem;
    EXPECT_EQ (decoded.sampleRate, rate);
    ASSERT_EQ (decoded.left.size(), (std::size_t) n);
    ASSERT_EQ (decoded.right.size(), (std::size_t) n);
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto& original = ch == 0 ? left : right;
        const auto& back = ch == 0 ? decoded.left : decoded.right;
        double signal = 0.0, error = 0.0;
        for (std::size_t i = 0; i < original.size(); ++i)
        {
            signal += (double) original[i] * original[i];
            error += ((double) back[i] - original[i]) * ((double) back[i] - original[i]);
        }
        EXPECT_GT (10.0 * std::log10 (signal / error), 25.0) << "channel " << ch;
    }
    // The same audio is the same bytes.
    EXPECT_EQ (preview::encodeVorbis (left, right, rate).bytes, encoded.bytes);
}

TEST (VorbisCodec, RefusesWhatIsNotAStream)
{
    EXPECT_FALSE (preview::encodeVorbis ({}, {}, 44100).ok);
    EXPECT_FALSE (preview::encodeVorbis ({ 0.0f }, { 0.0f, 0.0f }, 44100).ok);
    EXPECT_FALSE (preview::decodeVorbis ({}).ok);
    EXPECT_FALSE (preview::decodeVorbis (std::vector<std::uint8_t> (5000, 0x4f)).ok);

    const std::vector<float> tone (44100, 0.1f);
    auto bytes = preview::encodeVorbis (tone, tone, 44100).bytes;
    // Only the headers' first page: a stream with no setup header.
    bytes.resize (60);
    EXPECT_FALSE (preview::decodeVorbis (bytes).ok);
}

TEST (PreviewPicture, ProfileIsTheRmsOfEachFiftyMillisecondsInDecibels)
{
    const int rate = 44100;
    const std::size_t slice = 2205; // 50 ms
    // Slice 0: full-scale square (RMS 1, 0 dB); slice 1: silence; slice 2:
    // constant 0.1 on the left and 0 on the right (RMS 0.1/sqrt 2, -23.0 dB);
    // slice 3: a shorter last slice of 0.001 (-60 dB, the floor).
    std::vector<float> left, right;
    for (std::size_t i = 0; i < slice; ++i)
    {
        left.push_back (i % 2 == 0 ? 1.0f : -1.0f);
        right.push_back (i % 2 == 0 ? -1.0f : 1.0f);
    }
    left.insert (left.end(), slice, 0.0f);
    right.insert (right.end(), slice, 0.0f);
    left.insert (left.end(), slice, 0.1f);
    right.insert (right.end(), slice, 0.0f);
    left.insert (left.end(), 100, 0.001f);
    right.insert (right.end(), 100, 0.001f);

    const auto profile = preview::loudnessProfile (left, right, rate);
    ASSERT_EQ (profile.size(), 4u);
    EXPECT_EQ (profile[0], 255);
    EXPECT_EQ (profile[1], 0);
    const double db = 20.0 * std::log10 (0.1 / std::sqrt (2.0));                     // -23.01
    EXPECT_EQ (profile[2], (std::uint8_t) std::lround ((db + 60.0) / 60.0 * 255.0)); // 157
    EXPECT_EQ (profile[3], 0);
}

TEST (PreviewPicture, SvgIsAStepOutlineWithNothingToRun)
{
    const std::vector<std::uint8_t> profile { 0, 255, 51 };
    const auto svg = preview::loudnessSvg (profile, 300, 40);
    EXPECT_EQ (svg.rfind ("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300\" height=\"40\"", 0), 0u);
    EXPECT_EQ (svg.find ("script"), std::string::npos);
    EXPECT_EQ (svg.find ("href"), std::string::npos);
    // From the bottom left, two points a slice (100 px each), back to the bottom right.
    EXPECT_NE (svg.find ("points=\"0.0,40.0 0.0,40.0 100.0,40.0 100.0,0.0 200.0,0.0 200.0,32.0 300.0,32.0 300.0,40.0\""),
               std::string::npos)
        << svg;
    EXPECT_EQ (svg.find ("<polygon"), svg.rfind ("<polygon"));
    EXPECT_EQ (preview::loudnessSvg ({}, 10, 10).find ("<polygon"), std::string::npos);
}
