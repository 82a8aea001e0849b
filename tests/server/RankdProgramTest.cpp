// The tapfold-rankd program itself: one service per SQLite file.
#include "StoreLock.h"
#include "TestEnv.h"
#include "Wait.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The program started with `args`, its standard error going to `errFile`.
pid_t startRankd(const std::vector<std::string>& args, const std::string& errFile) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 2);
        // The pointers refer to the strings in args, which stay alive in the child until execv
        // replaces it; the list must end in a null pointer.
        std::vector<char*> argv{const_cast<char*>(TAPFOLD_RANKD_PATH)};
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(TAPFOLD_RANKD_PATH, argv.data());
        ::_exit(127);
    }
    return pid;
}

// A file that does not exist yet reads as empty, so callers can poll before the child has created
// it.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The exit status once it has ended (bounded wait), or -1.
int exitStatus(pid_t pid) {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs, which lets the wait be bounded.
    // Success reaps the child, so ask once for each pid.
    bool ended = waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(10));
    // Death by a signal gives -1 as well, so a 0 after SIGTERM means the program handled the
    // signal and exited by itself.
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class RankdProgram : public TestEnv {};

TEST_F(RankdProgram, ASecondServiceOnTheSameSqliteFileSaysSoAndExits1) {
    // Port 0 gives each service its own port, so the second can only clash with the first over the
    // file.
    const std::string store = "sqlite:" + dir() + "rank.db";
    const std::vector<std::string> args{"--listen", "127.0.0.1:0", "--store", store};
    pid_t first = startRankd(args, dir() + "first.err");
    ASSERT_GT(first, 0);
    // Waiting for this line makes sure the first service is up before the second starts; otherwise
    // either might get the file.
    ASSERT_TRUE(waitUntil([&] { return readFile(dir() + "first.err").find("listening on") != std::string::npos; }))
        << readFile(dir() + "first.err");

    pid_t second = startRankd(args, dir() + "second.err");
    EXPECT_EQ(exitStatus(second), 1);
    const std::string said = readFile(dir() + "second.err");
    EXPECT_NE(said.find("is in use by another tapfold-rankd (process " + std::to_string(first) + ")"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("listening on"), std::string::npos);

    ::kill(first, SIGTERM);
    // Also waits for the first process to be gone, which has to come before the third start.
    EXPECT_EQ(exitStatus(first), 0);
    // Once the first has gone, the file is free again (the lock file left behind holds nothing).
    pid_t third = startRankd(args, dir() + "third.err");
    EXPECT_TRUE(waitUntil([&] { return readFile(dir() + "third.err").find("listening on") != std::string::npos; }));
    ::kill(third, SIGTERM);
    EXPECT_EQ(exitStatus(third), 0);
}

TEST_F(RankdProgram, TheLockAlsoHoldsWithinOneProcess) {
    std::string error;
    auto held = rankd::StoreLock::acquire(dir() + "x.db", &error);
    ASSERT_TRUE(held) << error;
    // Must fail while held is alive, even in the same process; a lock owned by the process, like a
    // POSIX fcntl record lock, would be granted twice.
    EXPECT_FALSE(rankd::StoreLock::acquire(dir() + "x.db", &error));
    EXPECT_NE(error.find("in use by another tapfold-rankd"), std::string::npos) << error;
    held.reset();
    EXPECT_TRUE(rankd::StoreLock::acquire(dir() + "x.db", &error)) << error;
}

} // namespace
