// tapfold-sim: bots play whole games of the rules from seeds on every core, one JSON line per
// game, and an HTML balancing report; --solve finds the best line for one position.
// See docs/tapfold-sim.md.
#include "PositionString.h"
#include "PubCore.h"
#include "Report.h"
#include "SearchBot.h"
#include "SettingsStore.h"
#include "SimGame.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// 2 reports a command line that could not be used, 1 a run that failed or had games with errors.
constexpr int kExitUsage = 2;
constexpr int kExitFailed = 1;
constexpr int kMaxThreads = 256;
constexpr long kMaxGames = 100000000;
// Past this the curves say nothing new and a strong player's clear-mode games run for hundreds
// of levels: games stop there unless asked otherwise.
constexpr int kDefaultMaxLevel = 20;

const char* const kUsage =
    "usage: tapfold-sim --mode standard|clear4c|clear3c|clearInc|all[,...] --strategy random|largest|smallest|search|all[,...]\n"
    "                   --games N --seed S [--threads T] [--gold G] [--max-level L] [--width W] [--depth D]\n"
    "                   [--taboo on|off] [--report DIR]\n"
    "       tapfold-sim --solve POSITION [--mode M] [--hp H] [--budget MS]\n";

// Values that cannot be typed mark what was not given: games -1, threads 0 for one per core, an
// empty `solve` for a normal run. Seed and HP are optional because 0 is a valid value for both.
struct Options {
    std::vector<const GAME_SET*> modes;
    std::vector<std::string> strategies;
    long games = -1;
    std::optional<long long> seed;
    int threads = 0;
    int gold = 0;
    int maxLevel = kDefaultMaxLevel;
    sim::SearchOptions search;
    std::string report;
    std::string solve;
    std::optional<int> hp;
    long budgetMs = 2000;
    std::string commandLine;
};

bool number(const std::string& text, long long low, long long high, long long& out) {
    return pubcore::parseIntStrict(text, low, high, out);
}

// Empty parts are kept: "a,,b" gives three entries, the middle one empty, so a stray comma reaches
// the name check instead of vanishing.
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        const size_t comma = text.find(',', at);
        out.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) {
            return out;
        }
        at = comma + 1;
    }
}

