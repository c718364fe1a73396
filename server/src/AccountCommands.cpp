/*
 * Runs the operator's account commands against the preset store and returns an exit code of 0 or
 * 1. `command[0]` of "check" reports store integrity. Otherwise `command[1]` chooses the action:
 * "list" and "remove" go to the store directly, and any other action adds an account. Adding reads
 * a password through `readPassword`, which turns terminal echo off only for the one line it reads.
 * Each `at` call throws `std::out_of_range` when the command is too short for its action.
 */
#include "AccountCommands.h"

#include "CredentialChecker.h"
#include "PasswordHasher.h"
#include "ServerClock.h"
#include "protocol/PasswordEncoding.h"

#include <termios.h>
#include <unistd.h>

#include <istream>
#include <ostream>

namespace
{
// Reads one line without echoing it when standard input is a terminal.
std::string readPassword (std::istream& in, std::ostream& err, bool fromTerminal)
{
    termios saved {};
    // Echo is hidden only when the caller says input is a terminal and `tcgetattr` succeeds. If
    // `tcgetattr` fails, the line is read with echo on and no prompt.
    const bool hideEcho = fromTerminal && tcgetattr (STDIN_FILENO, &saved) == 0;
    if (hideEcho)
    {
        termios quiet = saved;
        // Only ECHO is cleared; canonical line mode stays, so `getline` still receives a whole
        // line.
        quiet.c_lflag &= ~(tcflag_t) ECHO;
        tcsetattr (STDIN_FILENO, TCSANOW, &quiet);
        err << "password: " << std::flush;
    }
    std::string line;
    std::getline (in, line);
    if (hideEcho)
    {
        // The saved settings are restored right after the read, so the terminal echoes again
        // whether or not a line arrived.
        tcsetattr (STDIN_FILENO, TCSANOW, &saved);
        err << "\n";
    }
    // One trailing carriage return is dropped, so a CRLF line yields the same password as an LF
    // line.
    if (! line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}
} // namespace

int runAccountCommand (PresetStore& store, const std::vector<std::string>& command, std::istream& in, std::ostream& out,
                       std::ostream& err, const std::string& heir)
{
    // "check" needs no further words, so it is handled before `command[1]` is read.
    if (command.at (0) == "check")
    {
        const std::string problems = store.integrityProblems();
        if (! problems.empty())
        {
            err << problems;
            return 1;
        }
        out << "storage consistent, " << store.countPresets() << " presets\n";
        return 0;
    }

    const std::string& action = command.at (1);
    if (action == "list")
    {
        for (const auto& account : store.listAccounts())
            out << account.email << "\t" << account.createdAt << "\n";
        return 0;
    }

    // Both "remove" and add need the e-mail as the third word.
    const std::string& email = command.at (2);
    if (action == "remove")
    {
        const AccountRemoval removal = store.removeAccount (email, heir);
        switch (removal.outcome)
        {
            case AccountRemoval::Outcome::noSuchAccount:
                err << "no account " << email << "\n";
                return 1;
            case AccountRemoval::Outcome::noSuchHeir:
                err << "no other account " << heir << " to receive the presets; nothing changed\n";
                return 1;
            // `collisions` holds the preset names that would clash in the heir's account; nothing
            // is moved in that case.
            case AccountRemoval::Outcome::nameCollision:
                err << heir << " already has presets named";
                for (const auto& name : removal.collisions)
                    err << " \"" << name << "\"";
                err << "; nothing changed\n";
                return 1;
            case AccountRemoval::Outcome::removed:
                break;
        }
        out << "removed " << email;
        if (heir.empty())
            out << " and its " << removal.presets << " presets\n";
        else
            out << "; its " << removal.presets << " presets now belong to " << heir << "\n";
        return 0;
    }

    // Only the add path tests the address's form; "remove" uses whatever text it was given.
    if (! CredentialChecker::isPlausibleEmail (email))
    {
        err << "not an e-mail address: " << email << "\n";
        return 1;
    }
    // Echo hiding is tried only when reading the real `std::cin` attached to a tty; any other
    // stream is read plainly.
    const std::string password = readPassword (in, err, &in == &std::cin && isatty (STDIN_FILENO));
    if (password.empty())
    {
        err << "empty password\n";
        return 1;
    }
    // The password becomes its digest text first, and the stored hash is made from that digest,
    // like the hash `registerAccount` makes from a recovered digest.
    const Account account { email, passwordhash::hashDigest (presetservice::passwordDigestHex (password)),
                            serverclock::utcTimeText() };
    if (! store.addAccount (account))
    {
        err << "account " << email << " exists already\n";
        return 1;
    }
    out << "added " << email << "\n";
    return 0;
}
