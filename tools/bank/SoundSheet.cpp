/*
 * Parses sound sheets (line-oriented NAME = VALUE text) into a Sheet holding a name, comments, one
 * category bit, an optional capture, and an ordered list of parameter index and value pairs in
 * 0..1. parseSheet reads the text line by line, strips remarks, and hands each key to a handler.
 * Plain names go through parameterIndex and parseValue, spline.* keys go through parseSpline, and
 * mod.* keys go through parseModulation, and every handler appends to Sheet::values in file order.
 * Choice labels become k / 100, and values given with units are turned into knob values by
 * inverting the curves stated in the comments. The first error stops parsing and reports the file
 * name and line number.
 */
#include "SoundSheet.h"

#include "core/ParameterIds.h"
#include "protocol/PresetMetaData.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

namespace solvane::bank
{
namespace
{
// The names a sheet uses: the engine's own identifiers for the controls.
const std::map<std::string, int>& namedParameters()
{
    using namespace param;
    // clang-format off
    static const std::map<std::string, int> names = {
        { "decimate", decimate }, { "cutoff", cutoff }, { "resonance", resonance },
        { "cutoffEnvAmount", cutoffEnvAmount }, { "glide", glide },
        { "ampAttack", ampAttack }, { "ampDecay", ampDecay }, { "ampSustain", ampSustain }, { "ampRelease", ampRelease },
        { "filterAttack", filterAttack }, { "filterDecay", filterDecay }, { "filterSustain", filterSustain },
        { "filterRelease", filterRelease },
        { "osc1Detune", osc1Detune }, { "osc1Level", osc1Level }, { "osc1Count", osc1Count },
        { "osc1PwmAmount", osc1PwmAmount }, { "osc1PwmSpeed", osc1PwmSpeed }, { "osc1Shape", osc1Shape },
        { "osc2Detune", osc2Detune }, { "osc2Level", osc2Level }, { "osc2Count", osc2Count },
        { "osc2PwmAmount", osc2PwmAmount }, { "osc2PwmSpeed", osc2PwmSpeed }, { "osc2Shape", osc2Shape },
        { "osc2NoteShift", osc2NoteShift }, { "osc2FineTune", osc2FineTune },
        { "echoMix", echoMix }, { "echoTime", echoTime }, { "echoStereo", echoStereo },
        { "reverbMix", reverbMix }, { "reverbSize", reverbSize }, { "reverbColour", reverbColour },
        { "volume", volume }, { "panning", panning }, { "saturation", saturation }, { "notesMode", notesMode },
        { "filterType", filterType }, { "filterKeyFollow", filterKeyFollow },
        { "chorusMix", chorusMix }, { "chorusMod", chorusMod }, { "chorusRate", chorusRate }, { "chorusTime", chorusTime },
        { "voiceSaturation", voiceSaturation }, { "eqLow", eqLow }, { "eqMid", eqMid }, { "eqHigh", eqHigh },
        { "velocityToVolume", velocityToVolume }, { "filterEffect", filterEffect }, { "noiseVolume", noiseVolume },
        { "oscMorphMode", oscMorphMode },
        { "lfo2OneShot", lfo2OneShot }, { "lfo2Rate", lfo2Rate }, { "lfo2Sync", lfo2Sync }, { "lfo1Sync", lfo1Sync },
        { "lfo1OneShot", lfo1OneShot }, { "lfo2Shape", lfo2Shape }, { "lfo1Offset", lfo1Offset },
        { "osc3Shape", osc3Shape }, { "osc3Level", osc3Level }, { "osc3Octave", osc3Octave },
        { "lfo1Rate", lfo1Rate }, { "lfo1ToLfo2", lfo1ToLfo2 }, { "echoColour", echoColour }, { "echoFeedback", echoFeedback },
        { "lfo1Shape", lfo1Shape }, { "pitchBendRange", pitchBendRange },
        { "ampAttackShape", ampAttackShape }, { "ampDecayShape", ampDecayShape }, { "ampReleaseShape", ampReleaseShape },
        { "filterAttackShape", filterAttackShape }, { "filterDecayShape", filterDecayShape },
        { "filterReleaseShape", filterReleaseShape },
        { "osc4Level", osc4Level }, { "osc4NoteShift", osc4NoteShift }, { "osc4FineTune", osc4FineTune },
        { "saturationType", saturationType }, { "lfo2Offset", lfo2Offset }, { "overdrive", overdrive },
        { "reverbType", reverbType }, { "captureSize", captureSize }, { "unison", unison }, { "unisonDetune", unisonDetune },
    };
    // clang-format on
    return names;
}

using Labels = std::vector<std::string>;

// Choice controls take their option labels; option k is stored as k / 100.
const std::map<int, Labels>& choiceLabels()
{
    using namespace param;
    // A single list shared by both LFO shape controls.
    static const Labels lfoShapes { "sine", "revSaw", "saw", "triangle", "square", "ohSnap" };
    static const std::map<int, Labels> labels = {
        { notesMode, { "polyphonic", "retrigger", "monophonic" } },
        { filterType, { "lowpass", "ladder", "highpass", "doubleLadder", "bandpass" } },
        { oscMorphMode, { "morph", "switch" } },
        { lfo1OneShot, { "loop", "oneShot" } },
        { lfo2OneShot, { "loop", "oneShot" } },
        { lfo1Sync, { "free", "sync" } },
        { lfo2Sync, { "free", "sync" } },
        { lfo1Shape, lfoShapes },
        { lfo2Shape, lfoShapes },
        { osc3Shape, { "sine", "triangle", "saw", "square", "ohSnap" } },
        { saturationType, { "classic1", "classic2", "tube1", "tube2", "compressor", "varuzTube" } },
        { reverbType, { "mix1", "mix2" } },
        { unison, { "1voice", "2voices", "4voices" } },
    };
    return labels;
}

// Options 0 to 3; parseSpline maps end to 10 itself.
const Labels kSplineKinds { "stop", "linear", "quadratic", "cubic" }; // and "end" = 10
const Labels kModAxes { "off", "horizontal", "vertical" };
const Labels kModModes { "note", "beat", "lfo1", "lfo2", "ampEnv", "filterEnv", "ampEnvInv", "filterEnvInv", "hz" };
const Labels kModWaves { "sine", "triangle", "saw", "revSaw", "square", "oscShape", "ohSnap", "sampleHold", "sampleGlide" };
const Labels kModSources { "lfo1", "lfo2", "ampEnv", "filterEnv", "velocity" };
// A row's position in this list is its offset inside a source's block of the modulation matrix.
const Labels kModRows { "volume", "pitch", "noise", "osc1Level", "osc2Level", "osc3Level", "osc4Level", "osc1Pitch",
                        "osc2Pitch", "osc3Pitch", "osc4Pitch", "osc1Pwm", "osc2Pwm", "cutoff", "resonance", "decimate" };

std::string trim (const std::string& s)
{
    // Strips only spaces, tabs and carriage returns, so lines with Windows line endings parse too;
    // a blank line gives an empty string.
    const auto a = s.find_first_not_of (" \t\r");
    if (a == std::string::npos)
        return {};
    const auto b = s.find_last_not_of (" \t\r");
    return s.substr (a, b - a + 1);
}

std::vector<std::string> words (const std::string& s)
{
    // Splits on any run of whitespace.
    std::istringstream in (s);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back (w);
    return out;
}

// Needs an exact, case-sensitive match and returns -1 when there is none.
int labelIndex (const Labels& labels, const std::string& word)
{
    for (size_t i = 0; i < labels.size(); ++i)
        if (labels[i] == word)
            return (int) i;
    return -1;
}

bool number (const std::string& text, double& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    out = std::strtod (text.c_str(), &end);
    // The whole text must be consumed, so 0.5x fails. strtod also reads inf and nan, which
    // isfinite rejects.
    return end != nullptr && *end == 0 && std::isfinite (out);
}

// A choice option as the engine decodes it: trunc(100 v + 0.5) = k.
float option (int k) { return (float) k / 100.0f; }

// Stage length in seconds to the knob value: a stage lasts 1 / ((1 - s) k + 0.2)
// seconds with s = v^0.03, k = 300 for attacks and 150 for decays and releases.
bool stageValue (double seconds, bool attack, float& out)
{
    const double k = attack ? 300.0 : 150.0;
    if (! (seconds > 0.0) || seconds > 5.0)
        return false;
    // Solves seconds = 1 / ((1 - s) k + 0.2) for s. Example for a 0.1 s attack: 1 / 0.1 - 0.2 =
    // 9.8, divided by 300 gives 0.0327, so s = 0.9673 and v = s^(1/0.03) ≈ 0.33. Exactly 5 s gives
    // s = 1 and v = 1, while longer lengths would push v past 1 and are refused above.
    const double s = 1.0 - (1.0 / seconds - 0.2) / k;
    if (s <= 0.0)
    {
        // Stages shorter than the fastest the curve reaches (about 3.3 ms for attacks and 6.7 ms
        // for decays and releases) are clamped to 0 rather than refused.
        out = 0.0f;
        return true;
    }
    out = (float) std::pow (s, 1.0 / 0.03);
    return true;
}

bool isStage (int index)
{
    using namespace param;
    return index == ampAttack || index == ampDecay || index == ampRelease || index == filterAttack || index == filterDecay
           || index == filterRelease;
}

// One value text for a parameter: a number in [0, 1], a choice label, or a
// number with a unit the control understands.
bool parseValue (int index, const std::string& text, float& out, std::string& why)
{
    using namespace param;
    const auto w = words (text);
    if (w.empty())
    {
        why = "no value";
        return false;
    }
    // A label is tried only when the value is a single word. Otherwise the value falls through to
    // the number cases, so a choice control also accepts a bare number in 0..1.
    if (const auto c = choiceLabels().find (index); c != choiceLabels().end() && w.size() == 1)
        if (const int k = labelIndex (c->second, w[0]); k >= 0)
        {
            out = option (k);
            return true;
        }

    double v = 0.0;
    if (! number (w[0], v))
    {
        why = "not a number or a known label: " + text;
        return false;
    }
    if (w.size() == 1)
    {
        if (v < 0.0 || v > 1.0)
        {
            why = "value outside 0..1: " + text;
            return false;
        }
        out = (float) v;
        return true;
    }
    const std::string& unit = w[1];
    if (w.size() == 2 && (unit == "s" || unit == "ms") && isStage (index))
    {
        const bool attack = index == ampAttack || index == filterAttack;
        if (stageValue (unit == "ms" ? v / 1000.0 : v, attack, out))
            return true;
        why = "stage length outside 3 ms .. 5 s: " + text;
        return false;
    }
    if (w.size() == 2 && unit == "Hz" && (index == lfo1Rate || index == lfo2Rate))
    {
        // free rate = 30 v^3 + 0.05 Hz
        if (v < 0.05 || v > 30.05)
        {
            why = "LFO rate outside 0.05 .. 30.05 Hz: " + text;
            return false;
        }
        // Inverse of the rate curve. Example: 3.8 Hz gives (3.8 - 0.05) / 30 = 0.125, and its cube
        // root is 0.5.
        out = (float) std::cbrt ((v - 0.05) / 30.0);
        return true;
    }
    if (w.size() == 2 && unit == "st" && (index == osc2NoteShift || index == osc4NoteShift))
    {
        // floor(48 v) - 24 semitones; aim at the middle of the step
        if (v != std::floor (v) || v < -24 || v > 24)
        {
            why = "semitones must be whole, -24 .. 24: " + text;
            return false;
        }
        // Example: +7 st gives (7 + 24.5) / 48 = 0.65625, and floor (48 × 0.65625) - 24 = 31 - 24
        // = 7. For +24 the result would exceed 1, so it is clamped to 1, which still decodes to
        // 24.
        out = (float) std::min (1.0, (v + 24.0 + 0.5) / 48.0);
        return true;
    }
    if (w.size() == 2 && unit == "oct" && index == osc3Octave)
    {
        if (v != std::floor (v) || v < -2 || v > 2)
        {
            why = "octave must be -2 .. 2: " + text;
            return false;
        }
        // Maps -2 to 0, 0 to 0.5 and +2 to 1.
        out = (float) ((v + 2.0) / 4.0);
        return true;
    }
    why = "unit not understood here: " + text;
    return false;
}

bool parseSpline (const std::string& key, const std::string& text, Sheet& sheet, std::string& why)
{
    // spline.K, spline.K.c1, spline.K.c2, spline.K.modG
    const auto rest = key.substr (7);
    // rest is what follows spline., for example 3.c1. Without a dot, substr (0, npos) takes the
    // whole point number.
    const auto dot = rest.find ('.');
    double kd = 0.0;
    if (! number (rest.substr (0, dot), kd) || kd < 0 || kd > 15 || kd != std::floor (kd))
    {
        why = "spline point number must be 0..15";
        return false;
    }
    // Each point has its own block of parameters starting at splineFirst. Offsets 1 and 2 hold x
    // and y, 3 and 4 hold c1, 5 and 6 hold c2, 7 holds the kind, and 8 to 22 hold three modulation
    // groups of five.
    const int base = param::splineFirst + param::splineBlockSize * (int) kd;
    const std::string part = dot == std::string::npos ? "" : rest.substr (dot + 1);
    const auto w = words (text);
    auto unit = [&why] (const std::string& t, float& v) {
        double d = 0.0;
        if (! number (t, d) || d < 0.0 || d > 1.0)
        {
            why = "coordinate outside 0..1: " + t;
            return false;
        }
        v = (float) d;
        return true;
    };

    if (part.empty() || part == "c1" || part == "c2")
    {
        const bool point = part.empty();
        if (w.size() != (point ? 3u : 2u))
        {
            why = point ? "a point is: x y kind" : "a control point is: x y";
            return false;
        }
        float x = 0, y = 0;
        if (! unit (w[0], x) || ! unit (w[1], y))
            return false;
        // Example: spline.2.c2 = 0.3 0.4 writes base + 5 and base + 6, where base = splineFirst +
        // 2 × splineBlockSize.
        const int offset = point ? 1 : (part == "c1" ? 3 : 5);
        sheet.values.emplace_back (base + offset, x);
        sheet.values.emplace_back (base + offset + 1, y);
        if (point)
        {
            const int kind = w[2] == "end" ? 10 : labelIndex (kSplineKinds, w[2]);
            if (kind < 0)
            {
                why = "kind must be stop, linear, quadratic, cubic or end";
                return false;
            }
            sheet.values.emplace_back (base + 7, option (kind));
        }
        return true;
    }
    // Only mod0, mod1 and mod2 are accepted.
    if (part.size() == 4 && part.compare (0, 3, "mod") == 0 && part[3] >= '0' && part[3] <= '2')
    {
        if (w.size() != 5)
        {
            why = "a point modulation is: axis depth mode speed wave";
            return false;
        }
        const int axis = labelIndex (kModAxes, w[0]), mode = labelIndex (kModModes, w[2]),
                  wave = labelIndex (kModWaves, w[4]);
        float depth = 0, speed = 0;
        if (axis < 0 || mode < 0 || wave < 0)
        {
            why = "unknown axis, mode or wave in: " + text;
            return false;
        }
        if (! unit (w[1], depth) || ! unit (w[3], speed))
            return false;
        // Example: mod2 writes its five values to base + 18 through base + 22.
        const int g = base + 8 + 5 * (part[3] - '0');
        sheet.values.emplace_back (g, option (axis));
        sheet.values.emplace_back (g + 1, depth);
        sheet.values.emplace_back (g + 2, option (mode));
        sheet.values.emplace_back (g + 3, speed);
        sheet.values.emplace_back (g + 4, option (wave));
        return true;
    }
    why = "unknown spline field: " + key;
    return false;
}

bool parseModulation (const std::string& key, const std::string& text, Sheet& sheet, std::string& why)
{
    // Skips the four characters of mod., leaving for example ampEnv.cutoff.
    const auto rest = key.substr (4);
    const auto dot = rest.find ('.');
    const int source = labelIndex (kModSources, rest.substr (0, dot));
    const int row = dot == std::string::npos ? -1 : labelIndex (kModRows, rest.substr (dot + 1));
    double v = 0.0;
    if (source < 0 || row < 0)
    {
        why = "modulation is mod.SOURCE.DESTINATION: " + key;
        return false;
    }
    if (! number (trim (text), v) || v < 0.0 || v > 1.0)
    {
        why = "modulation amount outside 0..1: " + text;
        return false;
    }
    // Each source takes a stride of 20 parameters. Example: mod.ampEnv.cutoff is source 2 and row
    // 13, giving modMatrixFirst + 53.
    sheet.values.emplace_back (param::modMatrixFirst + row + 20 * source, (float) v);
    return true;
}
} // namespace

// Looks up a known name first. Failing that, it accepts par N, where N is a whole number from 0 to
// kNumParameters - 1: par 12 gives 12, while par 1.5 or an unknown name gives -1.
int parameterIndex (const std::string& name)
{
    if (const auto it = namedParameters().find (name); it != namedParameters().end())
        return it->second;
    if (name.compare (0, 4, "par ") == 0)
    {
        double v = 0.0;
        if (number (trim (name.substr (4)), v) && v == std::floor (v) && v >= 0 && v < kNumParameters)
            return (int) v;
    }
    return -1;
}

bool parseSheet (const std::string& fileName, const std::string& text, Sheet& out, std::string& error)
{
    // Resets the output, so a Sheet that is reused starts empty.
    out = Sheet {};
    out.file = fileName;
    std::istringstream in (text);
    int lineNumber = 0;
    // Every line is counted, blanks and remarks included, so error line numbers match the file.
    for (std::string line; std::getline (in, line);)
    {
        ++lineNumber;
        auto fail = [&] (const std::string& why) {
            error = fileName + ":" + std::to_string (lineNumber) + ": " + why;
            return false;
        };
        line = trim (line);
        if (line.empty() || line[0] == '#')
            continue;
        // The split is at the first =, so a value may itself contain =.
        const auto eq = line.find ('=');
        if (eq == std::string::npos)
            return fail ("expected NAME = VALUE");
        const std::string key = trim (line.substr (0, eq));
        std::string value = trim (line.substr (eq + 1));
        // Names and comments are text and may hold '#'; anywhere else it
        // starts a remark.
        if (const auto hash = value.find ('#'); hash != std::string::npos && key != "name" && key != "comments")
            value = trim (value.substr (0, hash));

        if (key == "name")
        {
            // The program keeps 24 characters of its name.
            if (value.empty() || value.size() > 24)
                return fail ("a name has 1 to 24 characters");
            out.name = value;
        }
        else if (key == "comments")
        {
            // The description carries at most 127 characters.
            if (value.size() > 127)
                return fail ("comments are at most 127 characters (" + std::to_string (value.size()) + ")");
            out.comments = value;
        }
        else if (key == "category")
        {
            // Only one category is kept; a later category line replaces the earlier one.
            int bit = -1;
            for (int i = 0; i < kNumPresetCategories; ++i)
                if (value == categoryName (i))
                    bit = i;
            if (bit < 0)
                return fail ("category is bass, keys, pads, drums or lead");
            out.categories = 1 << bit;
        }
        else if (key == "capture")
        {
            const auto w = words (value);
            double note = 0, seconds = 0;
            // A fractional note passes this check and is truncated to a whole note below.
            if (w.size() != 2 || ! number (w[0], note) || ! number (w[1], seconds) || note < 0 || note > 127
                || seconds <= 0.05 || seconds > 4.0)
                return fail ("capture is: NOTE SECONDS (0.05 .. 4 s)");
            if (out.capture)
                return fail ("one capture per sheet");
            out.capture = true;
            // Marks where the values split, so makePreset can apply the values before and after
            // the capture separately.
            out.valuesBeforeCapture = out.values.size();
            out.captureNote = (int) note;
            out.captureSeconds = seconds;
        }
        else if (key.compare (0, 7, "spline.") == 0)
        {
            std::string why;
            if (! parseSpline (key, value, out, why))
                return fail (why);
        }
        else if (key.compare (0, 4, "mod.") == 0)
        {
            std::string why;
            if (! parseModulation (key, value, out, why))
                return fail (why);
        }
        else
        {
            const int index = parameterIndex (key);
            if (index < 0)
                return fail ("unknown parameter: " + key);
            float v = 0.0f;
            std::string why;
            if (! parseValue (index, value, v, why))
                return fail (why);
            // A parameter given twice is appended twice. makePreset applies values in order, so
            // the later line wins.
            out.values.emplace_back (index, v);
        }
    }
    // Required fields are checked only after every line has been read, and a later name or
    // comments line overwrites an earlier one.
    if (out.name.empty() || out.categories == 0 || out.comments.empty())
    {
        error = fileName + ": every sheet needs a name, a category and comments";
        return false;
    }
    return true;
}
} // namespace solvane::bank
