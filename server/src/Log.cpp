/*
 * Writes log lines to standard error, as plain text or as JSON, chosen by one process-wide format
 * that setLogFormat changes. logLine and logRequest each build a whole line and hand it to
 * writeLine, which writes it under one lock and flushes it, so lines from different threads never
 * interleave. Fields that come from clients are escaped, so each event stays on one line.
 */
#include "Log.h"

#include "ServerClock.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace
{
// Atomic so that the format can be changed while other threads are logging.
std::atomic<LogFormat> currentFormat { LogFormat::text };

void writeLine (const std::string& line)
{
    static std::mutex lock;
    std::lock_guard<std::mutex> g (lock);
    std::fwrite (line.data(), 1, line.size(), stderr);
    std::fflush (stderr);
}

// Client text inside a line: a line break or other control byte must not
// start a line of its own, so each becomes a visible escape ("\x0a" in text
// lines, "\u000a" in JSON, where quotes are escaped too).
std::string escaped (const std::string& text, bool json)
{
    std::string out;
    out.reserve (text.size());
    for (const char c : text)
    {
        const auto u = static_cast<unsigned char> (c);
        // A backslash in the text is doubled, so an escape written here cannot be confused with
        // one that was already in the client text.
        if (c == '\\' || (json && c == '"'))
        {
            out += '\\';
            out += c;
        }
        else if (u < 0x20 || u == 0x7f)
        {
            char escape[8];
            std::snprintf (escape, sizeof escape, json ? "\\u%04x" : "\\x%02x", u);
            out += escape;
        }
        else
            out += c;
    }
    return out;
}

std::string escapedField (const std::string& text)
{
    return escaped (text, false);
}

std::string formatMilliseconds (double ms)
{
    char text[32];
    // One decimal place, written bare into JSON as a number: 12.345 gives "12.3".
    std::snprintf (text, sizeof text, "%.1f", ms);
    return text;
}
} // namespace

void setLogFormat (LogFormat format)
{
    currentFormat = format;
}

std::string jsonQuoted (const std::string& text)
{
    return "\"" + escaped (text, true) + "\"";
}

void logLine (const std::string& text)
{
    const std::string time = serverclock::utcTimeText();
    if (currentFormat == LogFormat::json)
        writeLine ("{\"time\":" + jsonQuoted (time + "Z") + ",\"message\":" + jsonQuoted (text) + "}\n");
    else
        writeLine (time + " " + escapedField (text) + "\n");
}

void logRequest (const RequestLogEntry& e)
{
    const std::string time = serverclock::utcTimeText();
    const std::string ms = formatMilliseconds (e.milliseconds);
    if (currentFormat == LogFormat::json)
        writeLine ("{\"time\":" + jsonQuoted (time + "Z") + ",\"address\":" + jsonQuoted (e.address) + ",\"type\":" + jsonQuoted (e.type)
                   + ",\"outcome\":" + jsonQuoted (e.outcome) + ",\"ms\":" + ms + ",\"detail\":" + jsonQuoted (e.detail) + "}\n");
    else
        writeLine (time + " " + escapedField (e.address) + " " + escapedField (e.type) + " " + escapedField (e.outcome) + " (" + ms + " ms)"
                   + (e.detail.empty() ? "" : " " + escapedField (e.detail)) + "\n");
}
