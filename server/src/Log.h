#pragma once
#include <string>

// One line on standard error, prefixed with the local time. Thread-safe.
// Never pass passwords or encoded passwords.
void logLine (const std::string& text);
