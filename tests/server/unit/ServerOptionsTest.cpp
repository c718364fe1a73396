/*
 * Checks how parseServerOptions turns command-line words into ServerOptions: the defaults, each
 * flag's field, the command words and the import flags. A long list of wrong lines must each give
 * no options. The rest covers the server's text helpers: the host taken from a Host header,
 * cleaning of client text, the network key used for limits, and hiding passwords in storage URLs.
 */
#include "PresetHttpServer.h"
#include "PresetStore.h"
#include "ServerOptions.h"
#include "TextSanitising.h"

#include <gtest/gtest.h>

TEST (ServerOptions, DefaultsServeOnPort8888FromPresetsDb)
{
    // An empty argument list must yield the defaults and no command.
    const auto parsed = parseServerOptions ({});
    ASSERT_TRUE (parsed.options.has_value());
    EXPECT_EQ (parsed.options->http.port, 8888);
    EXPECT_EQ (parsed.options->storage, "sqlite://presets.db");
    EXPECT_TRUE (parsed.options->command.empty());
    EXPECT_FALSE (parsed.options->openRegistration);
    EXPECT_EQ (parsed.options->http.requestsPerSecond, 10.0);
}

TEST (ServerOptions, CommandLines)
{
    // Flags may precede the command, and the words that are not flags form the command in their
    // order.
    auto p = parseServerOptions ({ "--storage", "postgresql://u@h/db", "user", "add", "ann@example.org" });
    ASSERT_TRUE (p.options.has_value());
    EXPECT_EQ (p.options->storage, "postgresql://u@h/db");
    EXPECT_EQ (p.options->command, (std::vector<std::string> { "user", "add", "ann@example.org" }));

    p = parseServerOptions ({ "--port", "9000", "--rate-limit", "2.5", "--open-registration", "--rotate-key", "--bind", "0.0.0.0" });
    ASSERT_TRUE (p.options.has_value());
    EXPECT_EQ (p.options->http.port, 9000);
    EXPECT_EQ (p.options->http.requestsPerSecond, 2.5);
    EXPECT_TRUE (p.options->openRegistration);
    EXPECT_TRUE (p.options->rotateKey);
    EXPECT_EQ (p.options->http.bindAddress, "0.0.0.0");

    // One --failure-budget value sets the capacity of both the per-address and the per-account
    // credential limit.
    p = parseServerOptions ({ "--max-connections-per-address", "2", "--request-timeout", "2.5", "--trusted-proxy", "10.0.0.1",
                              "--log-format", "json", "--failure-budget", "3", "--reply-timeout", "4", "--max-connections", "64",
                              "--threads", "3" });
    ASSERT_TRUE (p.options.has_value()) << p.error;
    EXPECT_EQ (p.options->http.replyTimeoutSeconds, 4.0);
    EXPECT_EQ (p.options->http.maxConnections, 64);
    EXPECT_EQ (p.options->http.workerThreads, 3);
    EXPECT_EQ (p.options->http.maxConnectionsPerAddress, 2);
    EXPECT_EQ (p.options->http.requestTimeoutSeconds, 2.5);
    EXPECT_EQ (p.options->http.trustedProxy, "10.0.0.1");
    EXPECT_TRUE (p.options->jsonLog);
    EXPECT_EQ (p.options->credentialLimits.perAddress.capacity, 3.0);
    EXPECT_EQ (p.options->credentialLimits.perAccount.capacity, 3.0);

    // --give-presets-to is allowed with "user remove" only; the wrong cases show it refused on its
    // own and with "user add".
    p = parseServerOptions ({ "user", "remove", "ann@example.org", "--give-presets-to", "bob@example.org" });
    ASSERT_TRUE (p.options.has_value()) << p.error;
    EXPECT_EQ (p.options->heir, "bob@example.org");
    p = parseServerOptions ({ "check" });
    ASSERT_TRUE (p.options.has_value()) << p.error;
    // For import, --author and --private are taken out of the command words. The wrong cases
    // refuse both flags with other commands.
    p = parseServerOptions ({ "--storage", "sqlite://x.db", "import", "--author", "ann@example.org", "--private", "a.SolvaneKVPreset", "bank" });
    ASSERT_TRUE (p.options.has_value()) << p.error;
    EXPECT_EQ (p.options->command, (std::vector<std::string> { "import", "a.SolvaneKVPreset", "bank" }));
    EXPECT_EQ (p.options->importAuthor, "ann@example.org");
    EXPECT_TRUE (p.options->importPrivate);
    p = parseServerOptions ({ "import", "bank" });
    ASSERT_TRUE (p.options.has_value()) << p.error;
    EXPECT_TRUE (p.options->importAuthor.empty());
    EXPECT_FALSE (p.options->importPrivate);

    // Each line fails for its own reason: a flag with no value, a zero timeout or limit, a port
    // above 65535 or with trailing characters, a negative rate, an unknown flag, too few or too
    // many command words, an unknown log format, or an empty author.
    const std::vector<std::vector<std::string>> wrong = {
        { "--port" },
        { "--reply-timeout", "0" },
        { "--max-connections", "0" },
        { "--port", "70000" },
        { "--port", "12x" },
        { "--rate-limit", "-1" },
        { "--frobnicate" },
        { "user" },
        { "user", "add" },
        { "user", "list", "extra" },
        { "serve" },
        { "--log-format", "xml" },
        { "--request-timeout", "0" },
        { "--max-connections-per-address", "0" },
        { "--failure-budget", "0" },
        { "--give-presets-to", "bob@example.org" },
        { "user", "add", "ann@example.org", "--give-presets-to", "bob@example.org" },
        { "check", "now" },
        { "import" },
        { "import", "--author" },
        { "import", "--author", "", "bank" },
        { "--private" },
        { "check", "--private" },
        { "user", "list", "--author", "ann@example.org" },
    };
    for (const auto& args : wrong)
        EXPECT_FALSE (parseServerOptions (args).options.has_value()) << args[0];
}

