/*
 * Captures what the log writes to standard error by pointing descriptor 2 at a temporary file,
 * then checks in both text and JSON format that fields carrying a newline, a fake entry and a
 * carriage return still produce one line per call, with the control characters escaped.
 */
#include "Log.h"

#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace
{
// What the log writes to standard error while `write` runs.
template <typename Write>
std::string capturedLog (LogFormat format, Write write)
{
    TemporaryFolder folder ("solvane-log");
    const std::string path = folder.path() + "/stderr.txt";
    // Flushing before the redirect keeps earlier buffered output out of the file, and flushing
    // after write makes sure its output lands there before descriptor 2 is restored.
    std::fflush (stderr);
    const int saved = dup (2);
    const int file = open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2 (file, 2);
    setLogFormat (format);
    write();
    std::fflush (stderr);
    dup2 (saved, 2);
    close (saved);
    close (file);
    // Resetting to text keeps the chosen format from leaking into later tests.
    setLogFormat (LogFormat::text);
    std::ifstream in (path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
} // namespace

TEST (Log, EveryFieldIsEscapedSoNoLineCanBeForged)
{
    const std::string forged = "\n2030-01-01 00:00:00 6.6.6.6 UPLOAD_PRESET ok\r";
    for (const auto format : { LogFormat::text, LogFormat::json })
    {
        const std::string text = capturedLog (format, [&] {
            logRequest ({ "127.0.0.1" + forged, "LIST" + forged, "ok" + forged, 1.0, "detail \\" + forged });
            logLine ("message" + forged);
        });
        // Two lines, whatever the fields held.
        EXPECT_EQ (std::count (text.begin(), text.end(), '\n'), 2) << text;
        EXPECT_EQ (text.find ('\r'), std::string::npos) << text;
        EXPECT_EQ (text.find ("\n2030"), std::string::npos) << text;
        const std::string escape = format == LogFormat::json ? "\\u000a2030" : "\\x0a2030";
        EXPECT_NE (text.find ("127.0.0.1" + escape), std::string::npos) << text;
        EXPECT_NE (text.find ("message" + escape), std::string::npos) << text;
    }
}
