// solvane-bank: turns sound sheets (readable parameter sets, one .txt per
// preset) into ".SolvaneKVPreset" files. Every file is written by the plug-in's
// own processor from the sound it was given, as the presets page would save it.
#include "SoundSheet.h"

#include "core/ParameterIds.h"
#include "protocol/PresetFileFormat.h"
#include "protocol/ProgramImage.h"
#include "plugin/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <set>

namespace
{
// Written as the author of every preset the tool makes.
constexpr const char* kAuthor = "factory";
// A fixed date keeps a rebuilt bank byte-identical when no sheet changed.
constexpr const char* kBankDate = "2026-12-14 00:00:00";
// The sample rate and block size are used both to prepare the processor and to size the blocks in
// renderNote.
constexpr double kSampleRate = 44100.0;
constexpr int kBlock = 256;

void renderNote (ZuviDevi2AudioProcessor& p, int note, double seconds)
{
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    // Example: 1.5 s at 44100 Hz is 66150 samples, and 66150 / 256 = 258.4, which rounds up to 259
    // blocks.
    const int blocks = (int) std::ceil (seconds * kSampleRate / kBlock);
    for (int b = 0; b < blocks; ++b)
    {
        midi.clear();
        // The note-on is sent on channel 1 at velocity 100 at sample 0 of the first block. No
        // note-off follows, so the note is held for the whole render and the output is discarded.
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        // Cleared before every block because processBlock renders in place into the same buffer.
        buffer.clear();
        p.processBlock (buffer, midi);
    }
}

bool makePreset (const solvane::bank::Sheet& sheet, std::vector<std::uint8_t>& bytes, std::string& error)
{
    // A new processor for each sheet, so nothing set by an earlier sheet carries into the next.
    ZuviDevi2AudioProcessor processor;
    processor.prepareToPlay (kSampleRate, kBlock);
    // Without a capture every value is applied here. With one, only the values listed before the
    // capture line are applied now, and the rest are applied after the waveform is taken.
    const size_t beforeCapture = sheet.capture ? sheet.valuesBeforeCapture : sheet.values.size();
    for (size_t i = 0; i < beforeCapture; ++i)
        processor.setParameter (sheet.values[i].first, sheet.values[i].second);

    if (sheet.capture)
    {
        // Re-apply the sound as a preset load does, so everything the
        // parameters set up is in place before it is played and captured.
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        processor.loadFromBytes (state.getData(), (int) state.getSize(), true);
        renderNote (processor, sheet.captureNote, sheet.captureSeconds);
        // Runs after the note has played, so the capture sees the sound the earlier values set up.
        processor.captureWaveform();
        processor.setParameter (solvane::param::osc3Shape, 0.04f); // "OH SNAP!", as the page selects it
        // Applied after the fixed osc3Shape, so a sheet can still override it below its capture
        // line.
        for (size_t i = beforeCapture; i < sheet.values.size(); ++i)
            processor.setParameter (sheet.values[i].first, sheet.values[i].second);
    }

    // The name and comments go into the program record before the state is taken, so the image
    // carries them.
    auto& record = processor.getCurrentProgramRecord();
    setFieldText (record.name, sheet.name);
    setFieldText (record.comments, sheet.comments);

    juce::MemoryBlock image;
    processor.getStateInformation (image);
    // Fails the sheet when the processor would refuse to load its own image.
    if (! solvane::image::isAcceptable (image.getData(), image.getSize()))
    {
        error = sheet.file + ": the processor made an image it would not accept";
        return false;
    }

    auto d = makeEmptyPresetMetaData();
    // The numbers are the longest text each metadata field takes.
    setFieldText (d.name, sheet.name, 127);
    setFieldText (d.author, kAuthor, 127);
    setFieldText (d.comments, sheet.comments, 127);
    setFieldText (d.lastModified, kBankDate, 31);
    d.presetPublic = 1;
    d.categories = sheet.categories;
    d.programVersion = solvane::image::kVersion;
    // Packs the metadata and the program image into the bytes of one preset file.
    bytes = solvane::presetfile::join (d, image.getData(), image.getSize());
    return true;
}

int usage()
{
    std::cerr << "usage: solvane-bank SHEETS-DIR OUT-DIR\n"
                 "       solvane-bank --table SHEETS-DIR\n"
                 "  writes one .SolvaneKVPreset per SHEETS-DIR/*.txt into OUT-DIR and removes\n"
                 "  presets there that no sheet makes any more; --table prints the bank as a\n"
                 "  Markdown table (category, name, comments) for the README\n";
    return 2;
}

// Table cells may not hold "|"; comments quote knob labels with '"'.
std::string cell (const std::string& text)
{
    // Example: a|b becomes a\|b.
    std::string out;
    for (char c : text)
        out += c == '|' ? std::string ("\\|") : std::string (1, c);
    return out;
}

int printTable (const juce::Array<juce::File>& sheetFiles)
{
    std::vector<solvane::bank::Sheet> sheets;
    for (const auto& f : sheetFiles)
    {
        solvane::bank::Sheet sheet;
        std::string error;
        if (! solvane::bank::parseSheet (f.getFileName().toStdString(), f.loadFileAsString().toStdString(), sheet, error))
        {
            std::cerr << "solvane-bank: " << error << "\n";
            return 1;
        }
        sheets.push_back (sheet);
    }
    // Sorts by the numeric category mask. The stable sort keeps the sorted file-name order within
    // each category.
    std::stable_sort (sheets.begin(), sheets.end(), [] (const auto& a, const auto& b) { return a.categories < b.categories; });
    std::cout << "| Category | Preset | What to play, which knobs matter |\n|---|---|---|\n";
    for (const auto& s : sheets)
        std::cout << "| " << categoriesToString (s.categories) << " | " << cell (s.name) << " | " << cell (s.comments) << " |\n";
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    if (argc != 3)
        return usage();
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    if (juce::String (argv[1]) == "--table")
    {
        // Searches only the folder itself, not subfolders.
        auto files = cwd.getChildFile (argv[2]).findChildFiles (juce::File::findFiles, false, "*.txt");
        files.sort();
        // An empty folder is a usage error and exits with 2.
        return files.isEmpty() ? usage() : printTable (files);
    }
    const juce::File sheetsDir = cwd.getChildFile (argv[1]);
    const juce::File outDir = cwd.getChildFile (argv[2]);
    if (! sheetsDir.isDirectory())
    {
        std::cerr << "solvane-bank: no folder " << sheetsDir.getFullPathName() << "\n";
        return 1;
    }
    // createDirectory also succeeds when the folder already exists.
    if (! outDir.createDirectory().wasOk())
    {
        std::cerr << "solvane-bank: cannot make " << outDir.getFullPathName() << "\n";
        return 1;
    }

    auto sheetFiles = sheetsDir.findChildFiles (juce::File::findFiles, false, "*.txt");
    sheetFiles.sort();
    if (sheetFiles.isEmpty())
    {
        std::cerr << "solvane-bank: no sheets in " << sheetsDir.getFullPathName() << "\n";
        return 1;
    }

    // Used both to catch two sheets that make the same file name and, after the loop, to decide
    // which files to keep.
    std::map<std::string, std::string> written; // file name -> sheet
    std::map<std::string, int> perCategory;
    int failures = 0;
    for (const auto& f : sheetFiles)
    {
        solvane::bank::Sheet sheet;
        std::string error;
        if (! solvane::bank::parseSheet (f.getFileName().toStdString(), f.loadFileAsString().toStdString(), sheet, error))
        {
            std::cerr << "solvane-bank: " << error << "\n";
            ++failures;
            continue;
        }
        std::vector<std::uint8_t> bytes;
        if (! makePreset (sheet, bytes, error))
        {
            std::cerr << "solvane-bank: " << error << "\n";
            ++failures;
            continue;
        }
        // The file name comes from the description split back out of the finished bytes.
        const auto description = solvane::presetfile::split (bytes.data(), bytes.size()).description;
        const std::string fileName = presetFileName (description);
        if (const auto clash = written.find (fileName); clash != written.end())
        {
            std::cerr << "solvane-bank: " << sheet.file << " and " << clash->second << " both make " << fileName << "\n";
            ++failures;
            continue;
        }
        // Recorded before the unchanged-file check, so the removal pass below also keeps presets
        // that were not rewritten.
        written[fileName] = sheet.file;
        ++perCategory[categoriesToString (sheet.categories)];
        const auto target = outDir.getChildFile (fileName);
        juce::MemoryBlock existing;
        // Skips writing when the bytes are identical, which leaves the existing file and its
        // timestamp alone.
        if (target.loadFileAsData (existing) && existing.getSize() == bytes.size()
            && std::memcmp (existing.getData(), bytes.data(), bytes.size()) == 0)
            continue;
        if (! target.replaceWithData (bytes.data(), bytes.size()))
        {
            std::cerr << "solvane-bank: cannot write " << target.getFullPathName() << "\n";
            ++failures;
            continue;
        }
        std::cout << "wrote " << fileName << "\n";
    }
    // Any failure stops the run before the removal pass, so a sheet that failed to build cannot
    // cause its preset to be deleted.
    if (failures > 0)
    {
        std::cerr << "solvane-bank: " << failures << " sheet(s) failed; nothing removed\n";
        return 1;
    }

    // Only files with the preset extension directly inside OUT-DIR are candidates for removal.
    for (const auto& old : outDir.findChildFiles (juce::File::findFiles, false, juce::String ("*") + solvane::presetfile::kExtension))
        if (written.count (old.getFileName().toStdString()) == 0)
        {
            std::cout << "removed " << old.getFileName() << " (no sheet makes it)\n";
            old.deleteFile();
        }

    std::cout << written.size() << " presets:";
    // std::map prints the categories sorted by their text.
    for (const auto& [category, n] : perCategory)
        std::cout << " " << category << " " << n;
    std::cout << "\n";
    return 0;
}
