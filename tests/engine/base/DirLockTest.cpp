// The writable directory's lock between two processes: the second one is refused (at once, or
// after its wait) while the first lives, and gets the lock once the first has gone.
#include "DirLock.h"
#include "TestEnv.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace {
// A second process that takes the lock of dir, reports through a pipe, and keeps it until the
// test kills it.
pid_t holdInAnotherProcess(const std::string& dir) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        DirLock::release(); // its copy of ours: the lock stays with this test's process
        const char taken = DirLock::acquire(dir, 0) == DirLock::Result::Taken ? 1 : 0;
        (void)!::write(fds[1], &taken, 1);
        if (taken == 0) {
            ::_exit(1);
        }
        for (;;) {
            ::pause();
        }
    }
    ::close(fds[1]);
    char taken = 0;
    const bool ok = child > 0 && ::read(fds[0], &taken, 1) == 1 && taken == 1;
    ::close(fds[0]);
    if (!ok && child > 0) {
        ::waitpid(child, nullptr, 0); // it has given up
    }
    return ok ? child : -1;
}

void endProcess(pid_t child) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}
} // namespace

class DirLockTest : public TestEnv {
protected:
    void TearDown() override {
        DirLock::release();
        TestEnv::TearDown();
    }
};

TEST_F(DirLockTest, ASecondProcessIsRefusedUntilTheFirstHasGone) {
    const pid_t first = holdInAnotherProcess(dir());
    ASSERT_GT(first, 0);
    std::string why;
    EXPECT_EQ(DirLock::acquire(dir(), 0, &why), DirLock::Result::Busy);
    EXPECT_NE(why.find("in use by another Tapfold process (process " + std::to_string(first) + ")"),
              std::string::npos)
        << why;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DirLock::acquire(dir(), 100), DirLock::Result::Busy);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100)); // it did wait
    EXPECT_FALSE(DirLock::held());
    // A directory of its own is free meanwhile.
    const std::string other = makeTempDir();
    EXPECT_EQ(DirLock::acquire(other, 0), DirLock::Result::Taken);
    DirLock::release();
    removeTempDir(other);

    endProcess(first); // a killed holder frees the lock as well
    EXPECT_EQ(DirLock::acquire(dir(), 0), DirLock::Result::Taken);
    EXPECT_TRUE(DirLock::held());
    EXPECT_EQ(DirLock::acquire(dir(), 0), DirLock::Result::Taken); // again by the same process
    const pid_t second = holdInAnotherProcess(dir());
    EXPECT_EQ(second, -1); // the other way round too
    if (second > 0) {
        endProcess(second);
    }
}

TEST_F(DirLockTest, AGameIsToldWhyAndTheDirectoryThatCannotBeLockedIsNamed) {
    const pid_t first = holdInAnotherProcess(dir());
    ASSERT_GT(first, 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(DirLock::lockWritableDir("tapfold", 0));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.rfind("tapfold: the directory " + dir() + " is in use by another Tapfold process", 0), 0u)
        << said;
    endProcess(first);
    EXPECT_TRUE(DirLock::lockWritableDir("tapfold", 0));

    std::string why;
    EXPECT_EQ(DirLock::acquire("/nonexistent-dir-of-tapfold/", 0, &why), DirLock::Result::Failed);
    EXPECT_NE(why.find("cannot open"), std::string::npos) << why;
}
