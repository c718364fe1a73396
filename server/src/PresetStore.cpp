#include "PresetStore.h"

#include "PostgresPresetStore.h"
#include "SqlitePresetStore.h"

#include <stdexcept>

namespace
{
bool startsWith (const std::string& text, const std::string& prefix)
{
    return text.compare (0, prefix.size(), prefix) == 0;
}
} // namespace

std::unique_ptr<PresetStore> openPresetStore (const std::string& url, int connections)
{
    const std::string sqlitePrefix = "sqlite://";
    if (startsWith (url, sqlitePrefix))
    {
        // "sqlite://presets.db" is relative to the current folder,
        // "sqlite:///srv/presets.db" absolute.
        const std::string path = url.substr (sqlitePrefix.size());
        if (path.empty())
            throw std::runtime_error ("the storage URL names no SQLite file");
        return openSqlitePresetStore (path, connections);
    }
    if (startsWith (url, "postgresql://") || startsWith (url, "postgres://"))
        return openPostgresPresetStore (url, connections);
    throw std::runtime_error ("unknown storage URL (use sqlite://FILE or postgresql://...)");
}

std::string redactStorageUrl (const std::string& url)
{
    const auto scheme = url.find ("://");
    if (scheme == std::string::npos)
        return url;
    const auto authorityStart = scheme + 3;
    const auto at = url.find ('@', authorityStart);
    const auto slash = url.find ('/', authorityStart);
    if (at == std::string::npos || (slash != std::string::npos && slash < at))
        return url;
    const auto colon = url.find (':', authorityStart);
    if (colon == std::string::npos || colon > at)
        return url;
    return url.substr (0, colon + 1) + "***" + url.substr (at);
}
