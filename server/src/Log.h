#pragma once
#include <string>

// The server's log on standard error: one line per event, as plain text
// (prefixed with the UTC time) or as one JSON object per line. Thread-safe.
// Never pass passwords or encoded passwords.
enum class LogFormat
{
    text,
    json
};

void setLogFormat (LogFormat format);

// A line about the server itself (start, stop, key pair).
void logLine (const std::string& text);

// One answered (or refused) request.
struct RequestLogEntry
{
    std::string address;
    std::string type;    // LIST_PRESETS, public_key, health, ...
    std::string outcome; // ok, error "text", refused: reason
    double milliseconds = 0.0;
    std::string detail; // names involved, counts; client text already made safe
};

void logRequest (const RequestLogEntry& entry);

// Text as a JSON string literal, quotes included.
std::string jsonQuoted (const std::string& text);
