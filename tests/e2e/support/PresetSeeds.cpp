/*
 * Builds and moves presets for the end-to-end tests. A sound image comes from a throwaway
 * processor whose fixed set of sound controls is set from a seed, spline points normalized,
 * optionally named, then captured as its state bytes. Upload, paged listing and download each
 * construct a fresh preset server client with the given credentials.
 */
#include "support/PresetSeeds.h"

#include "protocol/ProgramImage.h"
#include "plugin/PluginProcessor.h"
#include "presets/PresetServerClient.h"

#include <memory>
#include <random>
#include <stdexcept>
#include <thread>

namespace e2e
{
namespace
{
// Sound controls every seeded preset moves: filter, oscillator shapes and
// volumes, envelope times, effects mixes.
constexpr int kSoundControls[] = { 1, 2, 3, 5, 6, 8, 13, 14, 18, 20, 24, 27, 30, 40, 68 };
// Each list request advances the offset by this many presets.
constexpr int kPresetsPerPage = 40;
constexpr auto kRequestGap = std::chrono::milliseconds (1);
} // namespace

void changeSound (ZuviDevi2AudioProcessor& p, unsigned seed)
{
    // A fixed seed gives the same sequence, so a seed always yields the same control values and
    // the same image.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> unit (0.05f, 0.95f);
    // The index-based setParameter is deprecated, so its warning is silenced around the loop.
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
    for (int i : kSoundControls)
        p.setParameter (i, unit (rng));
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
}

std::vector<std::uint8_t> stateOf (ZuviDevi2AudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return { (const std::uint8_t*) block.getData(), (const std::uint8_t*) block.getData() + block.getSize() };
}

std::vector<std::uint8_t> makeSoundImage (unsigned seed, const std::string& programName)
{
    auto p = std::make_unique<ZuviDevi2AudioProcessor>();
    changeSound (*p, seed);
    // What loading a preset does to the live spline blocks, so the image is a fixed point.
    p->checkSplinePoints();
    if (! programName.empty())
        p->getEngine()->setProgramName (programName.c_str());
    return stateOf (*p);
}

void upload (const std::string& email, const std::string& password, const PresetMetaData& description,
             const std::vector<std::uint8_t>& image)
{
    PresetServerClient client (email, password);
    // A false return or the client's connectionFailed flag both count as failure.
    if (! client.uploadPreset (image.data(), image.size(), description) || client.connectionFailed)
        throw std::runtime_error ("upload of " + fieldText (description.name) + " failed");
    std::this_thread::sleep_for (kRequestGap);
}

std::vector<PresetMetaData> listAll (const std::string& searchText, const std::string& email, const std::string& password)
{
    std::vector<PresetMetaData> all;
    // With listTotal 95, offsets 0, 40 and 80 are requested; at 80, 80 + 40 >= 95 ends the loop.
    for (int offset = 0;; offset += kPresetsPerPage)
    {
        PresetServerClient client (email, password);
        const auto page = client.listPresets (searchText, 0, offset);
        all.insert (all.end(), page.begin(), page.end());
        // An empty page also stops the loop, so a search with no results returns an empty vector.
        if (page.empty() || offset + kPresetsPerPage >= page.front().listTotal)
            break;
    }
    return all;
}

std::vector<std::uint8_t> download (const PresetMetaData& description, const std::string& email, const std::string& password)
{
    PresetServerClient client (email, password);
    int size = 0;
    auto bytes = client.downloadPreset (description, size);
    // No bytes gives an empty vector, so callers test emptiness.
    return bytes.has_value() ? *bytes : std::vector<std::uint8_t>();
}
} // namespace e2e
