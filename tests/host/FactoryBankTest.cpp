// The factory bank (presets/factory) as a user gets it: every file loaded into
// the built VST2 module through JUCE's hosting code and listened to.
//
// What "listened to" means here, all measured on renders of the loaded module:
// - the chord: C3 E3 G3 B3 (48 52 55 59), velocity 100, held 1.2 s, 2.3 s of tail;
// - audible: the loudest 10 ms window of the chord reaches -30 dBFS;
// - no clipping: no sample of the chord reaches 0.98 (the output limiter only
//   acts at full scale, so a render below this never touched it);
// - bass: a held C2 (36) puts at least half its energy below 300 Hz;
// - keys: the chord reaches half its loudest level within 40 ms;
// - pads: after the chord's note-off the sound takes at least 0.8 s to fall
//   20 dB below its level over the 0.1 s before the note-off (levels of 50 ms);
// - drums: while the keys are still held, the sound falls 30 dB below its
//   loudest 10 ms within 0.5 s of it;
// - lead: monophonic: the chord is no louder than 1.3 times one of its notes
//   alone (four voices at once would be about twice as loud);
// - distinct: the distance between any two presets is at least kMinDistance
//   dB (features and distance at soundDistance below).
#include "HostRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr double kRate = 44100.0;
constexpr int kBlock = 512;
constexpr size_t kDescriptionSize = 1776, kImageSize = 23758, kFileSize = 25534;
constexpr double kHeld = 1.2, kTail = 2.3;
constexpr int kWindow = 441; // 10 ms
constexpr double kMinDistance = 2.0;

struct BankFile
{
    std::string fileName;
    juce::MemoryBlock bytes;

    const char* description() const { return static_cast<const char*> (bytes.getData()); }
    std::string name() const { return std::string (description(), strnlen (description(), 128)); }
    std::string author() const { return std::string (description() + 128, strnlen (description() + 128, 256)); }
    std::string comments() const { return std::string (description() + 396, strnlen (description() + 396, 256)); }
    std::int32_t word (size_t offset) const
    {
        std::int32_t v;
        std::memcpy (&v, description() + offset, 4);
        return v;
    }
    std::int32_t categories() const { return word (752); }
    const char* image() const { return description() + kDescriptionSize; }
    float parameter (int index) const
    {
        float v;
        std::memcpy (&v, image() + 4 * index, 4);
        return v;
    }
    int choice (int index) const { return (int) (100.0 * parameter (index) + 0.5); }
};

std::vector<BankFile> loadBank()
{
    std::vector<BankFile> bank;
    auto files = juce::File (SOLVANE_FACTORY_BANK).findChildFiles (juce::File::findFiles, false, "*.SolvaneKVPreset");
    files.sort();
    for (const auto& f : files)
    {
        BankFile b;
        b.fileName = f.getFileName().toStdString();
        f.loadFileAsData (b.bytes);
        bank.push_back (std::move (b));
    }
    return bank;
}

const std::vector<BankFile>& bank()
{
    static const auto b = loadBank();
    return b;
}

std::vector<std::string> bankFileNames()
{
    std::vector<std::string> names;
    for (const auto& b : bank())
        names.push_back (b.fileName);
    return names;
}

const BankFile& bankFile (const std::string& fileName)
{
    for (const auto& b : bank())
        if (b.fileName == fileName)
            return b;
    throw std::runtime_error ("no bank file " + fileName);
}

juce::MidiMessageSequence notes (const std::vector<int>& keys, int velocity = 100)
{
    juce::MidiMessageSequence seq;
    for (int k : keys)
    {
        seq.addEvent (juce::MidiMessage::noteOn (1, k, (juce::uint8) velocity), 0.0);
        seq.addEvent (juce::MidiMessage::noteOff (1, k), kHeld);
    }
    seq.updateMatchedPairs();
    return seq;
}

