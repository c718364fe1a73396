#pragma once
#include "PresetStore.h"

#include <iosfwd>
#include <string>
#include <vector>

// "import [--author EMAIL] [--private] FILE_OR_DIR...": preset files
// (".SolvaneKVPreset") into the library, e.g. a bank of sounds to start from.
struct ImportOptions
{
    std::string author; // empty: each file's own author
    bool isPublic = true;
};

struct ImportResult
{
    int imported = 0;
    int replaced = 0; // of the imported, those that replaced a preset of the same name and author
    int skipped = 0;  // files reported and left out
};

// Imports every preset file named, and every ".SolvaneKVPreset" file found in
// the folders named (with their subfolders, in name order). A preset with the
// same name and author as a stored one replaces it; every other stored preset
// stays. A file that cannot be read, has the wrong size or a damaged program
// image is reported on err by its path and skipped; the rest is imported. An
// author without an account gets one that cannot sign in (no password), so its
// presets have an owner the operator can remove with "user remove".
ImportResult importPresetFiles (PresetStore& store, const std::vector<std::string>& paths, const ImportOptions& options,
                                std::ostream& out, std::ostream& err);

// The exit code: 0 when every file was imported, 1 when any was skipped (or none was found).
int runImportCommand (PresetStore& store, const std::vector<std::string>& paths, const ImportOptions& options, std::ostream& out,
                      std::ostream& err);
