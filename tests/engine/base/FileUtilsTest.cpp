#include "FileUtils.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

// The first use of the file services builds the writable directory from the environment; a
// temporary folder that does not exist must not end the process.
TEST(FileUtilsStart, MissingTemporaryFolderFallsBackInsteadOfEndingTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process: the services not yet built
    EXPECT_EXIT(
        {
            ::unsetenv("TAPFOLD_WRITABLE_DIR");
            ::setenv("TMPDIR", "/nonexistent-tapfold-tmp", 1);
            std::fprintf(stderr, "dir=%s\n", FileUtils::getInstance()->getWritablePath().c_str());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "dir=/tmp/tapfold/");
}
