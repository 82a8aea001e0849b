// The resident memory of the SQLite store's in-memory copy of one table: a store file is made
// with N players who all have a value in one table, and a copy of it with the same players and
// no table; each is opened in a fresh process, which reports how much its resident memory grew.
// The table's own cost is the difference.
//
//   rankd_resident [--players N]   (default 1000000)
#include "RankStore.h"
#include "ResidentMemory.h"
#include "SqliteRankStore.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace rankd;
using rankdtest::residentBytes;

namespace {

// Runs `work` in a child and returns what it wrote to the pipe (a number), or -1 on failure.
template <typename Work> double inChild(Work work) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return -1;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        double figure = work();
        ssize_t written = ::write(fds[1], &figure, sizeof figure);
        ::_exit(written == sizeof figure ? 0 : 1);
    }
    ::close(fds[1]);
    double figure = -1;
    if (pid < 0 || ::read(fds[0], &figure, sizeof figure) != sizeof figure) {
        figure = -1;
    }
    ::close(fds[0]);
    int status = 0;
    if (pid > 0) {
        ::waitpid(pid, &status, 0);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? figure : -1;
}

double openedResidentMiB(const std::string& path) {
    const size_t before = residentBytes();
    std::string error;
    auto store = SqliteRankStore::open(path, &error);
    if (!store) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return -1;
    }
    return static_cast<double>(residentBytes() - before) / (1 << 20);
}

} // namespace

int main(int argc, char** argv) {
    int players = 1000000;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--players") == 0) {
            players = std::atoi(argv[i + 1]);
        }
    }
    char tmpl[] = "/tmp/rankd-resident-XXXXXX";
    if (!::mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = tmpl;
    const std::string withTable = dir + "/table.db";
    const std::string withoutTable = dir + "/players.db";
    double made = inChild([&] {
        std::string error;
        auto store = SqliteRankStore::open(withTable, &error);
        std::mt19937 rng(static_cast<unsigned>(players));
        std::vector<BulkPlayer> bulk;
        for (int i = 0; i < players; ++i) {
            bulk.push_back({"device-" + std::to_string(i), "player" + std::to_string(i),
                            static_cast<int32_t>(rng() % 1000000)});
        }
        std::vector<int32_t> ids;
        return store && store->bulkLoad(7, "7_0_1_rank", true, bulk, ids) ? 0.0 : -1.0;
    });
    std::error_code ec;
    std::filesystem::copy_file(withTable, withoutTable, ec);
    sqlite3* db = nullptr;
    if (made != 0 || ec || sqlite3_open(withoutTable.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, "DELETE FROM scores; DELETE FROM score_tables;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "could not make the store files in %s\n", dir.c_str());
        sqlite3_close(db);
        return 1;
    }
    sqlite3_close(db);
    const double all = inChild([&] { return openedResidentMiB(withTable); });
    const double playersOnly = inChild([&] { return openedResidentMiB(withoutTable); });
    std::filesystem::remove_all(dir, ec);
    if (all < 0 || playersOnly < 0) {
        return 1;
    }
    std::printf("%d players: store opened %.1f MiB resident, without the table %.1f MiB, the table %.1f MiB\n",
                players, all, playersOnly, all - playersOnly);
    return 0;
}
