#pragma once
#include <cstdint>
#include <string>

namespace serverclock
{
// The local time as "%Y-%m-%d %H:%M:%S", the form of PresetMetaData::lastModified.
std::string localTimeText();
// Microseconds since the epoch, strictly increasing within the process, so
// two uploads in one microsecond still list in upload order.
std::int64_t modificationStamp();
} // namespace serverclock
