// The command line of tapfold: what it accepts and what it refuses.
#include "LaunchOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// Feeds argument lists to LaunchOptions::parse as a process would get them, with a program name in
// front, and checks acceptance first and the stored values after. The list is taken by value and
// the pointers are collected after the insertion, because inserting moves the strings; they stay
// valid until the call returns. The error text is dropped, so a refusal is seen just as false.
bool parse(std::vector<std::string> args, LaunchOptions& o) {
    args.insert(args.begin(), "tapfold");
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    std::string error;
    return o.parse(static_cast<int>(argv.size()), argv.data(), error);
}
} // namespace

TEST(LaunchOptions, AcceptsTheDocumentedOptionsAndRefusesTheRest) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
    };
    // The pairs mark the limits: gold runs from 0 to 2147483647, the largest 32-bit int, and one
    // more is refused, while a seed may be negative.
    const Case cases[] = {
        {{}, true},
        {{"--size", "540x960", "--lang", "zh", "--seed", "-3", "--gold", "0"}, true},
        {{"--headless", "--script", "s.txt", "--shots", "out", "--dir", "/tmp/x"}, true},
        {{"--gold", "2147483647"}, true},
        {{"--gold", "2147483648"}, false},
        {{"--gold", "-1"}, false},
        {{"--gold"}, false},
        {{"--lang", "ja"}, false},
        {{"--size", "0x640"}, false},
        {{"--size", "360"}, false},
        {{"--size", "360x-640"}, false},
        {{"--size", "99999x640"}, false},
        {{"--seed", "12abc"}, false},
        {{"--headless"}, false},        // nothing to run
        {{"--script", "s.txt"}, false}, // a script is for headless runs
        {{"--dir", ""}, false},
        {{"--fullscreen"}, false},
        {{"--renderer", "software"}, true},
        {{"--renderer", "accelerated"}, true},
        {{"--renderer", "auto"}, true},
        {{"--renderer", "opengl"}, false},
        {{"--renderer"}, false},
    };
    for (const Case& c : cases) {
        // New options for each case, so that a flag such as --headless cannot carry over into the
        // next one.
        LaunchOptions o;
        std::string joined;
        for (const auto& a : c.args) {
            joined += a + " ";
        }
        EXPECT_EQ(parse(c.args, o), c.ok) << joined;
    }
    LaunchOptions o;
    ASSERT_TRUE(parse({"--size", "540x960", "--gold", "77", "--seed", "9"}, o));
    EXPECT_EQ(o.width, 540);
    EXPECT_EQ(o.height, 960);
    EXPECT_EQ(o.gold, 77);
    EXPECT_EQ(o.seed, 9);
    LaunchOptions defaults;
    ASSERT_TRUE(parse({}, defaults));
    EXPECT_EQ(defaults.width, 360);
    EXPECT_EQ(defaults.height, 640);
    EXPECT_EQ(defaults.renderer, "auto");
    ASSERT_TRUE(parse({"--renderer", "software"}, o));
    EXPECT_EQ(o.renderer, "software");
}
