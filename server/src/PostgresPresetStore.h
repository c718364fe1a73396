#pragma once
#include "PresetStore.h"

#include <string>

// The PostgreSQL storage, with the same schema as the embedded one. url is a
// libpq connection URI ("postgresql://user:password@host:port/database").
std::unique_ptr<PresetStore> openPostgresPresetStore (const std::string& url, int connections);
