// The save payload's JSON text: a round trip under each mode's keys, and texts that are no save.
#include "SavePayload.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(SavePayload, RoundTripsUnderEachModesKeys) {
    // The JSON member names belong to the mode, so the same mode must be passed for writing and
    // for reading.
    for (const GAME_SET* mode : allGameSets()) {
        SavePayload saved;
        // The values are chosen to be awkward: commas and a minus sign, quotes that need escaping,
        // a character of three UTF-8 bytes and a negative score. All six fields differ, so two
        // swapped members would be noticed.
        saved.positionPre = "0,1,-1";
        saved.position = "\"quoted\" \xe8\x93\x9d";
        saved.score = 1234;
        saved.scorePre = -5;
        saved.hp = 2;
        saved.hpPre = 3;
        const std::string json = saved.toJson(*mode);
        EXPECT_NE(json.find(mode->keySavePosition), std::string::npos) << json;
        SavePayload back;
        ASSERT_TRUE(SavePayload::fromJson(json.data(), json.size(), *mode, back)) << json;
        EXPECT_EQ(back.positionPre, saved.positionPre);
        EXPECT_EQ(back.position, saved.position);
        EXPECT_EQ(back.score, saved.score);
        EXPECT_EQ(back.scorePre, saved.scorePre);
        EXPECT_EQ(back.hp, saved.hp);
        EXPECT_EQ(back.hpPre, saved.hpPre);
    }
}

TEST(SavePayload, TextsThatAreNoSaveGiveAFreshGame) {
    const GAME_SET& mode = GAME_SET_MODE_CLEAR_4C;
    struct Case {
        const char* text;
        bool object;
    };
    // The flag tells whether the text is a JSON object, not whether it holds a save: "{}" and an
    // object with unknown members give true, yet still yield the fresh values.
    const Case cases[] = {
        {"", false},  {"not json", false}, {"[1,2]", false},           {"{\"a\":", false},
        {"{}", true}, {"{\"x\":1}", true}, {"\"just a text\"", false},
    };
    for (const Case& c : cases) {
        SavePayload out;
        // The score is set to 77 first, so that finding 0 afterwards proves fromJson() resets its
        // output even when it returns false.
        out.score = 77;
        EXPECT_EQ(SavePayload::fromJson(c.text, std::strlen(c.text), mode, out), c.object) << c.text;
        EXPECT_EQ(out.score, 0) << c.text;
        EXPECT_EQ(out.hp, mode.startHp) << c.text;
        EXPECT_EQ(out.hpPre, mode.startHp) << c.text;
        EXPECT_EQ(out.position, "") << c.text;
    }
    // A member of the wrong type takes the fresh value; the others are kept.
    const std::string mixed =
        std::string("{\"") + mode.keySaveScore + "\":\"12\",\"" + mode.keySaveHP + "\":4}";
    SavePayload out;
    ASSERT_TRUE(SavePayload::fromJson(mixed.data(), mixed.size(), mode, out));
    EXPECT_EQ(out.score, 0);
    EXPECT_EQ(out.hp, 4);
}
