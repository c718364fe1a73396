#pragma once
#include "PresetStore.h"

#include <string>

// The embedded storage: one SQLite file in WAL mode, a small pool of
// connections so readers never wait for each other.
std::unique_ptr<PresetStore> openSqlitePresetStore (const std::string& path, int connections);
