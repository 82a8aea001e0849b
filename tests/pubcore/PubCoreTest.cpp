#include "PubCore.h"

#include <gtest/gtest.h>

#include <climits>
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
    v = 5;
    EXPECT_EQ(pubcore::atoiStrict("2147483648", &v), -1); // wrapped to INT_MIN before
    EXPECT_EQ(pubcore::atoiStrict("4294967297", &v), -1); // wrapped to 1 before
    EXPECT_EQ(v, 5);
}

TEST(PubCore, LittleEndianWords) {
    unsigned char b[4] = {};
    pubcore::putLe32(b, 0x8a0b0c0du);
    EXPECT_EQ(b[0], 0x0d);
    EXPECT_EQ(b[1], 0x0c);
    EXPECT_EQ(b[2], 0x0b);
    EXPECT_EQ(b[3], 0x8a);
    EXPECT_EQ(pubcore::getLe32(b), 0x8a0b0c0du);
    const char signedBytes[4] = {'\xff', '\xff', '\xff', '\x7f'}; // high bytes through a signed char
    EXPECT_EQ(pubcore::getLe32(signedBytes), 0x7fffffffu);
}

} // namespace
