/*
 * Pins how the UTF-8 helpers treat broken input: sanitizing puts U+FFFD (EF BF BD) in place of bad
 * bytes and leaves good text as it was, and cutting to a byte limit never splits a character.
 */
#include "PubUtf8.h"

#include <gtest/gtest.h>

namespace {

struct SanitizeCase {
    const char* in;
    const char* out;
};

TEST(PubUtf8, SanitizeReplacesEachInvalidSubpartOnce) {
    // Literals such as "a\xFF" "b" are split because a hex escape swallows every hex digit after
    // it, b included.
    const SanitizeCase cases[] = {
        {"abc", "abc"},
        {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"}, // two CJK characters
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE4\xB8", "\xEF\xBF\xBD"},                    // truncated 3-byte sequence: one replacement
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},        // overlong: both bytes invalid
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // above U+10FFFF
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},        // emoji stays
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pubcore::utf8Sanitize(c.in), c.out) << c.in;
        EXPECT_TRUE(pubcore::utf8IsValid(pubcore::utf8Sanitize(c.in)));
    }
    EXPECT_FALSE(pubcore::utf8IsValid("a\xFF"));
}

TEST(PubUtf8, CutKeepsWholeCharacters) {
    const std::string mixed = "ab\xE4\xB8\xAD\xE6\x96\x87"; // 2 + 3 + 3 bytes
    EXPECT_EQ(pubcore::utf8CutToBytes(mixed, 8), mixed);
    EXPECT_EQ(pubcore::utf8CutToBytes(mixed, 7), "ab\xE4\xB8\xAD");
    // The first three-byte character fills bytes 2 to 4, so a limit of 4 backs up to 2.
    EXPECT_EQ(pubcore::utf8CutToBytes(mixed, 4), "ab");
    EXPECT_EQ(pubcore::utf8CutToBytes(mixed, 0), "");
    EXPECT_EQ(pubcore::utf8CutToBytes("abc\xE4\xB8", 9), "abc"); // broken tail dropped
}

} // namespace