// Options come in pairs of name and value, except help, which exits at once. Given twice, an
// option keeps its last value. What is required depends on the whole line, so that is checked
// after the loop.
bool parseOptions(int argc, char** argv, Options& o) {
    // Joined with plain spaces and without quoting, for display in the report.
    o.commandLine = "tapfold-sim";
    for (int i = 1; i < argc; ++i) {
        o.commandLine += std::string(" ") + argv[i];
    }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "tapfold-sim: %s needs a value\n", arg.c_str());
            return false;
        }
        const std::string v = argv[++i];
        long long n = 0;
        // Returns false so that a branch can print the message and leave in one statement.
        auto bad = [&](const char* what) {
            std::fprintf(stderr, "tapfold-sim: %s needs %s, not \"%s\"\n", arg.c_str(), what, v.c_str());
            return false;
        };
        if (arg == "--mode") {
            // A second --mode replaces the first, but names repeated within one list stay:
            // "standard,all" plays standard twice.
            o.modes.clear();
            for (const std::string& key : splitList(v)) {
                if (key == "all") {
                    o.modes.insert(o.modes.end(), allGameSets().begin(), allGameSets().end());
                } else if (const GAME_SET* mode = sim::modeByKey(key)) {
                    o.modes.push_back(mode);
                } else {
                    return bad("standard, clear4c, clear3c, clearInc or all");
                }
            }
        } else if (arg == "--strategy") {
            o.strategies.clear();
            for (const std::string& name : splitList(v)) {
                if (name == "all") {
                    o.strategies.insert(o.strategies.end(), sim::strategyNames().begin(), sim::strategyNames().end());
                } else if (std::find(sim::strategyNames().begin(), sim::strategyNames().end(), name) !=
                           sim::strategyNames().end()) {
                    o.strategies.push_back(name);
                } else {
                    return bad("random, largest, smallest, search or all");
                }
            }
        } else if (arg == "--games") {
            if (!number(v, 1, kMaxGames, n)) return bad("a number of games 1..100000000");
            o.games = static_cast<long>(n);
        } else if (arg == "--seed") {
            if (!number(v, 0, INT32_MAX, n)) return bad("a whole number 0..2147483647");
            o.seed = n;
        } else if (arg == "--threads") {
            if (!number(v, 1, kMaxThreads, n)) return bad("a number 1..256");
            o.threads = static_cast<int>(n);
        } else if (arg == "--gold") {
            if (!number(v, 0, INT32_MAX, n)) return bad("gold 0..2147483647");
            o.gold = static_cast<int>(n);
        } else if (arg == "--max-level") {
            if (!number(v, 0, 100000, n)) return bad("a level 0..100000 (0: no limit)");
            o.maxLevel = static_cast<int>(n);
        } else if (arg == "--taboo") {
            if (v != "on" && v != "off") return bad("on or off");
            o.search.taboo = v == "on";
        } else if (arg == "--width") {
            if (!number(v, 1, 4096, n)) return bad("a width 1..4096");
            o.search.width = static_cast<int>(n);
        } else if (arg == "--depth") {
            if (!number(v, 0, 100, n)) return bad("a depth 0..100 (0: to the end of the level)");
            o.search.depth = static_cast<int>(n);
        } else if (arg == "--report") {
            if (v.empty()) return bad("a directory");
            o.report = v;
        } else if (arg == "--solve") {
            if (!isPositionString(v)) return bad("a position: 100 entries of -1 or 0..4 separated by commas");
            o.solve = v;
        } else if (arg == "--hp") {
            if (!number(v, 0, 1000, n)) return bad("HP 0..1000");
            o.hp = static_cast<int>(n);
        } else if (arg == "--budget") {
            if (!number(v, 1, 3600000, n)) return bad("milliseconds 1..3600000");
            o.budgetMs = static_cast<long>(n);
        } else {
            std::fprintf(stderr, "tapfold-sim: unknown option \"%s\"\n", arg.c_str());
            return false;
        }
    }
    if (o.solve.empty()) {
        if (o.modes.empty() || o.strategies.empty() || o.games < 0 || !o.seed) {
            std::fprintf(stderr, "tapfold-sim: --mode, --strategy, --games and --seed are needed\n");
            return false;
        }
        // Game numbers are added to the seed, so the last one has to fit too: 2147483647 works
        // with one game and is refused with two.
        if (*o.seed + o.games - 1 > INT32_MAX) {
            std::fprintf(stderr, "tapfold-sim: seed + games must stay within 2147483647\n");
            return false;
        }
    }
    return true;
}

// Solves a single position in this process, without workers or a writable directory. Only the
// first mode of a list counts, and standard is used when none is given.
int runSolve(const Options& o) {
    const GAME_SET* mode = o.modes.empty() ? &GAME_SET_MODE_STANDARD : o.modes.front();
    sim::Situation root;
    root.board.fromPosition(o.solve);
    root.clearMode = mode->kind == kGameKindClear;
    // --hp matters only in a clear mode, where the mode's starting HP is the default; elsewhere it
    // is 0 whatever was typed.
    root.hp = root.clearMode ? o.hp.value_or(mode->startHp) : 0;
    const sim::SearchResult r = sim::solve(root, std::chrono::milliseconds(o.budgetMs));
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> w(out);
    w.StartObject();
    w.Key("mode");
    w.String(mode->key);
    w.Key("score");
    w.Int(r.points);
    w.Key("left");
    w.Int(r.remaining);
    w.Key("blasts");
    w.Int(r.hpUsed);
    w.Key("exhaustive");
    w.Bool(r.exhaustive);
    w.Key("nodes");
    w.Int64(r.nodes);
    w.Key("moves");
    w.StartArray();
    for (int cell : r.line) {
        // Column first, then row, as in the moves playGame records.
        w.String(("tap:" + std::to_string(cell / sim::kRows) + "," + std::to_string(cell % sim::kRows)).c_str());
    }
    w.EndArray();
    w.EndObject();
    std::printf("%s\n", out.GetString());
    return 0;
}

// Task k of the run: mode, strategy and game number in that nesting.
struct Task {
    // Points into the strategy list of Options, which has to outlive the task.
    const GAME_SET* mode;
    const std::string* strategy;
    long long seed;
};

// Depends only on the options and the index, so workers need to share nothing but a counter. With
// 2 modes, 3 strategies, 10 games and seed 100, index 47 falls in the second mode (30 tasks each),
// leaves 17, and so means the second strategy with seed 107. Every mode and strategy thus meets
// the same seeds.
Task taskAt(const Options& o, long long index) {
    const long long perMode = static_cast<long long>(o.strategies.size()) * o.games;
    const GAME_SET* mode = o.modes[static_cast<size_t>(index / perMode)];
    const long long inMode = index % perMode;
    return Task{mode, &o.strategies[static_cast<size_t>(inMode / o.games)], *o.seed + inMode % o.games};
}

