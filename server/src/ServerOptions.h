#pragma once
#include "PresetHttpServer.h"

#include <optional>
#include <string>
#include <vector>

// The command line:
//   solvane-preset-server [--port N] [--storage URL] [serving options]
//   solvane-preset-server [--storage URL] user add EMAIL     (password on standard input)
//   solvane-preset-server [--storage URL] user remove EMAIL [--give-presets-to OTHER]
//   solvane-preset-server [--storage URL] user list
//   solvane-preset-server [--storage URL] check
//   solvane-preset-server [--storage URL] import [--author EMAIL] [--private] FILE_OR_DIR...
struct ServerOptions
{
    std::string storage = "sqlite://presets.db";
    HttpSettings http;
    bool openRegistration = false;
    bool rotateKey = false;
    int latestProgramVersion = 0;     // 0: this build's program version
    std::vector<std::string> command; // empty: serve
    std::string heir;                 // "user remove --give-presets-to EMAIL"
    std::string importAuthor;         // "import --author EMAIL"
    bool importPrivate = false;       // "import --private"
    bool jsonLog = false;
    CredentialChecker::Limits credentialLimits;
    int previewWorkers = 1;            // renders at once; 0: no previews are made
    double previewBudgetSeconds = 5.0; // wall-clock time one render may take
    bool showHelp = false;
    bool showVersion = false;
};

struct ParsedOptions
{
    std::optional<ServerOptions> options;
    std::string error; // a usage error when options is empty
};

ParsedOptions parseServerOptions (const std::vector<std::string>& arguments);

extern const char* const kServerUsage;
