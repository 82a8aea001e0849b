/*
 * Checks pubcore's strict integer parsing, little-endian access and ranged random draws. Parsing
 * and byte order are tested with edge values and exact results, including that a refused text
 * leaves the output alone. The draws are tested statistically from a fixed seed, then at the
 * limits of the int range.
 */
#include "PubCore.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>
#include <string>

namespace {

TEST(PubCore, StrictIntegerParser) {
    struct Case {
        const char* text;
        long long low;
        long long high;
        bool ok;
        long long value;
    };
    const Case cases[] = {
        {"0", 0, 9, true, 0},
        {"-0", -1, 4, true, 0},
        {"0004", -1, 4, true, 4},
        {"-1", -1, 4, true, -1},
        {"-2", -1, 4, false, 0},
        {"5", -1, 4, false, 0},
        {"99999999999999999999999999", -1, 4, false, 0}, // far past 64 bits: no wrap
        {"9223372036854775807", LLONG_MIN, LLONG_MAX, true, LLONG_MAX},
        {"-9223372036854775808", LLONG_MIN, LLONG_MAX, true, LLONG_MIN},
        {"9223372036854775808", LLONG_MIN, LLONG_MAX, false, 0},
        {"-9223372036854775809", LLONG_MIN, LLONG_MAX, false, 0},
        {"18446744073709551616", LLONG_MIN, LLONG_MAX, false, 0}, // 2^64 would wrap to 0
        {"", 0, 9, false, 0},
        {"-", -9, 9, false, 0},
        {"+1", 0, 9, false, 0},
        {" 1", 0, 9, false, 0},
        {"1 ", 0, 9, false, 0},
        {"1a", 0, 99, false, 0},
        {"--1", -9, 9, false, 0},
    };
    for (const auto& c : cases) {
        // No case expects 77, so it exposes both a success that writes nothing and a failure that
        // writes something.
        long long v = 77;
        EXPECT_EQ(pubcore::parseIntStrict(c.text, c.low, c.high, v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : 77) << c.text; // untouched on failure
    }
}

TEST(PubCore, AtoiStrictRefusesValuesOutsideInt) {
    int v = 5;
    EXPECT_EQ(pubcore::atoiStrict("2147483647", &v), 0);
    EXPECT_EQ(v, INT_MAX);
    EXPECT_EQ(pubcore::atoiStrict("-2147483648", &v), 0);
    EXPECT_EQ(v, INT_MIN);
    // Set again because the last success left INT_MIN here; the check at the end then covers both
    // refused calls.
    v = 5;
    EXPECT_EQ(pubcore::atoiStrict("2147483648", &v), -1); // wrapped to INT_MIN before
    EXPECT_EQ(pubcore::atoiStrict("4294967297", &v), -1); // wrapped to 1 before
    EXPECT_EQ(v, 5);
}

TEST(PubCore, LittleEndianWords) {
    unsigned char b[4] = {};
    // The top byte has its high bit set, so the round trip also covers a value beyond the positive
    // int range.
    pubcore::putLe32(b, 0x8a0b0c0du);
    EXPECT_EQ(b[0], 0x0d);
    EXPECT_EQ(b[1], 0x0c);
    EXPECT_EQ(b[2], 0x0b);
    EXPECT_EQ(b[3], 0x8a);
    EXPECT_EQ(pubcore::getLe32(b), 0x8a0b0c0du);
    // If the bytes were sign-extended, each ff would fill the upper bits and the result would be
    // 0xffffffff.
    const char signedBytes[4] = {'\xff', '\xff', '\xff', '\x7f'}; // high bytes through a signed char
    EXPECT_EQ(pubcore::getLe32(signedBytes), 0x7fffffffu);
}

TEST(PubCore, RangeDrawsAreUniformAndStayInTheirRange) {
    // Chi-square of 120,000 draws per span against the 0.1 % critical value of its degrees of
    // freedom: a scaling that favours one end, or skips a value, lands far above it.
    const struct {
        int low;
        int high;
        double critical;
    } cases[] = {{0, 1, 10.83}, {0, 2, 13.82}, {0, 3, 16.27}, {0, 4, 18.47}, {0, 5, 20.52}, {-3, 1, 18.47}};
    constexpr int kDraws = 120000;
    for (const auto& c : cases) {
        // Seeding for each case keeps its draws independent of the cases before it.
        pubcore::seedRand(20260101);
        const int span = c.high - c.low + 1;
        std::vector<int> counts(static_cast<size_t>(span), 0);
        for (int i = 0; i < kDraws; ++i) {
            const int v = pubcore::randWithRange(c.low, c.high);
            ASSERT_GE(v, c.low);
            ASSERT_LE(v, c.high);
            ++counts[static_cast<size_t>(v - c.low)];
        }
        const double expected = static_cast<double>(kDraws) / span;
        double chi = 0;
        for (int n : counts) {
            // For 0..1 the expected count is 60000. A split of 60500 to 59500 adds up to about 8.3
            // and passes; 60600 to 59400 gives 12 and fails.
            chi += (n - expected) * (n - expected) / expected;
        }
        EXPECT_LT(chi, c.critical) << c.low << ".." << c.high;
    }
    // The widest ranges neither overflow nor leave them; the full int range reaches both signs.
    int negative = 0;
    for (int i = 0; i < 1000; ++i) {
        // This range holds 2^32 values, a count that does not fit in 32 bits.
        negative += pubcore::randWithRange(INT32_MIN, INT32_MAX) < 0 ? 1 : 0;
        const int top = pubcore::randWithRange(INT32_MAX - 1, INT32_MAX);
        EXPECT_TRUE(top == INT32_MAX - 1 || top == INT32_MAX);
        EXPECT_EQ(pubcore::randWithRange(7, 7), 7);
    }
    // About 500 of the 1000 draws should be negative, with a standard deviation near 16, so these
    // bounds leave some six deviations on either side.
    EXPECT_GT(negative, 400);
    EXPECT_LT(negative, 600);
}

} // namespace
