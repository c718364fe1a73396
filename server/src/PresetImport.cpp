/*
 * Turns preset files on disk into stored presets. collectFiles expands the given paths into a list
 * of files, and importPresetFiles reads, checks and describes each file before saving it through
 * PresetStore. The name and comments come from the file's description and fall back to the program
 * image's own fields. Every text passes through sanitiseClientText. Each unusable path or file is
 * written to err and counted as skipped, while each success is written to out. runImportCommand
 * turns the counts into an exit code.
 */
#include "PresetImport.h"

#include "PresetService.h"
#include "ServerClock.h"
#include "TextSanitising.h"
#include "protocol/PresetFileFormat.h"
#include "protocol/ProgramImage.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>

namespace fs = std::filesystem;

namespace
{
// Not a libsodium hash string, so no password ever verifies against it.
constexpr const char* kNoPasswordHash = "!imported presets only: no password";

bool isPresetFileName (const fs::path& path)
{
    std::string extension = path.extension().string();
    // The comparison is done in lower case, so "Bank.SOLVANEKVPRESET" and "bank.solvanekvpreset"
    // both match ".solvanekvpreset".
    std::transform (extension.begin(), extension.end(), extension.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return extension == ".solvanekvpreset";
}

bool isBlank (const std::string& text)
{
    // Only spaces count as blank. The empty text is also blank, because find_first_not_of then
    // finds nothing.
    return text.find_first_not_of (' ') == std::string::npos;
}

// The files named and the preset files inside the folders named, in the order given.
std::vector<fs::path> collectFiles (const std::vector<std::string>& paths, std::ostream& err, int& unusable)
{
    std::vector<fs::path> files;
    for (const auto& name : paths)
    {
        std::error_code ec;
        const fs::path path (name);
        // A path that is not a folder, or whose status cannot be read, falls through to the exists
        // check. A named file is taken whatever its extension; only the contents of a folder are
        // filtered by extension.
        if (fs::is_directory (path, ec))
        {
            std::vector<fs::path> found;
            // Folders that deny permission are passed over without an error. Any other error ends
            // the walk with ec set.
            fs::recursive_directory_iterator it (path, fs::directory_options::skip_permission_denied, ec), end;
            for (; ! ec && it != end; it.increment (ec))
                if (it->is_regular_file (ec) && isPresetFileName (it->path()))
                    found.push_back (it->path());
            // An error anywhere in the walk drops the whole folder, including any files already
            // found in it.
            if (ec)
            {
                err << name << ": cannot read the folder (" << ec.message() << "), skipped\n";
                ++unusable;
                continue;
            }
            // Sorting happens per folder, which gives name order inside each folder. The folders
            // and files themselves keep the order in which they were given.
            std::sort (found.begin(), found.end());
            // An empty folder is only reported and is not counted as unusable. If it is the only
            // path given, runImportCommand exits 1 because imported is 0, not because anything was
            // skipped.
            if (found.empty())
                err << name << ": no " << solvane::presetfile::kExtension << " files in this folder\n";
            files.insert (files.end(), found.begin(), found.end());
        }
        else if (fs::exists (path, ec))
            files.push_back (path);
        else
        {
            err << name << ": no such file or folder, skipped\n";
            ++unusable;
        }
    }
    return files;
}

// Reads a whole preset file, or says why it cannot be used.
bool readPresetFile (const fs::path& path, std::vector<std::uint8_t>& bytes, std::string& problem)
{
    std::error_code ec;
    const auto size = fs::file_size (path, ec);
    if (ec)
    {
        problem = "cannot read the file (" + ec.message() + ")";
        return false;
    }
    // The size is checked before the file is opened, so a file of any other length is rejected
    // without reading its bytes.
    if (size != solvane::presetfile::kFileSize)
    {
        problem = "wrong size: " + std::to_string (size) + " bytes, a preset file has " + std::to_string (solvane::presetfile::kFileSize);
        return false;
    }
    std::ifstream in (path, std::ios::binary);
    bytes.resize (solvane::presetfile::kFileSize);
    // Both the stream state and gcount must show the full kFileSize bytes, which catches a file
    // that shrank after file_size was read.
    if (! in.read (reinterpret_cast<char*> (bytes.data()), (std::streamsize) bytes.size()) || in.gcount() != (std::streamsize) bytes.size())
    {
        problem = "cannot read the file";
        return false;
    }
    return true;
}

std::string imageText (const std::uint8_t* image, std::size_t offset, std::size_t length)
{
    const auto* begin = reinterpret_cast<const char*> (image + offset);
    // Stops at the first NUL inside the field. A field filled to its end with no terminator yields
    // all length bytes.
    return std::string (begin, std::find (begin, begin + length, '\0'));
}
} // namespace

ImportResult importPresetFiles (PresetStore& store, const std::vector<std::string>& paths, const ImportOptions& options,
                                std::ostream& out, std::ostream& err)
{
    ImportResult result;
    // Paths found unusable while collecting are counted as skipped before any file is read.
    const auto files = collectFiles (paths, err, result.skipped);
    // The fixed author is sanitised once for all files. If sanitising leaves it empty, each file's
    // own author is used instead.
    const std::string fixedAuthor = sanitiseClientText (options.author, PresetService::kMaxTextBytes);

    for (const auto& path : files)
    {
        std::vector<std::uint8_t> bytes;
        std::string problem;
        auto skip = [&] (const std::string& why) {
            err << path.string() << ": " << why << ", skipped\n";
            ++result.skipped;
        };
        if (! readPresetFile (path, bytes, problem))
        {
            skip (problem);
            continue;
        }

        const auto parts = solvane::presetfile::split (bytes.data(), bytes.size());
        // The image is checked before any text is read from it at the name and comments offsets.
        if (! solvane::image::isAcceptable (parts.image, parts.imageSize))
        {
            skip ("damaged program (values out of range)");
            continue;
        }

        StoredPresetInfo info;
        info.name = sanitiseClientText (fieldText (parts.description.name), PresetService::kMaxTextBytes);
        // The description's name wins, and only a blank one falls back to the name stored in the
        // program image. Comments follow the same rule below.
        if (isBlank (info.name))
            info.name = sanitiseClientText (imageText (parts.image, solvane::image::kNameOffset, solvane::image::kNameLength),
                                            PresetService::kMaxTextBytes);
        info.author = fixedAuthor.empty() ? sanitiseClientText (fieldText (parts.description.author), PresetService::kMaxTextBytes) : fixedAuthor;
        info.comments = sanitiseClientText (fieldText (parts.description.comments), PresetService::kMaxTextBytes);
        if (isBlank (info.comments))
            info.comments = sanitiseClientText (imageText (parts.image, solvane::image::kCommentsOffset, solvane::image::kCommentsLength),
                                                PresetService::kMaxTextBytes);
        // Unknown category bits are dropped, and a negative program version becomes 0, as upload
        // does in the service.
        info.categories = parts.description.categories & kAllPresetCategoryBits;
        info.isPublic = options.isPublic;
        info.programVersion = std::max (0, parts.description.programVersion);
        info.lastModified = serverclock::utcTimeText();

        // This check comes after the fallbacks, so a name counts as missing only when both the
        // description and the image leave it blank.
        if (isBlank (info.name))
        {
            skip ("the preset has no name");
            continue;
        }
        if (isBlank (info.author))
        {
            skip ("the preset names no author (give one with --author)");
            continue;
        }

        // The placeholder hash gives the presets an owner. If addAccount returns false, only the
        // message is left out, and the save below still decides the outcome.
        if (! store.findAccount (info.author).has_value())
        {
            if (store.addAccount ({ info.author, kNoPasswordHash, serverclock::utcTimeText() }))
                out << "added account " << info.author << " without a password (it cannot sign in)\n";
        }

        // The lookup is done before saving, with the author passed as viewer, so the output line
        // can tell a replacement from a new preset.
        const bool existed = store.loadPreset (info.author, info.name, info.author).has_value();
        const std::vector<std::uint8_t> image (parts.image, parts.image + parts.imageSize);
        // A failed save is reported as the account having been removed between the check above and
        // the save.
        if (! store.savePreset (info, image, serverclock::modificationStamp()))
        {
            skip ("the account " + info.author + " was removed meanwhile");
            continue;
        }
        ++result.imported;
        if (existed)
            ++result.replaced;
        out << (existed ? "replaced \"" : "imported \"") << info.name << "\" by " << info.author << (info.isPublic ? "" : " (private)")
            << " from " << path.string() << "\n";
    }
    return result;
}

int runImportCommand (PresetStore& store, const std::vector<std::string>& paths, const ImportOptions& options, std::ostream& out,
                      std::ostream& err)
{
    const ImportResult result = importPresetFiles (store, paths, options, out, err);
    out << "imported " << result.imported << " presets (" << result.replaced << " replaced), skipped " << result.skipped << "\n";
    // Exit 0 needs both no skips and at least one import. For example, 5 imported and 1 skipped
    // gives 1, and an empty folder (0 imported, 0 skipped) also gives 1.
    return result.skipped == 0 && result.imported > 0 ? 0 : 1;
}