// A pipe may accept only part of a long line, so writing goes on from where it stopped. An
// interrupted call is repeated; another error, or no progress, gives false.
bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A worker process: claims tasks from the shared counter until none is left, one line per game
// ("index TAB json") on its pipe.
[[noreturn]] void workerMain(const Options& o, std::atomic<long long>* next, long long total, int fd) {
    const std::string dir = sim::makeWorkerDir();
    // Failures are kept here instead of exiting at once, so that the directory is still removed
    // below.
    int status = 0;
    if (dir.empty() || !sim::setUpProcess(dir)) {
        std::fprintf(stderr, "tapfold-sim: a worker has no writable directory\n");
        status = kExitFailed;
    } else {
        // The worker's settings and statistics die with its directory: they stay in memory
        // instead of being written out after every level.
        SettingsStore::WriteHold keepInMemory;
        // One player per strategy name for the life of the process, built on first use; playGame
        // restarts it for each game.
        std::map<std::string, std::unique_ptr<sim::Strategy>> players;
        // fetch_add hands each index to exactly one worker, and faster workers simply claim more.
        // The counter ends above the total, since each worker that runs out has drawn one index
        // too many.
        for (long long index = next->fetch_add(1); index < total; index = next->fetch_add(1)) {
            const Task task = taskAt(o, index);
            std::unique_ptr<sim::Strategy>& player = players[*task.strategy];
            if (!player) {
                player = sim::makeStrategy(*task.strategy, o.search);
            }
            sim::GameSpec spec{task.mode, *task.strategy, task.seed, o.gold, o.maxLevel};
            const sim::GameRecord record = sim::playGame(spec, *player);
            if (!writeAll(fd, std::to_string(index) + "\t" + sim::toJsonLine(record) + "\n")) {
                status = kExitFailed;
                break;
            }
        }
    }
    // The settings writer must be done with the directory before it goes.
    SettingsStore::getInstance()->flush();
    std::error_code ec;
    if (!dir.empty()) {
        std::filesystem::remove_all(dir, ec);
    }
    ::close(fd);
    // _Exit runs no exit handlers or static destructors, which this forked copy inherited from the
    // parent, and flushes no streams either, so stdout is flushed by hand.
    std::fflush(stdout);
    std::_Exit(status);
}

