#pragma once
#include <cstdint>
#include <string>

namespace serverclock
{
// The time in UTC as "%Y-%m-%d %H:%M:%S", the form of PresetMetaData::lastModified.
// UTC because clients in other zones compare it with their own file times.
std::string utcTimeText();
// Microseconds since the epoch, strictly increasing within the process, so
// two uploads in one microsecond still list in upload order.
std::int64_t modificationStamp();
} // namespace serverclock
