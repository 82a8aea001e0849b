/*
 * Runs the program under test as a child process, collects what it leaves behind and gives tests
 * readers over the result. A Scenario owns one temporary tree: scripts and captured output lie at
 * its top, the program's writable files in data/ below. run() writes the script, spawns the
 * program, waits with a deadline, then reads the captured files back and turns standard output
 * into dumps through jsonLines(). The free functions look into one dump; those that return
 * pointers point into it, so the dump must outlive them.
 */
#include "Scenario.h"
#include "SpawnArgs.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// mkdtemp replaces the six X characters in place, so the pattern is copied into a writable buffer
// with its own terminating zero. The result ends in "/" because callers append names directly; it
// is empty when no directory could be made.
std::string makeTemp(const char* prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const char* made = ::mkdtemp(buf.data());
    return made != nullptr ? std::string(made) + "/" : std::string();
}
} // namespace

Scenario::Scenario() {
    m_work = makeTemp("tapfold-scenario-");
    m_dir = m_work + "data/";
    std::filesystem::create_directories(m_dir);
}

Scenario::~Scenario() {
    if (m_keep) {
        std::fprintf(stderr, "scenario directory kept: %s\n", m_work.c_str());
        return;
    }
    // With an error code remove_all reports a failure instead of throwing, which would end the
    // test program from inside a destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_work, ec);
}

std::string Scenario::program() {
    return TAPFOLD_PROGRAM;
}

std::string Scenario::readFile(const std::string& name) const {
    return slurp(m_dir + name);
}

void Scenario::writeFile(const std::string& name, const std::string& text) const {
    std::ofstream(m_dir + name, std::ios::binary) << text;
}

ScenarioRun Scenario::run(const std::string& script, const std::vector<std::string>& args,
                          const std::vector<std::string>& env) {
    ScenarioRun result;
    // The number keeps the runs of one Scenario apart: the first uses script1.txt, out1.txt and
    // err1.txt, the second script2.txt and so on, so a kept directory still shows each run.
    const std::string n = std::to_string(++m_runs);
    const std::string scriptPath = m_work + "script" + n + ".txt";
    const std::string outPath = m_work + "out" + n + ".txt";
    const std::string errPath = m_work + "err" + n + ".txt";
    std::ofstream(scriptPath, std::ios::binary) << script;
    // The data directory is shared between runs, so an older log has to go first or it could be
    // returned as this run's. A missing log is no error here.
    std::error_code ec;
    std::filesystem::remove(m_dir + "tapfold.log", ec);

    std::vector<std::string> argv{program(), "--headless", "--script", scriptPath, "--dir", m_dir};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv = spawnArray(argv);
    std::vector<std::string> envs = environmentWith(env);
    std::vector<char*> cenv = spawnArray(envs);

    // These actions take effect in the child before the program starts. Standard input is
    // /dev/null, so a read gets end of file instead of waiting on the terminal.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself. The early return leaves exitCode at -1 and the
    // dumps empty, so a test's exit code check fails with this message.
    if (spawned != 0) {
        result.err = "cannot start " + program();
        return result;
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeoutSeconds);
    // With WNOHANG, 0 means that the child is still running; its pid, or -1 on an error, ends the
    // loop.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            // The blocking wait has just stored the kill signal in status; -1 replaces it to mark
            // the timeout for the exit code below.
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A child ended by a signal, such as a crash, has no exit status and gives -1 as well.
    result.exitCode = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = slurp(outPath);
    result.err = slurp(errPath);
    result.log = slurp(m_dir + "tapfold.log");
    result.dumps = jsonLines(result.out);
    return result;
}

std::vector<rapidjson::Document> jsonLines(const std::string& text) {
    std::vector<rapidjson::Document> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Only a line whose very first character is a brace is parsed; other output is passed
        // over, and so is a line that fails to parse. Tests therefore check the number of dumps.
        if (line.empty() || line[0] != '{') {
            continue;
        }
        rapidjson::Document d;
        d.Parse(line.c_str(), line.size());
        if (!d.HasParseError() && d.IsObject()) {
            out.push_back(std::move(d));
        }
    }
    return out;
}

