/*
 * Checks that the text table follows the system language when it is filled, and that it then stays
 * as it is until it is reset.
 */
#include "LangDict.h"
#include "Language.h"
#include "TestEnv.h"

#include <cstdio>
#include <string>

using LangDictTest = TestEnv;

TEST_F(LangDictTest, ChineseOnlyForChineseAndFilledOnce) {
    struct Case {
        const char* lang;
        const char* scoreTip;
        const char* noDestroy;
    } cases[] = {{"zh", "%d\xe8\xbf\x9e\xe6\xb6\x88%d\xe5\x88\x86",
                  "\xe6\xb2\xa1\xe6\x9c\x89\xe9\x9e\xad\xe7\x82\xae\xe4\xba\x86"},
                 {"en", "%d pets %d Points", "With out Firecracker"},
                 {"ja", "%d pets %d Points", "With out Firecracker"}};
    for (const auto& c : cases) {
        // Without the reset the table would keep the texts of the previous pass.
        resetAppLangDictForTests();
        syslang::set(c.lang);
        initAppLangDict();
        EXPECT_STREQ(Ln_ScoreTipStr, c.scoreTip) << c.lang;
        EXPECT_STREQ(Ln_NoDestroy, c.noDestroy) << c.lang;
    }
    syslang::set("zh");
    initAppLangDict(); // already filled: the language is not asked again
    // The last pass filled the table for "ja", which gets the English texts, so they remain
    // although the language is now "zh".
    EXPECT_STREQ(Ln_NoDestroy, "With out Firecracker");
    char buf[64];
    std::snprintf(buf, sizeof buf, Ln_Surplus, 3, 1000);
    EXPECT_STREQ(buf, "Surplus 3 pets ,Reward 1000 Score");

    InitLanguageSrc();
    EXPECT_STREQ(gp_guide_standard_2, "guide_standard/2.jpg");
}
