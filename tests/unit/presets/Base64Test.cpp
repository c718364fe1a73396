#include "protocol/Base64.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <random>

namespace
{
std::vector<std::uint8_t> randomBytes (std::size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::vector<std::uint8_t> bytes (n);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t> (rng() & 0xFF);
    return bytes;
}

std::size_t countLineFeeds (const std::string& s)
{
    return static_cast<std::size_t> (std::count (s.begin(), s.end(), '\n'));
}

// The expected layout from an independent encoder (the framework's, which
// writes no line feeds): a line feed after every 18 complete groups, none
// after the padded group, one at the end.
std::string referenceEncoding (const std::vector<std::uint8_t>& bytes)
{
    const std::string plain = juce::Base64::toBase64 (bytes.data(), bytes.size()).toStdString();
    const std::size_t completedLines = (bytes.size() / 3) / 18;
    std::string out;
    for (std::size_t line = 0; line < completedLines; ++line)
        out += plain.substr (line * 72, 72) + "\n";
    out += plain.substr (completedLines * 72) + "\n";
    return out;
}
} // namespace

TEST (Base64, KnownVectors)
{
    struct Case
    {
        std::string input, expected;
    };
    const Case cases[] = {
        { "", "\n" },
        { "M", "TQ==\n" },
        { "Ma", "TWE=\n" },
        { "Man", "TWFu\n" },
        { "\xff\xfe\xfd", "//79\n" },
        { "any carnal pleas", "YW55IGNhcm5hbCBwbGVhcw==\n" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (base64::encode (c.input.data(), c.input.size()), c.expected) << c.input;
}

TEST (Base64, LayoutMatchesReferenceForEverySizeClass)
{
    // Sizes around line and group boundaries, a list request, an upload request.
    const std::size_t sizes[] = { 0, 1, 2, 3, 4, 53, 54, 55, 56, 107, 108, 109, 161, 162, 1792, 3568, 25550 };
    for (const std::size_t n : sizes)
    {
        const auto bytes = randomBytes (n, static_cast<unsigned> (n) + 7u);
        const std::string text = base64::encode (bytes.data(), bytes.size());
        EXPECT_EQ (text, referenceEncoding (bytes)) << n;
        EXPECT_EQ (text.size(), base64::encodedLength (n)) << n;
    }
}

TEST (Base64, ExactLinesEndWithTwoLineFeeds)
{
    // 54 bytes fill exactly one line: its line feed, then the closing one.
    const auto bytes = randomBytes (54, 3);
    const std::string text = base64::encode (bytes.data(), bytes.size());
    ASSERT_EQ (text.size(), 74u);
    EXPECT_EQ (text[72], '\n');
    EXPECT_EQ (text[73], '\n');
}

TEST (Base64, RequestOf1792BytesFigures)
{
    const std::vector<std::uint8_t> request (1792, 0x5A);
    const std::string text = base64::encode (request.data(), request.size());
    EXPECT_EQ (text.size() - countLineFeeds (text), 2392u);
    EXPECT_EQ (countLineFeeds (text), 34u);
    // 33 line feeds after full 72-character lines, one at the very end.
    for (std::size_t line = 1; line <= 33; ++line)
        EXPECT_EQ (text[line * 73 - 1], '\n') << line;
    EXPECT_EQ (text.substr (text.size() - 3), "==\n");
}

TEST (Base64, RoundTripsRandomData)
{
    std::mt19937 rng (42);
    for (int i = 0; i < 50; ++i)
    {
        const std::size_t n = rng() % 5000;
        const auto bytes = randomBytes (n, static_cast<unsigned> (i));
        EXPECT_EQ (base64::decode (base64::encode (bytes.data(), bytes.size())), bytes) << n;
    }
}

TEST (Base64, DecoderSkipsEverythingOutsideTheAlphabet)
{
    const auto bytes = randomBytes (1000, 9);
    const std::string clean = base64::encode (bytes.data(), bytes.size());

    // Scatter junk (white space, "=", punctuation, bytes above 127) through the text.
    const std::string junk = " \t\r\n=-_.:!\x80\xff\x01";
    std::mt19937 rng (11);
    std::string noisy;
    for (const char c : clean)
    {
        if (rng() % 4 == 0)
            noisy += junk[rng() % junk.size()];
        noisy += c;
    }
    EXPECT_EQ (base64::decode (noisy), bytes);
}

TEST (Base64, DecoderKeepsOnlyCompleteBytes)
{
    // "TWFu" is "Man"; a trailing single sextet completes no byte.
    EXPECT_EQ (base64::decode ("TWFuT"), (std::vector<std::uint8_t> { 'M', 'a', 'n' }));
    EXPECT_EQ (base64::decode ("TWE"), (std::vector<std::uint8_t> { 'M', 'a' }));
    EXPECT_TRUE (base64::decode ("===\n\n").empty());
}

TEST (Base64, DecoderStopsAtCapacity)
{
    const auto bytes = randomBytes (300, 5);
    const std::string text = base64::encode (bytes.data(), bytes.size());

    std::vector<std::uint8_t> out (299, 0);
    bool overflow = false;
    EXPECT_EQ (base64::decode (text, out.data(), out.size(), overflow), 299u);
    EXPECT_TRUE (overflow);
    EXPECT_TRUE (std::equal (out.begin(), out.end(), bytes.begin()));

    std::vector<std::uint8_t> exact (300, 0);
    EXPECT_EQ (base64::decode (text, exact.data(), exact.size(), overflow), 300u);
    EXPECT_FALSE (overflow);
}