// Every render gets a fresh instance, so no preset hears what another left
// behind (free-running LFOs, oscillator phases, effect tails) and a render
// depends on nothing but its preset. One instance stays alive throughout so
// the module keeps its shared tables instead of rebuilding them each time.
std::unique_ptr<juce::AudioPluginInstance> freshInstance()
{
    static juce::String error;
    static auto keeper = solvanehost::loadPlugin (SOLVANE_VST2_MODULE, kRate, kBlock, error);
    if (keeper == nullptr)
    {
        ADD_FAILURE() << "cannot load the VST2 module: " << error;
        return nullptr;
    }
    juce::String why;
    auto plugin = solvanehost::loadPlugin (SOLVANE_VST2_MODULE, kRate, kBlock, why);
    if (plugin == nullptr)
        ADD_FAILURE() << "cannot load the VST2 module: " << why;
    return plugin;
}

// Left + right, halved.
std::vector<float> renderPreset (const BankFile& file, const juce::MidiMessageSequence& midi, float* peakOut = nullptr,
                                 double tail = kTail)
{
    auto plugin = freshInstance();
    if (plugin == nullptr)
        return {};
    juce::VSTPluginFormat::setChunkData (plugin.get(), file.image(), (int) kImageSize, true);
    solvanehost::RenderSettings settings;
    settings.sampleRate = kRate;
    settings.blockSize = kBlock;
    settings.tailSeconds = tail;
    const auto result = solvanehost::render (*plugin, midi, settings);
    std::vector<float> mono ((size_t) result.audio.getNumSamples());
    float peak = 0.0f;
    for (int i = 0; i < result.audio.getNumSamples(); ++i)
    {
        const float l = result.audio.getSample (0, i), r = result.audio.getSample (1, i);
        mono[(size_t) i] = 0.5f * (l + r);
        peak = std::max ({ peak, std::fabs (l), std::fabs (r) });
    }
    if (peakOut != nullptr)
        *peakOut = peak;
    return mono;
}

std::vector<double> windowRms (const std::vector<float>& x)
{
    std::vector<double> w;
    for (size_t i = 0; i + kWindow <= x.size(); i += kWindow)
    {
        double s = 0.0;
        for (size_t k = i; k < i + kWindow; ++k)
            s += (double) x[k] * x[k];
        w.push_back (std::sqrt (s / kWindow));
    }
    return w;
}

double rmsBetween (const std::vector<float>& x, double from, double to)
{
    const size_t a = (size_t) (from * kRate), b = std::min (x.size(), (size_t) (to * kRate));
    double e = 0.0;
    for (size_t i = a; i < b; ++i)
        e += (double) x[i] * x[i];
    return b > a ? std::sqrt (e / (double) (b - a)) : 0.0;
}

double dB (double v) { return 20.0 * std::log10 (std::max (v, 1.0e-9)); }

