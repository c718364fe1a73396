/*
 * Reads the command line and runs one of four paths: it prints usage or version and exits, runs an
 * import or account command on the opened storage, or serves HTTP. Serving loads or makes the
 * server's key pair, then builds the preview queue, the preset service and the HTTP server on the
 * same store, each holding references to the earlier ones. It runs until SIGINT or SIGTERM, which
 * a dedicated thread waits for with every thread's copy of those signals blocked. Failures on any
 * path after option parsing end with status 1.
 */
#include "AccountCommands.h"
#include "Log.h"
#include "PresetHttpServer.h"
#include "PresetImport.h"
#include "PresetService.h"
#include "PresetStore.h"
#include "ServerKeys.h"
#include "ServerOptions.h"
#include "page/PreviewQueue.h"
#include "protocol/ProgramImage.h"
#include "solvane/Version.h"

#include <atomic>
#include <csignal>
#include <unistd.h>
#include <iostream>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>

namespace
{
// The exit status for a bad command line, kept apart from the status 1 that other failures return.
constexpr int kUsageError = 2;

// The key pair from the storage, made on first start (or when rotating).
ServerKeys keysFrom (PresetStore& store, bool rotate)
{
    if (! rotate)
        if (const auto stored = store.loadKeyPair())
        {
            // A stored pair that fails to parse is never replaced silently: only a rotating start
            // writes a new one.
            if (auto keys = ServerKeys::fromTexts (stored->publicKey, stored->privateKey))
                return *keys;
            throw std::runtime_error ("the stored key pair is damaged; start once with --rotate-key");
        }

    logLine (rotate ? "creating a new key pair (rotating)" : "creating the server's key pair (first start)");
    const ServerKeys fresh = ServerKeys::generate();
    // Another server on the same storage may have been quicker: use the pair in force.
    const KeyPairTexts inForce = store.storeKeyPair ({ fresh.publicKeyText(), fresh.privateKeyText() }, rotate);
    // Parses what the store returned, which is this process's fresh pair only if no other pair was
    // stored first.
    auto keys = ServerKeys::fromTexts (inForce.publicKey, inForce.privateKey);
    if (! keys.has_value())
        throw std::runtime_error ("the stored key pair is damaged");
    return *keys;
}

int serve (const ServerOptions& options, PresetStore& store)
{
    // SIGINT and SIGTERM end the server cleanly: a thread waits for them. They
    // are blocked before any other thread starts, so every thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset (&stopSignals);
    sigaddset (&stopSignals, SIGINT);
    sigaddset (&stopSignals, SIGTERM);
    pthread_sigmask (SIG_BLOCK, &stopSignals, nullptr);

    const ServerKeys keys = keysFrom (store, options.rotateKey);

    PreviewQueue::Settings previewSettings;
    previewSettings.workers = options.previewWorkers;
    previewSettings.limits.budgetSeconds = options.previewBudgetSeconds;
    PreviewQueue previews (store, previewSettings);

    ServiceSettings serviceSettings;
    serviceSettings.openRegistration = options.openRegistration;
    // A stored preset wakes the preview queue instead of waiting for its next pass.
    serviceSettings.presetStored = [&previews] { previews.wake(); };
    // Zero or a negative option falls back to the version compiled into this program.
    serviceSettings.latestProgramVersion = options.latestProgramVersion > 0 ? options.latestProgramVersion : solvane::image::kVersion;
    PresetService service (store, keys, serviceSettings, options.credentialLimits);
    PresetHttpServer server (service, keys.publicKeyText(), options.http);

    // The port bind returns is the one logged, so a configured port of 0 still shows the real one.
    const int port = server.bind();
    logLine ("storage " + redactStorageUrl (options.storage) + ", " + std::to_string (store.countPresets()) + " presets");
    logLine ("listening on " + options.http.bindAddress + ":" + std::to_string (port));

    std::atomic<bool> signalled { false };
    std::thread signalWaiter ([&] {
        int signal = 0;
        // Works only because the signals were blocked above; otherwise they would take their
        // default action and end the process.
        sigwait (&stopSignals, &signal);
        signalled = true;
        logLine (std::string ("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
        server.stop();
    });
    // Blocks this thread until stop is called from the waiter or the socket fails.
    server.run();
    // run() also returns when the socket fails: wake the waiter so it ends.
    if (! signalled)
        kill (getpid(), SIGTERM);
    // Joining before returning keeps the thread object from being destroyed while still joinable,
    // which would call std::terminate.
    signalWaiter.join();
    logLine ("stopped");
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const ParsedOptions parsed = parseServerOptions (std::vector<std::string> (argv + 1, argv + argc));
    if (! parsed.options.has_value())
    {
        std::cerr << "solvane-preset-server: " << parsed.error << "\n"
                  << kServerUsage;
        // Unparseable options print the error and then the usage.
        return kUsageError;
    }
    const ServerOptions& options = *parsed.options;
    if (options.showHelp)
    {
        std::cout << kServerUsage;
        return 0;
    }
    if (options.showVersion)
    {
        std::cout << "solvane-preset-server " << SOLVANE_VERSION_STRING << "\n";
        return 0;
    }

    // The storage holds the private key: files this process creates are the operator's alone.
    umask (077);
    setLogFormat (options.jsonLog ? LogFormat::json : LogFormat::text);

    try
    {
        // The second argument is one per HTTP worker thread and per preview worker, plus one: 8
        // workers and 2 preview workers give 11.
        auto store = openPresetStore (options.storage, options.http.workerThreads + 1 + options.previewWorkers);
        // The import command gets the words after its name; the author and a public flag, the
        // negation of importPrivate, come from the options.
        if (! options.command.empty() && options.command[0] == "import")
            return runImportCommand (*store, std::vector<std::string> (options.command.begin() + 1, options.command.end()),
                                     { options.importAuthor, ! options.importPrivate }, std::cout, std::cerr);
        // Any other command goes to the account commands with its name still first.
        if (! options.command.empty())
            return runAccountCommand (*store, options.command, std::cin, std::cout, std::cerr, options.heir);
        return serve (options, *store);
    }
    catch (const std::exception& e)
    {
        std::cerr << "solvane-preset-server: " << e.what() << "\n";
        return 1;
    }
}
