// The cost of previews: one preset rendered (6 s of audio through the engine),
// encoded as Ogg Vorbis and its picture made, per phrase; and the factory bank
// imported into a fresh SQLite storage with every preview made. CPU time.
#include "PresetImport.h"
#include "PresetStore.h"
#include "page/PreviewPicture.h"
#include "page/PreviewQueue.h"
#include "page/PreviewRenderer.h"
#include "page/VorbisCodec.h"
#include "protocol/PresetFileFormat.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
// Builds the path "factory_<name>.SolvaneKVPreset" inside the factory bank folder.
preview::PresetFileContents bankPreset (const std::string& name)
{
    return preview::readPresetFile ((fs::path (SOLVANE_FACTORY_BANK) / ("factory_" + name + ".SolvaneKVPreset")).string());
}

// One preset of each phrase: a pad's chord, a bass line, a drum pattern, a lead's melody.
const char* const kPresets[] = { "Warm_Strings", "Acid_Squelch", "Tight_Snare", "Supersaw_Lead" };

// state.range(0) runs from 0 to 3 and picks the preset from kPresets.
void PreviewOfOnePreset (benchmark::State& state)
{
    const auto preset = bankPreset (kPresets[state.range (0)]);
    std::size_t bytes = 0;
    // Each iteration renders, encodes and profiles the preset. The byte count kept is the one from
    // the last iteration.
    for (auto _ : state)
    {
        const auto rendered = preview::renderPreview (preset.image.data(), preset.image.size(), preset.categories);
        if (! rendered.ok)
        {
            // After SkipWithError the function must leave the loop, hence the return.
            state.SkipWithError (rendered.problem.c_str());
            return;
        }
        const auto encoded = preview::encodeVorbis (rendered.left, rendered.right, (int) preview::kSampleRate);
        const auto profile = preview::loudnessProfile (rendered.left, rendered.right, (int) preview::kSampleRate);
        bytes = encoded.bytes.size();
        // Keeps the loudness profile from being optimised away, since nothing else uses it.
        benchmark::DoNotOptimize (profile.data());
    }
    state.SetLabel (kPresets[state.range (0)]);
    state.counters["preview_bytes"] = (double) bytes;
}
// One run per preset, five iterations each. Process CPU time counts the work done on every thread.
BENCHMARK (PreviewOfOnePreset)->DenseRange (0, 3)->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations (5);

void FactoryBankImportWithPreviews (benchmark::State& state)
{
    // The process id in the folder name keeps concurrent runs apart.
    const auto folder = fs::temp_directory_path() / ("solvane-preview-bench-" + std::to_string (getpid()));
    std::int64_t previews = 0, bytes = 0;
    for (auto _ : state)
    {
        // Clearing the folder and opening a new store are not timed. Only the import and the
        // preview rendering are.
        state.PauseTiming();
        fs::remove_all (folder);
        fs::create_directories (folder);
        auto store = openPresetStore ("sqlite://" + (folder / "presets.db").string(), 2);
        std::ostringstream out, err;
        state.ResumeTiming();

        importPresetFiles (*store, { SOLVANE_FACTORY_BANK }, {}, out, err);
        PreviewQueue::Settings settings;
        settings.workers = 0; // this thread renders
        settings.workerName = "bench";
        PreviewQueue queue (*store, settings);
        // runOne is called until it returns false, which drains the queue on this thread.
        while (queue.runOne())
        {
        }
        previews = queue.finishedCount();

        // The byte tally and the cleanup are not timed.
        state.PauseTiming();
        bytes = 0;
        PresetQuery all;
        // Only the first 1000 listed presets count toward the byte total.
        all.limit = 1000;
        for (const auto& p : store->listPresets (all).presets)
            if (const auto kept = store->loadPreview (p.author, p.name))
                bytes += (std::int64_t) kept->audio.size();
        // The store is closed before its folder is deleted.
        store.reset();
        fs::remove_all (folder);
        state.ResumeTiming();
    }
    state.counters["previews"] = (double) previews;
    state.counters["preview_bytes_total"] = (double) bytes;
}
BENCHMARK (FactoryBankImportWithPreviews)->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations (1);
} // namespace

BENCHMARK_MAIN();
