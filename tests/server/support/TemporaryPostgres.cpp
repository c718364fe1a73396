/*
 * Runs a disposable PostgreSQL cluster for tests: start makes a temporary folder, initialises a
 * cluster there with trust authentication, then launches postgres on a probed port until it
 * reports ready. The constructor undoes a partial start when start throws, and the destructor
 * stops the server before removing the folder.
 */
#include "TemporaryPostgres.h"

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#ifndef SOLVANE_POSTGRES_BIN_DIR
 #error "SOLVANE_POSTGRES_BIN_DIR must name the folder of initdb and postgres"
#endif

namespace
{
constexpr auto kStartTimeout = std::chrono::seconds (60);
}

TemporaryPostgres::TemporaryPostgres()
{
    try
    {
        start();
    }
    catch (...)
    {
        // The server goes first so nothing still uses the folder; folder is empty only when the
        // throw came before mkdtemp succeeded.
        server.reset();
        if (! folder.empty())
        {
            std::error_code ignored;
            std::filesystem::remove_all (folder, ignored);
        }
        throw;
    }
}

void TemporaryPostgres::start()
{
    const std::string bin = SOLVANE_POSTGRES_BIN_DIR;
    if (! std::filesystem::exists (bin + "/initdb"))
        throw std::runtime_error ("PostgreSQL is not installed (no " + bin + "/initdb); run scripts/setup-deps");
    // mkdtemp rewrites the six X's in place, so the name must be a writable array, not a literal.
    char templateName[] = "/tmp/solvane-pg-XXXXXX";
    if (mkdtemp (templateName) == nullptr)
        throw std::runtime_error ("cannot make a temporary folder");
    folder = templateName;

    // PostgreSQL refuses to run as root: as root, run it as the postgres
    // user; as anyone else, run it as that user.
    std::vector<std::string> asUser;
    if (geteuid() == 0)
    {
        const passwd* user = getpwnam ("postgres");
        if (user == nullptr)
            throw std::runtime_error ("there is no postgres user");
        // initdb and postgres run as that user and must write in the folder, so it is handed over
        // first.
        if (chown (folder.c_str(), user->pw_uid, user->pw_gid) != 0)
            throw std::runtime_error ("cannot hand " + folder + " to the postgres user");
        asUser = { "runuser", "-u", "postgres", "--" };
    }
    // Prefixes each command with runuser when running as root; otherwise asUser is empty and the
    // command is unchanged.
    auto command = [&asUser] (std::vector<std::string> argv) {
        argv.insert (argv.begin(), asUser.begin(), asUser.end());
        return argv;
    };

    const std::string data = folder + "/data";
    std::string output;
    const int rc = ChildProcess::run (command ({ bin + "/initdb", "-D", data, "-A", "trust", "-U", "postgres", "-E", "UTF8", "--locale=C",
                                                 "--no-sync" }),
                                      {}, output);
    if (rc != 0)
        throw std::runtime_error ("initdb failed: " + output);

    // A port may be taken between the probe and the start: try a few.
    for (int attempt = 0; attempt < 5 && server == nullptr; ++attempt)
    {
        listenPort = findFreePort();
        // Each attempt waits up to kStartTimeout for the ready line; a candidate that never
        // reports it is dropped before the next port is tried.
        auto candidate = std::make_unique<ChildProcess> (command ({ bin + "/postgres", "-D", data, "-p", std::to_string (listenPort), "-k",
                                                                    folder, "-c", "listen_addresses=127.0.0.1", "-c", "fsync=off", "-c",
                                                                    "synchronous_commit=off", "-c", "full_page_writes=off" }));
        if (! candidate->waitForLine ("ready to accept connections", kStartTimeout).empty())
            server = std::move (candidate);
    }
    if (server == nullptr)
        throw std::runtime_error ("PostgreSQL did not start");
}

TemporaryPostgres::~TemporaryPostgres()
{
    if (server != nullptr)
        server->stop();
    // Released after stop so the child is gone before its data folder is deleted; removal errors
    // are ignored rather than thrown from the destructor.
    server.reset();
    std::error_code ignored;
    std::filesystem::remove_all (folder, ignored);
}

std::string TemporaryPostgres::url() const
{
    return "postgresql://postgres@127.0.0.1:" + std::to_string (listenPort) + "/postgres";
}
