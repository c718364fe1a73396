#pragma once
#include "PresetServerProcess.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A library for the web page's tests: a fresh SQLite storage filled through
// the real binary's "import" command from preset files written here (public
// and private, names with markup and quotes, one damaged file) and through the
// plug-in's own client, served by the real server on a free port. Made once
// per test run.
class LibraryFixture
{
public:
    struct Preset
    {
        std::string name, author, comments;
        std::int32_t categories = 0;
        bool isPublic = true;
        std::vector<std::uint8_t> image; // the program bytes as uploaded
    };

    static LibraryFixture& get();
    static void release();
    ~LibraryFixture();

    std::string url (const std::string& pathAndQuery = "/") const;
    int port() const { return server->port(); }

    std::vector<Preset> presets; // everything stored, public and private
    std::vector<Preset> publicPresets() const;
    const Preset& named (const std::string& name) const;
    int importExitCode = -1;
    std::string importOutput; // standard output and error of the import
    std::string damagedFile;  // the path of the file the import must skip
    std::string storageUrl;
    std::string folder;

    static constexpr const char* kMarkupName = "<b>Bold</b> \"Quoted\" & 'Single'";
    static constexpr const char* kMarkupComments = "<script>document.title='pwned'</script> play it loud";

private:
    LibraryFixture();
    std::unique_ptr<PresetServerProcess> server;
};

// The bytes of a file, or nothing when it cannot be read.
std::vector<std::uint8_t> readFileBytes (const std::string& path);