void fft (std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const double ang = -2.0 * M_PI / (double) len;
        const std::complex<double> wl (std::cos (ang), std::sin (ang));
        for (size_t i = 0; i < n; i += len)
        {
            std::complex<double> w (1.0);
            for (size_t j = 0; j < len / 2; ++j)
            {
                const auto u = a[i + j], v = a[i + j + len / 2] * w;
                a[i + j] = u + v;
                a[i + j + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}

// Power per FFT bin (bin width kRate / 8192), averaged over Hann-windowed
// frames of 8192 samples, hop 4096, from `from` to `to` seconds.
std::vector<double> powerSpectrum (const std::vector<float>& x, double from, double to)
{
    constexpr size_t n = 8192;
    std::vector<double> p (n / 2, 0.0);
    int frames = 0;
    for (size_t start = (size_t) (from * kRate); start + n <= std::min (x.size(), (size_t) (to * kRate)); start += n / 2)
    {
        std::vector<std::complex<double>> a (n);
        for (size_t i = 0; i < n; ++i)
            a[i] = x[start + i] * (0.5 - 0.5 * std::cos (2.0 * M_PI * (double) i / (double) n));
        fft (a);
        for (size_t k = 0; k < n / 2; ++k)
            p[k] += std::norm (a[k]);
        ++frames;
    }
    for (auto& v : p)
        v /= std::max (1, frames);
    return p;
}

double binHz (size_t k) { return (double) k * kRate / 8192.0; }

struct Sound
{
    float peak = 0.0f;
    std::vector<float> chord;
    std::vector<double> env; // 10 ms RMS of the chord
};

Sound listen (const BankFile& f)
{
    Sound s;
    s.chord = renderPreset (f, notes ({ 48, 52, 55, 59 }), &s.peak);
    s.env = windowRms (s.chord);
    return s;
}

// The features two presets are compared by: the chord's spectrum in 24
// third-octave bands from 63 Hz to 12.5 kHz (dB, each band relative to the
// loudest band, floored at -60), taken over the held part, and its loudness
// contour (RMS of each 0.1 s of the whole render, dB relative to the loudest,
// floored at -60). The distance is the root mean square of the differences
// over all 24 + 35 features, in dB.
std::vector<double> features (const Sound& s)
{
    std::vector<double> f;
    const auto p = powerSpectrum (s.chord, 0.05, kHeld);
    std::vector<double> bands;
    for (int b = 0; b < 24; ++b)
    {
        const double lo = 63.0 * std::pow (2.0, (b - 0.5) / 3.0), hi = 63.0 * std::pow (2.0, (b + 0.5) / 3.0);
        double e = 0.0;
        for (size_t k = 1; k < p.size(); ++k)
            if (binHz (k) >= lo && binHz (k) < hi)
                e += p[k];
        bands.push_back (10.0 * std::log10 (std::max (e, 1.0e-20)));
    }
    const double top = *std::max_element (bands.begin(), bands.end());
    for (double b : bands)
        f.push_back (std::max (-60.0, b - top));

    std::vector<double> contour;
    for (size_t i = 0; i < 35; ++i)
    {
        double e = 0.0;
        for (size_t w = i * 10; w < i * 10 + 10 && w < s.env.size(); ++w)
            e += s.env[w] * s.env[w];
        contour.push_back (dB (std::sqrt (e / 10.0)));
    }
    const double loud = *std::max_element (contour.begin(), contour.end());
    for (double c : contour)
        f.push_back (std::max (-60.0, c - loud));
    return f;
}

double soundDistance (const std::vector<double>& a, const std::vector<double>& b)
{
    double s = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        s += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt (s / (double) a.size());
}

// The presets page's file naming, typed from its rule: author up to "@", "_",
// name; characters other than letters, digits and -_&#!@ become "_".
std::string expectedFileName (const std::string& author, const std::string& name)
{
    std::string n = author.substr (0, author.find ('@')) + "_" + name;
    for (char& c : n)
        if (! (std::isalnum ((unsigned char) c) || std::strchr ("-_&#!@", c) != nullptr))
            c = '_';
    return n + ".SolvaneKVPreset";
}

const char* const kCategoryNames[5] = { "bass", "keys", "pads", "drums", "lead" };
} // namespace

TEST (FactoryBank, EveryCategoryHasEightNamedFactoryPresets)
{
    ASSERT_FALSE (bank().empty()) << "no presets in " << SOLVANE_FACTORY_BANK;
    std::map<int, int> perCategory;
    std::map<std::string, std::string> names;
    for (const auto& f : bank())
    {
        SCOPED_TRACE (f.fileName);
        ASSERT_EQ (f.bytes.getSize(), kFileSize);
        EXPECT_EQ (f.author(), "factory");
        EXPECT_FALSE (f.name().empty());
        EXPECT_LE (f.name().size(), 24u) << "the program keeps 24 characters of a name";
        EXPECT_GE (f.comments().size(), 20u) << "comments say what to play and which knobs matter";
        EXPECT_EQ (f.word (652), 1) << "public";
        EXPECT_EQ (f.word (764), 103) << "program version";
        EXPECT_EQ (std::string (f.description() + 656, 19), "2026-12-14 00:00:00");
        EXPECT_EQ (f.fileName, expectedFileName (f.author(), f.name()));
        // The program image carries the same name and comments.
        EXPECT_EQ (std::string (f.image() + 23476, strnlen (f.image() + 23476, 24)), f.name());
        EXPECT_EQ (std::string (f.image() + 23501, strnlen (f.image() + 23501, 256)), f.comments());
        const int c = f.categories();
        int bit = -1;
        for (int i = 0; i < 5; ++i)
            if (c == (1 << i))
                bit = i;
        EXPECT_GE (bit, 0) << "exactly one category, got bits " << c;
        ++perCategory[bit];
        EXPECT_TRUE (names.emplace (f.name(), f.fileName).second) << "name used twice: " << f.name();
    }
    for (int i = 0; i < 5; ++i)
        EXPECT_GE (perCategory[i], 8) << kCategoryNames[i];
}

TEST (FactoryBank, ShowcaseSoundsUseWhatIsSpecialHere)
{
    bool movingSpline = false, ohSnap = false, syncedLfo = false, unisonStack = false;
    for (const auto& f : bank())
    {
        // Oscillator 4 audible (80) with a point group whose axis is not "off".
        if (f.parameter (80) > 0.05f)
            for (int k = 0; k < 16; ++k)
                for (int g = 0; g < 3; ++g)
                    movingSpline = movingSpline || f.choice (90 + 30 * k + 8 + 5 * g) != 0;
        // Oscillator 3 on "OH SNAP!" (option 4 of 61) with a captured cycle
        // that is not the untouched sine of a fresh instance.
        if (f.choice (61) == 4 && f.parameter (62) > 0.005f)
        {
            double differs = 0.0;
            for (int k = 0; k < 4096; ++k)
            {
                float w;
                std::memcpy (&w, f.image() + 7092 + 4 * k, 4);
                differs = std::max (differs, std::fabs ((double) w - std::sin (2.0 * M_PI * k / 4096.0)));
            }
            ohSnap = ohSnap || differs > 0.1;
        }
        // A master LFO locked to the tempo that modulates something.
        const bool lfo1Used = [&f] {
            for (int row = 0; row < 20; ++row)
                if (f.parameter (570 + row) > 0.0f)
                    return true;
            return false;
        }();
        syncedLfo = syncedLfo || (f.parameter (56) > 0.0f && lfo1Used);
        // Four unison layers (773 option 2).
        unisonStack = unisonStack || f.choice (773) == 2;
    }
    EXPECT_TRUE (movingSpline) << "a sound with oscillator 4's points moving";
    EXPECT_TRUE (ohSnap) << "a sound playing an OH SNAP! capture";
    EXPECT_TRUE (syncedLfo) << "a sound with a tempo-synced LFO";
    EXPECT_TRUE (unisonStack) << "a four-layer unison stack";
}

class FactoryPreset : public ::testing::TestWithParam<std::string>
{
};

TEST_P (FactoryPreset, LoadsSoundsAndFitsItsCategory)
{
    const auto& f = bankFile (GetParam());
    ASSERT_EQ (f.bytes.getSize(), kFileSize);

    // The module takes the image: it reports back the file's parameters.
    {
        auto plugin = freshInstance();
        ASSERT_NE (plugin, nullptr);
        juce::VSTPluginFormat::setChunkData (plugin.get(), f.image(), (int) kImageSize, true);
        juce::MemoryBlock back;
        ASSERT_TRUE (juce::VSTPluginFormat::getChunkData (plugin.get(), back, true));
        ASSERT_EQ (back.getSize(), kImageSize);
        EXPECT_EQ (std::memcmp (back.getData(), f.image(), kImageSize), 0) << "the module's image differs from the file";
    }

    const auto s = listen (f);
    ASSERT_FALSE (s.env.empty());
    const auto loudest = std::max_element (s.env.begin(), s.env.end());
    const double loudDb = dB (*loudest);
    const size_t offWindow = (size_t) (kHeld * kRate / kWindow);
    std::ostringstream report;
    report << f.name() << ": peak " << s.peak << ", loudest " << loudDb << " dBFS";

    EXPECT_GE (loudDb, -30.0) << "inaudible";
    EXPECT_LT (s.peak, 0.98f) << "reaches the limiter's ceiling on a four-note chord";

    const int c = f.categories();
    if (c == 1)
    {
        const auto low = renderPreset (f, notes ({ 36 }));
        const auto p = powerSpectrum (low, 0.05, kHeld);
        double below = 0.0, all = 0.0;
        for (size_t k = 1; k < p.size(); ++k)
        {
            all += p[k];
            if (binHz (k) < 300.0)
                below += p[k];
        }
        report << ", energy below 300 Hz " << below / all;
        EXPECT_GE (below / all, 0.5) << "a bass keeps its energy low";
    }
    else if (c == 2)
    {
        size_t w = 0;
        while (w < s.env.size() && s.env[w] < 0.5 * *loudest)
            ++w;
        report << ", reaches half level after " << (double) w * kWindow / kRate * 1000.0 << " ms";
        EXPECT_LE ((double) w * kWindow / kRate, 0.04) << "keys speak at once";
    }
    else if (c == 4)
    {
        // Levels over 50 ms, so the beating of a stack or a moving wave does
        // not count as the end of the release.
        const double atOff = rmsBetween (s.chord, kHeld - 0.1, kHeld);
        double t = kHeld;
        while (t + 0.05 <= kHeld + kTail && dB (rmsBetween (s.chord, t, t + 0.05)) > dB (atOff) - 20.0)
            t += 0.01;
        const double release = t - kHeld;
        report << ", release " << release << " s";
        EXPECT_GE (release, 0.8) << "a pad fades out slowly";
    }
    else if (c == 8)
    {
        size_t w = (size_t) (loudest - s.env.begin());
        while (w < offWindow && dB (s.env[w]) > loudDb - 30.0)
            ++w;
        const double decay = (double) (w - (size_t) (loudest - s.env.begin())) * kWindow / kRate;
        report << ", decay " << decay << " s";
        EXPECT_LE (decay, 0.5) << "a drum dies away while the key is held";
    }
    else if (c == 16)
    {
        const auto one = renderPreset (f, notes ({ 59 }));
        const double ratio = rmsBetween (s.chord, 0.1, kHeld) / std::max (1.0e-9, rmsBetween (one, 0.1, kHeld));
        report << ", chord / one note " << ratio;
        EXPECT_LE (ratio, 1.3) << "a lead plays one note at a time";
    }
    std::cout << report.str() << "\n";
}

// The limiter's ceiling is for accidents, not for playing: chords a player
// reaches for, low, middle and high, at a moderate and at full velocity, stay
// below it with every preset.
TEST_P (FactoryPreset, NoOrdinaryChordReachesTheCeiling)
{
    const auto& f = bankFile (GetParam());
    struct Chord
    {
        const char* name;
        std::vector<int> keys;
    };
    const Chord chords[] = { { "C3 G3 C4 E4", { 48, 55, 60, 64 } },
                             { "C2 G2 C3", { 36, 43, 48 } },
                             { "C3 E3 G3 B3 D4", { 48, 52, 55, 59, 62 } },
                             { "C5 E5 G5 C6", { 72, 76, 79, 84 } } };
    for (const auto& chord : chords)
        for (int velocity : { 90, 127 })
        {
            float peak = 0.0f;
            renderPreset (f, notes (chord.keys, velocity), &peak, 1.0);
            EXPECT_LT (peak, 0.98f) << f.name() << ": " << chord.name << " at velocity " << velocity;
        }
}

INSTANTIATE_TEST_SUITE_P (Bank, FactoryPreset, ::testing::ValuesIn (bankFileNames()),
                          [] (const ::testing::TestParamInfo<std::string>& parameter) {
                              std::string n = parameter.param.substr (0, parameter.param.find ('.'));
                              for (char& ch : n)
                                  if (! std::isalnum ((unsigned char) ch))
                                      ch = '_';
                              return n;
                          });

TEST (FactoryBank, NoTwoPresetsSoundAlike)
{
    std::vector<std::vector<double>> f;
    for (const auto& b : bank())
        f.push_back (features (listen (b)));
    ASSERT_EQ (f.size(), bank().size());

    // The measure itself: every preset rendered again is close to itself
    // (noise and free-running modulation make renders differ a little), so a
    // distance above kMinDistance is a difference in sound.
    double worstSelf = 0.0;
    for (size_t i = 0; i < f.size(); ++i)
    {
        const double d = soundDistance (features (listen (bank()[i])), f[i]);
        worstSelf = std::max (worstSelf, d);
        EXPECT_LT (d, kMinDistance / 2) << bank()[i].name() << " rendered twice";
    }
    std::cout << "largest distance of a preset from itself: " << worstSelf << " dB\n";

    double closest = 1.0e9;
    std::string pair;
    for (size_t i = 0; i < f.size(); ++i)
        for (size_t j = i + 1; j < f.size(); ++j)
        {
            const double d = soundDistance (f[i], f[j]);
            if (d < closest)
            {
                closest = d;
                pair = bank()[i].name() + " / " + bank()[j].name();
            }
            EXPECT_GE (d, kMinDistance) << bank()[i].name() << " and " << bank()[j].name() << " sound alike";
        }
    std::cout << "closest pair: " << pair << " at " << closest << " dB\n";
}

// solvane-host --preset: a file goes into the module whole or not at all, and
// a file the module would not take is reported, never played as if loaded.
TEST (PresetFileLoad, TakesAGoodFileAndReportsBadOnes)
{
    ASSERT_FALSE (bank().empty());
    const auto& good = bank().front();
    const auto dir = juce::File::createTempFile ("bank-load");
    ASSERT_TRUE (dir.createDirectory().wasOk());
    struct Cleanup
    {
        juce::File d;
        ~Cleanup() { d.deleteRecursively(); }
    } cleanup { dir };

    auto plugin = freshInstance();
    ASSERT_NE (plugin, nullptr);
    auto parameterNow = [&plugin] (int index) {
        juce::MemoryBlock now;
        juce::VSTPluginFormat::getChunkData (plugin.get(), now, true);
        float v = -1.0f;
        if (now.getSize() >= (size_t) (4 * index + 4))
            std::memcpy (&v, static_cast<const char*> (now.getData()) + 4 * index, 4);
        return v;
    };

    juce::String name, error;
    const auto goodFile = dir.getChildFile ("good.SolvaneKVPreset");
    ASSERT_TRUE (goodFile.replaceWithData (good.bytes.getData(), good.bytes.getSize()));
    EXPECT_TRUE (solvanehost::loadPresetFile (*plugin, goodFile, name, error)) << error;
    EXPECT_EQ (name.toStdString(), good.name());
    EXPECT_EQ (parameterNow (1), good.parameter (1));

    // Wrong sizes: a byte short, a byte long, only the description.
    for (size_t size : { kFileSize - 1, kFileSize + 1, kDescriptionSize })
    {
        juce::MemoryBlock bytes (good.bytes);
        bytes.setSize (size, true);
        const auto f = dir.getChildFile ("size" + juce::String ((int) size) + ".SolvaneKVPreset");
        ASSERT_TRUE (f.replaceWithData (bytes.getData(), bytes.getSize()));
        error.clear();
        EXPECT_FALSE (solvanehost::loadPresetFile (*plugin, f, name, error)) << size;
        EXPECT_TRUE (error.contains ("not a preset file")) << error;
    }

    // The right size, but a parameter outside [0, 1]: the module refuses the
    // image and keeps the sound it had.
    {
        juce::MemoryBlock bytes (good.bytes);
        const float outside = 1.5f;
        std::memcpy (static_cast<char*> (bytes.getData()) + kDescriptionSize + 4 * 1, &outside, 4);
        const auto f = dir.getChildFile ("damaged.SolvaneKVPreset");
        ASSERT_TRUE (f.replaceWithData (bytes.getData(), bytes.getSize()));
        error.clear();
        EXPECT_FALSE (solvanehost::loadPresetFile (*plugin, f, name, error));
        EXPECT_TRUE (error.contains ("did not take")) << error;
        EXPECT_EQ (parameterNow (1), good.parameter (1)) << "the sound before the damaged file stays";
    }

    error.clear();
    EXPECT_FALSE (solvanehost::loadPresetFile (*plugin, dir.getChildFile ("missing.SolvaneKVPreset"), name, error));
    EXPECT_TRUE (error.contains ("cannot read")) << error;
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
