#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Text from a client's fixed-size fields as the server stores it: at most
// maxBytes bytes, valid UTF-8 (a broken sequence becomes "?"), control
// characters turned into spaces.
std::string sanitiseClientText (const std::string& text, std::size_t maxBytes);

// ASCII letters lowered: the search text as the storage compares it.
std::string lowerAscii (std::string text);
