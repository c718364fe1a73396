#include "PresetStore.h"

#include "TextSanitising.h"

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
    std::string out = url;
    const auto scheme = out.find ("://");
    if (scheme != std::string::npos)
    {
        const auto authorityStart = scheme + 3;
        const auto at = out.find ('@', authorityStart);
        const auto slash = out.find ('/', authorityStart);
        const auto colon = out.find (':', authorityStart);
        if (at != std::string::npos && (slash == std::string::npos || slash > at) && colon != std::string::npos && colon < at)
            out = out.substr (0, colon + 1) + "***" + out.substr (at);
    }
    // libpq also takes the password as a query parameter.
    const auto query = out.find ('?');
    if (query == std::string::npos)
        return out;
    std::string result = out.substr (0, query + 1);
    std::size_t start = query + 1;
    for (;;)
    {
        const auto end = out.find ('&', start);
        std::string parameter = out.substr (start, end == std::string::npos ? std::string::npos : end - start);
        const auto equals = parameter.find ('=');
        if (equals != std::string::npos && lowerAscii (parameter.substr (0, equals)) == "password")
            parameter = parameter.substr (0, equals + 1) + "***";
        result += parameter;
        if (end == std::string::npos)
            return result;
        result += '&';
        start = end + 1;
    }
}
