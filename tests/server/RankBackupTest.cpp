// `tapfold-rankd backup` (the real program) copying the SQLite file while the service keeps
// taking uploads: a service started on the copy has every upload answered before the copy began.
#include "RankdHarness.h"

#include "SpawnArgs.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

using namespace DBT_CLIENT_LIB;
using namespace rankdtest;

namespace {

constexpr const char* kTable = "7_0_0_rank";
// Shared out among four uploader threads, so each thread serves four players.
constexpr int kPlayers = 16;

// Runs tapfold-rankd with `args`; its exit status (-1 when it did not run).
int runRankd(std::vector<std::string> args) {
    // `args` is the function's own copy, so putting the program's path in front leaves the
    // caller's list unchanged.
    args.insert(args.begin(), TAPFOLD_RANKD_PATH);
    std::vector<char*> argv = spawnArray(args);
    pid_t pid = -1;
    // posix_spawn returns an error number rather than -1, and takes argv[0] as a path without
    // searching PATH.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal also gives -1, which matches none of the statuses the tests
    // expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Polls (bounded: these are uploads over real sockets, not the game's clock).
template <typename Done> bool waitUntil(Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Asked once more after the loop, so a condition that comes true right at the deadline still
    // counts.
    return done();
}

class RankBackup : public Rankd {};

TEST_P(RankBackup, ACopyTakenDuringUploadsHoldsEveryUploadAnsweredBeforeIt) {
    std::vector<std::pair<std::string, int>> players;
    for (int i = 0; i < kPlayers; ++i) {
        players.emplace_back("backup-" + std::to_string(i), create("backup-" + std::to_string(i)));
        ASSERT_GT(players.back().second, 0);
    }
    std::mutex mutex;
    // Same index as `players`; 0 means no upload has been answered yet.
    std::vector<int> answered(kPlayers, 0); // guarded by mutex
    std::atomic<bool> stop{false};
    std::atomic<int> ok{0};
    std::vector<std::thread> uploaders;
    for (int t = 0; t < 4; ++t) {
        uploaders.emplace_back([&, t] {
            CCmdManager mgr;
            mgr.init("127.0.0.1", port());
            for (int value = 1; !stop; ++value) {
                // Thread t takes every fourth player (t = 1: 1, 5, 9, 13), so a player's values
                // come from one thread only, in rising order.
                for (size_t i = static_cast<size_t>(t); i < players.size(); i += 4) {
                    std::vector<int> codes;
                    // The call as a whole and the single entry's own code must both succeed before
                    // the value counts as answered.
                    if (uploadThrough(mgr, players[i].first, players[i].second, {{kTable, value, '1'}}, &codes) ==
                            ERR_SUCCESS &&
                        codes.size() == 1 && codes[0] == ERR_SUCCESS) {
                        std::lock_guard<std::mutex> lock(mutex);
                        answered[i] = std::max(answered[i], value);
                        ++ok;
                    }
                }
            }
        });
    }
    // Kept for later instead of asserted here: a failed ASSERT returns at once, and destroying
    // threads that are not joined ends the whole program.
    const bool started = waitUntil([&] { return ok >= 200; });
    std::vector<int> beforeCopy;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Taken before the backup starts, since only uploads answered by then are sure to be in
        // the copy.
        beforeCopy = answered;
    }
    const std::string copy = dir() + "copy.db";
    const int status = runRankd({"backup", "--store", "sqlite:" + dir() + "rankd.db", "--to", copy});
    const int okAfterCopy = ok;
    const bool wentOn = waitUntil([&] { return ok >= okAfterCopy + 100; }); // the service did not stop for it
    stop = true;
    for (std::thread& t : uploaders) {
        t.join();
    }
    // The threads are joined, so returning early is now harmless.
    ASSERT_TRUE(started && wentOn);
    ASSERT_EQ(status, 0);

    // Restored by starting on the copy.
    std::string error;
    auto restored = rankd::SqliteRankStore::open(copy, &error);
    ASSERT_TRUE(restored) << error;
    EXPECT_TRUE(restored->indexMatchesFile());
    for (size_t i = 0; i < players.size(); ++i) {
        EXPECT_EQ(restored->checkOwner(7, players[i].second, players[i].first), rankd::StoreStatus::Ok);
        std::vector<rankd::RankRow> rows;
        ASSERT_TRUE(restored->around(7, kTable, players[i].second, rows));
        // Stays -1 when the player has no row, which fails the check below even for a player with
        // nothing answered (0).
        int32_t kept = -1;
        for (const rankd::RankRow& r : rows) {
            kept = r.userId == players[i].second ? r.score : kept;
        }
        // At least, not equal: with 12 answered before the copy, 13 may have got in while it ran,
        // but 11 means a loss.
        EXPECT_GE(kept, beforeCopy[i]) << "player " << i;
    }
}

TEST_P(RankBackup, AFailedBackupLeavesTheTargetAsItWas) {
    const std::string target = dir() + "kept.db";
    {
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before any backup runs.
        std::ofstream(target) << "an older copy";
    }
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // A SQLite source that cannot be copied gives 1; a Redis store or a missing --to gives 2.
    const Case cases[] = {
        {{"backup", "--store", "sqlite:" + dir() + "missing.db", "--to", target}, 1},
        {{"backup", "--store", "sqlite:" + target, "--to", target}, 1}, // not a ranking store
        {{"backup", "--store", "redis://127.0.0.1:1", "--to", target}, 2},
        {{"backup", "--store", "sqlite:" + dir() + "rankd.db"}, 2},
    };
    for (const Case& c : cases) {
        // args[2] is the store's URL in every case, and names the failing one.
        EXPECT_EQ(runRankd(c.args), c.status) << c.args[2];
        std::ifstream in(target);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "an older copy");
    }
    EXPECT_FALSE(std::filesystem::exists(dir() + "missing.db")) << "a backup never makes the source";
    // No file with ".part-" in its name may be left behind by the failed runs.
    for (const auto& entry : std::filesystem::directory_iterator(dir())) {
        EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
    }
}

// SQLite only, as the tests copy the store's rankd.db file.
INSTANTIATE_TEST_SUITE_P(Stores, RankBackup, ::testing::Values(StoreKind::Sqlite), storeName);

} // namespace
