/*
 * Builds the single test library shared by the whole run, held in a function-local static pointer
 * that get creates on first use and release destroys. The constructor writes preset files into a
 * fresh temporary folder and imports them into a SQLite storage with the server binary. It then
 * imports one private preset for an account, adds a user, starts the server and uploads two more
 * presets through the plug-in's client. presets records everything stored, in that order, so
 * publicPresets and named answer from memory without asking the server. The destructor stops the
 * server before it deletes the folder.
 */
#include "LibraryFixture.h"

#include "PresetFixtures.h"
#include "protocol/PresetFileFormat.h"
#include "protocol/PresetServerAddress.h"
#include "presets/PresetServerClient.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::unique_ptr<LibraryFixture>& instance()
{
    static std::unique_ptr<LibraryFixture> fixture;
    return fixture;
}

void writeFile (const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out (path, std::ios::binary);
    out.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());
    if (! out)
        throw std::runtime_error ("cannot write " + path);
}

// The letter cycles with i; for example, i = 7 gives 7 % 5 = 2, which is 'P'.
char categoryCode (int i)
{
    return "BKPDL"[i % 5];
}
} // namespace

// A missing or unreadable file gives an empty vector, which cannot be told apart from an empty
// file.
std::vector<std::uint8_t> readFileBytes (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
        return {};
    return std::vector<std::uint8_t> ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
}

LibraryFixture& LibraryFixture::get()
{
    // Created on the first call; later calls return the same object until release resets it.
    if (instance() == nullptr)
        instance().reset (new LibraryFixture());
    return *instance();
}

void LibraryFixture::release()
{
    instance().reset();
}

LibraryFixture::LibraryFixture()
{
    // mkdtemp replaces the XXXXXX in this buffer, so folder gets the real name.
    char name[] = "/tmp/solvane-library-XXXXXX";
    if (mkdtemp (name) == nullptr)
        throw std::runtime_error ("no temporary folder");
    folder = name;
    storageUrl = "sqlite://" + folder + "/presets.db";
    const std::string bank = folder + "/bank";
    // mkdir results are not checked; a folder that is missing shows up later as a "cannot write"
    // exception from writeFile.
    mkdir (bank.c_str(), 0700);
    mkdir ((bank + "/more").c_str(), 0700);

    // A bank of 42 presets (more than one page), cycling through the five
    // categories, one of them in a subfolder, and one preset whose texts are markup.
    for (int i = 0; i < 42; ++i)
    {
        char title[32];
        std::snprintf (title, sizeof title, "Bank %02d %c", i, categoryCode (i));
        // For i = 7 the title is "Bank 07 P" and the categories value is 1 << 2 = 4; both the
        // letter and the bit come from i % 5, so they always match.
        presets.push_back ({ title, "factory", "sound number " + std::to_string (i), std::int32_t (1) << (i % 5), true,
                             makeValidImage (1000 + (unsigned) i) });
    }
    presets.push_back ({ kMarkupName, "factory", kMarkupComments, 16, true, makeValidImage (2000) });
    for (std::size_t i = 0; i < presets.size(); ++i)
    {
        const auto& p = presets[i];
        const auto file = solvane::presetfile::join (describeUpload (p.name, p.author, p.comments, p.categories, true), p.image.data(),
                                                     p.image.size());
        // Preset 7 goes into the subfolder, so the import has to look below the bank folder to
        // find all of them.
        writeFile (bank + (i == 7 ? "/more/" : "/") + "preset" + std::to_string (i) + ".SolvaneKVPreset", file);
    }
    damagedFile = bank + "/Broken.SolvaneKVPreset";
    const auto broken = makeValidImage (2500);
    auto brokenFile = solvane::presetfile::join (describeUpload ("Broken", "factory", "", 1, true), broken.data(), broken.size());
    // Forced to exactly 25000 bytes; this is the file recorded in damagedFile.
    brokenFile.resize (25000);
    writeFile (damagedFile, brokenFile);

    // The exit code and output are kept for tests to check rather than thrown, unlike the private
    // import below.
    importExitCode = PresetServerProcess::runCommand (storageUrl, { "import", bank }, {}, importOutput);

    // A private preset, imported for an account.
    presets.push_back ({ "Hidden Secret", "carol@example.org", "nobody else may see this", 4, false, makeValidImage (3000) });
    writeFile (folder + "/secret.SolvaneKVPreset",
               solvane::presetfile::join (describeUpload ("Hidden Secret", "factory", presets.back().comments, 4, true),
                                          presets.back().image.data(), presets.back().image.size()));
    std::string output;
    if (PresetServerProcess::runCommand (storageUrl, { "import", "--author", "carol@example.org", "--private", folder + "/secret.SolvaneKVPreset" },
                                         {}, output)
        != 0)
        throw std::runtime_error ("private import failed: " + output);

    PresetServerProcess::addUser (storageUrl, "ann@example.org", "ann pw");
    server = std::make_unique<PresetServerProcess> (storageUrl, std::vector<std::string> { "--rate-limit", "0" });

    // Two presets uploaded the way the plug-in uploads them: one public, one private.
    presetservice::resetToBuildDefaults();
    presetservice::setServerAddress ("127.0.0.1");
    presetservice::setServerPort (server->port());
    if (! PresetServerClient::fetchServerPublicKey())
        throw std::runtime_error ("no public key from the library's server");
    PresetServerClient ann ("ann@example.org", "ann pw");
    presets.push_back ({ "Client Upload", "ann@example.org", "sent by the plug-in", 2, true, makeValidImage (4000) });
    presets.push_back ({ "Hidden Too", "ann@example.org", "private upload", 2, false, makeValidImage (4001) });
    // Uploads the two records just pushed. A false result or a connection failure throws, so the
    // fixture never exists with those presets missing.
    for (const auto* p : { &presets[presets.size() - 2], &presets.back() })
        if (! ann.uploadPreset (p->image.data(), p->image.size(), describeUpload (p->name, p->author, p->comments, p->categories, p->isPublic))
            || ann.connectionFailed)
            throw std::runtime_error ("the client's upload failed");
}

LibraryFixture::~LibraryFixture()
{
    // The server is stopped first because it uses the database inside the folder that is removed
    // next.
    server.reset();
    std::string output;
    ChildProcess::run ({ "rm", "-rf", folder }, {}, output);
}

std::string LibraryFixture::url (const std::string& pathAndQuery) const
{
    return "http://127.0.0.1:" + std::to_string (server->port()) + pathAndQuery;
}

std::vector<LibraryFixture::Preset> LibraryFixture::publicPresets() const
{
    std::vector<Preset> out;
    for (const auto& p : presets)
        if (p.isPublic)
            out.push_back (p);
    return out;
}

const LibraryFixture::Preset& LibraryFixture::named (const std::string& name) const
{
    for (const auto& p : presets)
        if (p.name == name)
            return p;
    throw std::runtime_error ("no fixture preset " + name);
}