TEST (ServerText, HostFromHeader)
{
    // A port is dropped and brackets around IPv6 are kept. A slash, a space, an unclosed bracket
    // or non-hex text inside brackets gives an empty host.
    const std::pair<std::string, std::string> cases[] = {
        { "127.0.0.1:8888", "127.0.0.1" },
        { "presets.example.org", "presets.example.org" },
        { "[::1]:8888", "[::1]" },
        { "", "" },
        { "evil/path:80", "" },
        { "a b", "" },
        { "[::1", "" },
        { "[zz]:1", "" },
    };
    for (const auto& [header, host] : cases)
        EXPECT_EQ (PresetHttpServer::hostFromHeader (header), host) << header;
}

TEST (ServerText, SanitisingClientText)
{
    // Tabs and newlines become spaces, and each byte that is not part of valid UTF-8 becomes '?'.
    // So the two-byte overlong form, the cut three-byte sequence and the three-byte surrogate give
    // two, two and three marks.
    const std::pair<std::string, std::string> cases[] = {
        { "Deep Bass", "Deep Bass" },
        { "line\nbreak\ttab", "line break tab" },
        { "caf\xc3\xa9", "caf\xc3\xa9" },
        { "bad \xff byte", "bad ? byte" },
        { "overlong \xc0\xaf", "overlong ??" },
        { "cut \xe2\x82", "cut ??" },
        { "surrogate \xed\xa0\x80", "surrogate ???" },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ (sanitiseClientText (in, 127), out) << in;
    // Text is cut to the given byte limit.
    EXPECT_EQ (sanitiseClientText (std::string (300, 'x'), 127).size(), 127u);
    // Only ASCII letters are lowered; other bytes pass through unchanged.
    EXPECT_EQ (lowerAscii ("MiXeD \xc3\x89"), "mixed \xc3\x89");
}

TEST (ServerText, LimitsKeyOnTheClientsNetwork)
{
    // IPv4 addresses stay whole and IPv6 addresses reduce to their /64 prefix, so one network
    // shares one limit. IPv4-mapped IPv6 is unwrapped, and text that is not an address is used as
    // it is.
    const std::pair<std::string, std::string> cases[] = {
        { "203.0.113.7", "203.0.113.7" },
        { "2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64" },
        { "2001:db8:1:2::ffff", "2001:db8:1:2::/64" },
        { "2001:db8:1:3::1", "2001:db8:1:3::/64" },
        { "::1", "::/64" },
        { "::ffff:198.51.100.4", "198.51.100.4" },
        { "not an address", "not an address" },
    };
    for (const auto& [address, network] : cases)
        EXPECT_EQ (HttpFront::networkOf (address), network) << address;
}

TEST (ServerText, StorageUrlPasswordsAreRedacted)
{
    // Both the password in the user part and a password query parameter, matched in any case,
    // become ***, while everything else in the URL stays as it was.
    const std::pair<std::string, std::string> cases[] = {
        { "sqlite://presets.db", "sqlite://presets.db" },
        { "postgresql://ann:secret@db:5432/presets", "postgresql://ann:***@db:5432/presets" },
        { "postgresql://ann@db/presets?password=secret", "postgresql://ann@db/presets?password=***" },
        { "postgresql://db/presets?sslmode=require&PASSWORD=secret&user=ann", "postgresql://db/presets?sslmode=require&PASSWORD=***&user=ann" },
        { "postgresql://ann:one@db/presets?password=two", "postgresql://ann:***@db/presets?password=***" },
    };
    for (const auto& [url, shown] : cases)
        EXPECT_EQ (redactStorageUrl (url), shown) << url;
}
