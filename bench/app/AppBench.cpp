// The program as a player meets it: time from process start to the first frame drawn (headless
// and in a window on a private Xvfb display), and the resident memory on the start and play
// screens once drawn. TAPFOLD_BENCH_PROGRAM measures another build of the game instead.
#include "SpawnArgs.h"
#include "VirtualDisplay.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

std::string tempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tapfold-bench-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const char* made = ::mkdtemp(buf.data());
    return made != nullptr ? std::string(made) + "/" : std::string("/tmp/");
}

// The program measured: TAPFOLD_BENCH_PROGRAM (another build, to compare), else this build's.
std::string program() {
    const char* other = std::getenv("TAPFOLD_BENCH_PROGRAM");
    return other != nullptr && other[0] != '\0' ? other : TAPFOLD_PROGRAM;
}

struct Child {
    pid_t pid = -1;
    int out = -1; // read end of its standard output
};

Child spawn(std::vector<std::string> args, const std::vector<std::string>& extraEnv) {
    Child c;
    int fds[2];
    if (::pipe(fds) != 0) {
        return c;
    }
    std::vector<char*> argv = spawnArray(args);
    std::vector<std::string> envs = environmentWith(extraEnv);
    std::vector<char*> envp = spawnArray(envs);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 01, 0);
    if (posix_spawn(&c.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        c.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    c.out = fds[0];
    return c;
}

// Reads the child's output until a line ends; false at the end of its output.
bool readLine(int fd, std::string& line) {
    line.clear();
    char ch = 0;
    while (::read(fd, &ch, 1) == 1) {
        if (ch == '\n') {
            return true;
        }
        line.push_back(ch);
    }
    return false;
}

void finish(Child& c) {
    if (c.out >= 0) {
        ::close(c.out);
    }
    if (c.pid > 0) {
        ::waitpid(c.pid, nullptr, 0);
    }
}

// Spawn to the child's report of its first frame, measured here (the child's own figure is a counter).
void firstFrame(benchmark::State& state, const std::vector<std::string>& mode,
                const std::vector<std::string>& env) {
    const std::string dir = tempDir();
    double own = 0;
    for (auto _ : state) {
        std::vector<std::string> args{program(), "--exit-after-first-frame", "--dir", dir};
        args.insert(args.end(), mode.begin(), mode.end());
        const auto start = Clock::now();
        Child c = spawn(args, env);
        std::string line;
        bool ok = c.pid > 0 && readLine(c.out, line);
        const auto end = Clock::now();
        finish(c);
        if (!ok) {
            state.SkipWithError("tapfold did not report a first frame");
            break;
        }
        own = std::atof(line.c_str() + line.find(':') + 1);
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.counters["in_process_ms"] = own;
    std::filesystem::remove_all(dir);
}

void BM_FirstFrameHeadless(benchmark::State& state) {
    firstFrame(state, {"--headless"}, {});
}
BENCHMARK(BM_FirstFrameHeadless)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_FirstFrameWindow(benchmark::State& state) {
    VirtualDisplay display;
    std::string why;
    if (!display.start(why)) {
        state.SkipWithError(why.c_str());
        for (auto _ : state) {
        }
        return;
    }
    firstFrame(state, {}, {"DISPLAY=" + display.display(), "SDL_AUDIODRIVER=dummy"});
}
BENCHMARK(BM_FirstFrameWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Resident memory (kB) of a headless run once its script has drawn the screen (a shot) and reaches
// a real-time sleep.
long residentKb(const std::string& script, bool& acted) {
    const std::string dir = tempDir();
    const std::string path = dir + "script.txt";
    std::ofstream(path) << script << "shot " << dir << "screen.png\ndump\nsleep 1.5\n";
    Child c = spawn({program(), "--headless", "--script", path, "--dir", dir + "data"}, {});
    std::string line;
    acted = c.pid > 0 && readLine(c.out, line); // the dump: the screen is up
    long kb = 0;
    if (acted) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::ifstream status("/proc/" + std::to_string(c.pid) + "/status");
        for (std::string l; std::getline(status, l);) {
            if (l.rfind("VmRSS:", 0) == 0) {
                kb = std::atol(l.c_str() + 6);
            }
        }
    }
    finish(c);
    std::filesystem::remove_all(dir);
    return kb;
}

void residentOn(benchmark::State& state, const std::string& script) {
    long kb = 0;
    bool acted = false;
    for (auto _ : state) {
        kb = residentKb(script, acted);
        if (!acted) {
            state.SkipWithError("the script did not reach the screen");
            break;
        }
    }
    state.counters["rss_MB"] = static_cast<double>(kb) / 1024.0;
}

void BM_ResidentStartScreen(benchmark::State& state) {
    residentOn(state, "wait 1\n");
}
BENCHMARK(BM_ResidentStartScreen)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ResidentPlayScreen(benchmark::State& state) {
    residentOn(state, "tap btn_classic\nwait 3\n");
}
BENCHMARK(BM_ResidentPlayScreen)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
