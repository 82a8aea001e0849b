/*
 * Checks that a stored item reads back, and that an absent file, an unknown key or a file that is
 * no database gives no value.
 */
#include "LocalStorage.h"
#include "TestEnv.h"

#include <fstream>

using LocalStorageTest = TestEnv;

TEST_F(LocalStorageTest, ReadsAnItemAndGivesNoneForMissingOrForeignFiles) {
    std::string db = dir() + localstorage::kFileName;
    // Asked before the first setItem, when nothing has been stored yet.
    EXPECT_FALSE(localstorage::getItem(db, "starBestScore").has_value());
    ASSERT_TRUE(localstorage::setItem(db, "starBestScore", "4200"));
    EXPECT_EQ(localstorage::getItem(db, "starBestScore").value_or(""), "4200");
    EXPECT_FALSE(localstorage::getItem(db, "other").has_value());

    std::string junk = dir() + "junk.sqlite";
    std::ofstream(junk) << "this is not a database";
    EXPECT_FALSE(localstorage::getItem(junk, "starBestScore").has_value());
}