// The parent plays no games: it forks the workers, gathers their lines, prints them in task order
// and feeds the report. Success needs every line back, every worker ended with status 0 and no
// game with an error.
int runGames(const Options& o) {
    const long long total = static_cast<long long>(o.modes.size()) * static_cast<long long>(o.strategies.size()) * o.games;
    // hardware_concurrency may return 0 when the count is unknown, hence the minimum of one.
    int threads = o.threads > 0 ? o.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // No more workers than games: 16 cores and 4 games start 4 processes.
    threads = static_cast<int>(std::min<long long>(threads, total));

    // The task counter lives in memory shared with the workers.
    void* shared = ::mmap(nullptr, sizeof(std::atomic<long long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        std::perror("tapfold-sim: mmap");
        return kExitFailed;
    }
    auto* next = new (shared) std::atomic<long long>(0);

    // Text still buffered at the fork would be copied into each child and printed again when the
    // child flushes.
    std::fflush(stdout);
    struct Worker {
        pid_t pid;
        int fd;
        std::string buffer;
    };
    std::vector<Worker> workers;
    for (int t = 0; t < threads; ++t) {
        int fds[2];
        if (::pipe(fds) != 0) {
            std::perror("tapfold-sim: pipe");
            return kExitFailed;
        }
        const pid_t pid = ::fork();
        if (pid < 0) {
            std::perror("tapfold-sim: fork");
            return kExitFailed;
        }
        if (pid == 0) {
            ::close(fds[0]);
            // Read ends of earlier workers' pipes came along with the fork; this child has no use
            // for them.
            for (const Worker& w : workers) ::close(w.fd);
            workerMain(o, next, total, fds[1]);
        }
        ::close(fds[1]);
        // The parent has just closed its copy of the write end. Were it open here or in later
        // children, the pipe would not report its end when the worker exits, and the poll loop
        // would wait forever.
        workers.push_back(Worker{pid, fds[0], {}});
    }

    // Lines come back in any order; they are printed in task order.
    std::map<long long, std::string> waiting;
    // Both the number of lines printed and the index of the next one due.
    long long printed = 0;
    long errors = 0;
    bool broken = false;
    sim::Report report;
    // Handles one complete line. A bad line sets `broken` without stopping the run, so the pipes
    // keep being emptied and the workers can finish.
    auto take = [&](const std::string& line) {
        const size_t tab = line.find('\t');
        long long index = 0;
        if (tab == std::string::npos || !number(line.substr(0, tab), 0, total - 1, index)) {
            broken = true;
            return;
        }
        waiting.emplace(index, line.substr(tab + 1));
        // Prints as far as the sequence has no gap. If games arrive as 2, 0, 1, then 2 waits, 0 is
        // printed at once, and 1 releases both itself and 2.
        for (auto it = waiting.find(printed); it != waiting.end(); it = waiting.find(printed)) {
            std::fputs(it->second.c_str(), stdout);
            std::fputc('\n', stdout);
            sim::GameRecord record;
            if (!sim::fromJsonLine(it->second, record)) {
                broken = true;
            } else {
                // A game that ended in an error is still printed and counted in the report; it
                // only changes the exit code.
                if (!record.error.empty()) {
                    ++errors;
                    std::fprintf(stderr, "tapfold-sim: %s %s seed %lld: %s\n", record.mode.c_str(),
                                 record.strategy.c_str(), static_cast<long long>(record.seed), record.error.c_str());
                }
                if (!o.report.empty()) {
                    report.add(record);
                }
            }
            waiting.erase(it);
            ++printed;
        }
    };
    size_t open = workers.size();
    std::vector<char> chunk(1 << 16);
    while (open > 0) {
        // Rebuilt on each pass from the pipes still open; `which` leads from a poll entry back to
        // its worker.
        std::vector<pollfd> fds;
        std::vector<size_t> which;
        for (size_t i = 0; i < workers.size(); ++i) {
            if (workers[i].fd >= 0) {
                fds.push_back(pollfd{workers[i].fd, POLLIN, 0});
                which.push_back(i);
            }
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            std::perror("tapfold-sim: poll");
            return kExitFailed;
        }
        for (size_t k = 0; k < fds.size(); ++k) {
            // Any event leads to a read, a hang-up included: what is left in the pipe comes out
            // first, and only then does read return 0.
            if (fds[k].revents == 0) continue;
            Worker& w = workers[which[k]];
            const ssize_t n = ::read(w.fd, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(w.fd);
                w.fd = -1;
                --open;
                continue;
            }
            w.buffer.append(chunk.data(), static_cast<size_t>(n));
            // One read can hold several lines and end in the middle of another. Complete lines are
            // taken, and the unfinished tail stays in the buffer for the next read.
            size_t start = 0;
            for (size_t nl = w.buffer.find('\n'); nl != std::string::npos; nl = w.buffer.find('\n', start)) {
                take(w.buffer.substr(start, nl - start));
                start = nl + 1;
            }
            w.buffer.erase(0, start);
        }
    }
    bool workersFailed = false;
    for (const Worker& w : workers) {
        int status = 0;
        // A signal can interrupt the wait, which is then repeated, so that no child is left
        // unreaped.
        while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Death by a signal counts as failure, just like a nonzero exit status.
        workersFailed = workersFailed || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    ::munmap(shared, sizeof(std::atomic<long long>));
    std::fflush(stdout);
    // The count catches games that were claimed but never delivered, for example by a worker that
    // died halfway. No report is written in that case, as its averages would rest on a partial
    // set.
    if (broken || workersFailed || printed != total) {
        std::fprintf(stderr, "tapfold-sim: a worker failed; %lld of %lld games came back\n", printed, total);
        return kExitFailed;
    }
    if (!o.report.empty()) {
        std::string title = "Tapfold balancing report: " + std::to_string(o.games) + " games per mode and strategy";
        title += o.gold > 0 ? ", items with " + std::to_string(o.gold) + " gold" : ", items off";
        report.setMaxLevel(o.maxLevel);
        report.setCommandLine(o.commandLine);
        if (!report.write(o.report, title)) {
            return kExitFailed;
        }
    }
    return errors > 0 ? kExitFailed : 0;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    return options.solve.empty() ? runGames(options) : runSolve(options);
}
