#pragma once
#include "support/ChildProcess.h"

#include <memory>
#include <string>

// A throw-away PostgreSQL server of Debian's packages: a fresh cluster in a
// temporary folder, listening on 127.0.0.1 on a free port, run as the
// "postgres" user when the tests run as root (PostgreSQL refuses to run as
// root). Removed on destruction.
class TemporaryPostgres
{
public:
    // Throws std::runtime_error with the reason when it cannot start.
    TemporaryPostgres();
    ~TemporaryPostgres();

    std::string url() const;
    int port() const noexcept { return listenPort; }

private:
    void start();

    std::string folder;
    int listenPort = 0;
    std::unique_ptr<ChildProcess> server;
};