std::vector<std::string> scenesOf(const rapidjson::Value& dump) {
    std::vector<std::string> out;
    if (dump.HasMember("scene") && dump["scene"].IsArray()) {
        for (const auto& s : dump["scene"].GetArray()) {
            // An entry that is not a string becomes "" instead of being dropped, so positions
            // match the array.
            out.emplace_back(s.IsString() ? s.GetString() : "");
        }
    }
    return out;
}

std::string sceneOf(const rapidjson::Value& dump) {
    std::vector<std::string> s = scenesOf(dump);
    return s.empty() ? "" : s[0];
}

const rapidjson::Value* widgetOf(const rapidjson::Value& dump, const std::string& name) {
    // RapidJSON asserts on reading a missing member with [], hence the HasMember test before each
    // access.
    if (!dump.HasMember("widgets") || !dump["widgets"].IsArray()) {
        return nullptr;
    }
    for (const auto& w : dump["widgets"].GetArray()) {
        if (w.HasMember("name") && w["name"].IsString() && name == w["name"].GetString()) {
            return &w;
        }
    }
    return nullptr;
}

const rapidjson::Value* shownWidget(const rapidjson::Value& dump, const char* name) {
    const rapidjson::Value* w = widgetOf(dump, name);
    return w != nullptr && (*w)["visible"].GetBool() ? w : nullptr;
}

bool shown(const rapidjson::Value& dump, const char* name) {
    return shownWidget(dump, name) != nullptr;
}

std::string textOf(const rapidjson::Value& dump, const char* name) {
    const rapidjson::Value* w = widgetOf(dump, name);
    return w != nullptr && (*w)["text"].IsString() ? (*w)["text"].GetString() : "<none>";
}

std::vector<const rapidjson::Value*> hostCallsOf(const rapidjson::Value& dump, const std::string& method) {
    std::vector<const rapidjson::Value*> out;
    if (!dump.HasMember("host") || !dump["host"].IsArray()) {
        return out;
    }
    for (const auto& c : dump["host"].GetArray()) {
        if (c.HasMember("method") && c["method"].IsString() && method == c["method"].GetString()) {
            out.push_back(&c);
        }
    }
    return out;
}

std::string argOf(const rapidjson::Value& call, size_t i) {
    if (!call.HasMember("args") || !call["args"].IsArray() || i >= call["args"].Size()) {
        return "";
    }
    const auto& v = call["args"][static_cast<rapidjson::SizeType>(i)];
    return v.IsString() ? v.GetString() : "";
}

namespace {
std::vector<std::string> strings(const rapidjson::Value& dump, const char* key) {
    std::vector<std::string> out;
    if (dump.HasMember(key) && dump[key].IsArray()) {
        for (const auto& s : dump[key].GetArray()) {
            out.emplace_back(s.IsString() ? s.GetString() : "");
        }
    }
    return out;
}
} // namespace

std::vector<std::string> toastsOf(const rapidjson::Value& dump) {
    return strings(dump, "toasts");
}
std::vector<std::string> soundsOf(const rapidjson::Value& dump) {
    return strings(dump, "sounds");
}

// The position holds 100 comma-separated numbers, column by column, with cell (c, r) at index c *
// 10 + r. Cell (4, 1) is index 41; its neighbours looked at are 42, the next row, and 51, the next
// column. Looking forward is enough, since a pair is met at its earlier cell. The outputs are
// untouched when false is returned.
bool findMove(const std::string& position, int& column, int& row) {
    std::vector<int> cells;
    size_t start = 0;
    while (start <= position.size()) {
        size_t comma = position.find(',', start);
        // For the last number comma is npos, and substr cuts the oversized length at the end of
        // the text.
        cells.push_back(std::atoi(position.substr(start, comma - start).c_str()));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    if (cells.size() != 100) {
        return false;
    }
    for (int c = 0; c < 10; ++c) {
        for (int r = 0; r < 10; ++r) {
            const int v = cells[c * 10 + r];
            // Negative cells never count as a move, even beside an equal one.
            if (v >= 0 &&
                ((r < 9 && cells[c * 10 + r + 1] == v) || (c < 9 && cells[(c + 1) * 10 + r] == v))) {
                column = c;
                row = r;
                return true;
            }
        }
    }
    return false;
}
