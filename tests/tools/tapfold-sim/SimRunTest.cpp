// tapfold-sim run as a program: the same games whatever the number of workers, every game
// replayed move by move by tapfold-replay to the same scores, and its refusals.
#include "SimGame.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// Each test starts the simulator through a shell, collects its stdout as lines and checks the exit
// status and the lines. run() is the base for both programs: simulate() goes straight through it,
// and replay() uses it to play a finished game's moves again. games() turns the simulator's lines
// into records, which a test compares with fixed expectations, with averages or with what replay()
// rebuilt. Both helpers raise test failures themselves, so a line that cannot be read fails the
// test that called them.
struct ProgramRun {
    int status = -1;
    std::vector<std::string> lines;
};

// The status stays -1 when the pipe cannot be opened, and becomes -1 again when the shell did not
// exit normally, so no expected exit code can match by accident. The command is split by the
// shell, which is why callers join arguments with plain spaces.
ProgramRun run(const std::string& command) {
    ProgramRun out;
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return out;
    std::string line;
    // The character is kept in an int so that EOF stays distinct from a 0xFF byte. A line is
    // stored only when its newline arrives; text after the last newline is not kept.
    for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe)) {
        if (c == '\n') {
            out.lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    // Closing waits for the program to end, and its exit code is known only then. The output has
    // been read to its end by now, so the program cannot be stuck on a full pipe.
    const int status = ::pclose(pipe);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

ProgramRun simulate(const std::string& args) { return run(std::string(TAPFOLD_SIM) + " " + args); }

// The checks do not stop the loop, and a record is added even for a line that failed to parse, so
// record i belongs to line i.
std::vector<sim::GameRecord> games(const ProgramRun& r) {
    std::vector<sim::GameRecord> out;
    for (const std::string& line : r.lines) {
        sim::GameRecord g;
        EXPECT_TRUE(sim::fromJsonLine(line, g)) << line;
        EXPECT_EQ(g.error, "") << line;
        out.push_back(g);
    }
    return out;
}

// Scores at the end of every level and the last score, as tapfold-replay prints the game.
struct Replayed {
    std::vector<int> scores;
    // Stays -1 if the replay printed nothing, so a silent replay does not pass for a game of 0
    // points.
    int score = -1;
};

// Rebuilds the command line from the record: mode and seed fix the game, then the moves follow in
// the order they were played. The gold is not taken from the record, so the caller must pass the
// amount the simulation ran with.
Replayed replay(const sim::GameRecord& g, int gold) {
    std::string command = std::string(TAPFOLD_REPLAY) + " --mode " + g.mode + " --seed " + std::to_string(g.seed) +
                          " --gold " + std::to_string(gold);
    for (const std::string& move : g.moves) command += " " + move;
    const ProgramRun r = run(command);
    Replayed out;
    EXPECT_EQ(r.status, 0);
    // The level being played, or 0 once its end has been counted.
    int level = 1;
    int before = 0; // score before the action that ended a level
    for (const std::string& line : r.lines) {
        rapidjson::Document doc;
        doc.Parse(line.c_str());
        if (!doc.IsObject()) {
            ADD_FAILURE() << line;
            return out;
        }
        const int nowLevel = doc["level"].GetInt();
        const bool over = doc["revive"].GetBool() || doc["state"].GetInt() == 5;
        const std::string action = doc["action"].GetString();
        // A level ends on the move that passes it (the level number moves on) or loses it (the
        // revive offer, or game over); a paid retry then moves the level on without a new end.
        if (action != "revive" && action != "close" && (nowLevel > level || (over && level > 0))) {
            out.scores.push_back(doc["score"].GetInt());
        }
        // The order of these three steps matters. A losing line at level 3 sets 3 and then 0. A
        // revive line that is itself over would also be left at 0, so the last step puts its level
        // back.
        if (nowLevel > 0) level = nowLevel;
        if (over) level = 0; // counted once
        if (action == "revive") level = nowLevel;
        before = doc["score"].GetInt();
        // Taken from each line, revive and close included, so the last line decides the final
        // score.
        out.score = before;
    }
    return out;
}

} // namespace

TEST(SimRunTest, TheSameGamesOnOneAndOnEightWorkers) {
    // Once with the default gold and once with 400.
    for (const char* items : {"", " --gold 400"}) {
        const std::string args = std::string("--mode all --strategy all --games 3 --seed 77 --max-level 6") + items;
        const ProgramRun one = simulate(args + " --threads 1");
        const ProgramRun eight = simulate(args + " --threads 8");
        ASSERT_EQ(one.status, 0) << items;
        // Four modes, four strategies and three games give 48 lines. This must stop the test on a
        // mismatch, because the fixed indexes below rely on it.
        ASSERT_EQ(one.lines.size(), 4u * 4u * 3u);
        // Compares order as well as content, so workers that finish early must not change the
        // sequence of lines.
        EXPECT_EQ(one.lines, eight.lines) << items;
        const std::vector<sim::GameRecord> played = games(one);
        // Game k of each mode and strategy comes from seed S + k, in that order.
        EXPECT_EQ(played[0].mode, "standard");
        EXPECT_EQ(played[0].strategy, "random");
        // Seeds 77, 78 and 79 belong to the first three games, so index 2 is the last "random"
        // game and index 3 opens the next strategy. The strategy changes faster than the mode.
        EXPECT_EQ(played[2].seed, 79);
        EXPECT_EQ(played[3].strategy, "largest");
        EXPECT_EQ(played.back().mode, "clearInc");
        EXPECT_EQ(played.back().strategy, "search");
    }
}

TEST(SimRunTest, EveryGameReplaysToTheSameScores) {
    for (const char* items : {"0", "400"}) {
        const ProgramRun r = simulate(std::string("--mode all --strategy all --games 1 --seed 3 --max-level 5 --gold ") + items);
        ASSERT_EQ(r.status, 0);
        for (const sim::GameRecord& g : games(r)) {
            const Replayed back = replay(g, std::stoi(items));
            EXPECT_EQ(back.score, g.score) << g.mode << " " << g.strategy << " gold " << items;
            EXPECT_EQ(back.scores, g.scores) << g.mode << " " << g.strategy << " gold " << items;
            EXPECT_EQ(g.scores.size(), g.left.size());
            EXPECT_EQ(g.scores.size(), g.hp.size());
            // A capped game stopped inside a level it had not finished: at level 6 it must have
            // five scores. A lost game also counts the level it was lost on: at level 3 it must
            // have three.
            EXPECT_EQ(static_cast<int>(g.scores.size()), g.capped ? g.level - 1 : g.level);
        }
    }
}

TEST(SimRunTest, TheSearchBotReachesFurtherThanTheOthersInEveryMode) {
    const ProgramRun r = simulate("--mode all --strategy all --games 40 --seed 500 --max-level 12");
    ASSERT_EQ(r.status, 0);
    std::map<std::pair<std::string, std::string>, double> mean;
    // Adding level / 40 over 40 games gives the mean level, so the divisor must follow the --games
    // value above.
    for (const sim::GameRecord& g : games(r)) mean[{g.mode, g.strategy}] += g.level / 40.0;
    for (const char* mode : {"standard", "clear4c", "clear3c", "clearInc"}) {
        for (const char* other : {"random", "largest", "smallest"}) {
            // A pair that is not in the map reads as 0.0, so these names must be spelled as the
            // simulator prints them.
            const double search = mean[{mode, "search"}];
            const double simple = mean[{mode, other}];
            EXPECT_GT(search, simple) << mode << " against " << other;
        }
    }
}

TEST(SimRunTest, SolvesAPositionAndRefusesBadCommandLines) {
    std::string board;
    // A pair of colour 0 in the first two cells and 98 empty ones, 100 cells in all.
    for (int cell = 0; cell < 100; ++cell) board += (cell ? "," : "") + std::string(cell < 2 ? "0" : "-1");
    const ProgramRun solved = simulate("--solve " + board);
    ASSERT_EQ(solved.status, 0);
    ASSERT_EQ(solved.lines.size(), 1u);
    rapidjson::Document doc;
    doc.Parse(solved.lines[0].c_str());
    ASSERT_TRUE(doc.IsObject());
    // The pair scores 5 * 2 * 2 = 20, and the empty board adds (10 - 0) * 100 = 1000.
    EXPECT_EQ(doc["score"].GetInt(), 1020);
    EXPECT_TRUE(doc["exhaustive"].GetBool());
    ASSERT_EQ(doc["moves"].Size(), 1u);
    EXPECT_STREQ(doc["moves"][0].GetString(), "tap:0,0");

    const std::string dir = (std::filesystem::temp_directory_path() / "tapfold-sim-refusal").string();
    // With two games from seed 2147483647, the second seed would no longer fit an int. The closing
    // "--games" gets no number, since the next word is the appended --report.
    for (const char* args : {"--mode standard --strategy largest --games 1", // no seed
                             "--mode chess --strategy largest --games 1 --seed 1",
                             "--mode standard --strategy greedy --games 1 --seed 1",
                             "--mode standard --strategy largest --games 0 --seed 1",
                             "--mode standard --strategy largest --games 2 --seed 2147483647",
                             "--mode standard --strategy largest --games 1 --seed 1 --threads 0",
                             "--solve 0,0,0", "--games"}) {
        const ProgramRun bad = simulate(std::string(args) + " --report " + dir);
        EXPECT_EQ(bad.status, 2) << args;
        EXPECT_TRUE(bad.lines.empty()) << args;
    }
    // Every refused command named this directory, so it shows that refusal comes before any report
    // is written. It must not exist when the test starts.
    EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(SimRunTest, WritesTheReportPage) {
    // The process id keeps test processes that run at the same time out of each other's directory.
    const std::string dir = (std::filesystem::temp_directory_path() / ("tapfold-sim-report-" + std::to_string(::getpid()))).string();
    const ProgramRun r = simulate("--mode standard,clear3c --strategy largest,search --games 5 --seed 9 --max-level 6 --report " + dir);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.lines.size(), 20u);
    FILE* f = std::fopen((dir + "/index.html").c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string html;
    for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) html += static_cast<char>(c);
    std::fclose(f);
    // Removed once the page is in memory, so the checks below can fail without leaving it behind.
    std::filesystem::remove_all(dir);
    for (const char* part : {"Games that pass each level", "Score at the end of each level",
                             "Tiles left at the end of each level", "HP over levels", "clear3c"}) {
        EXPECT_NE(html.find(part), std::string::npos) << part;
    }
    // One chart per part, four in a clear mode and three in the standard one, each with its table.
    size_t charts = 0, tables = 0;
    // The search resumes one character after each match, so every opening tag is counted once.
    for (size_t at = html.find("<svg"); at != std::string::npos; at = html.find("<svg", at + 1)) ++charts;
    for (size_t at = html.find("<table"); at != std::string::npos; at = html.find("<table", at + 1)) ++tables;
    EXPECT_EQ(charts, 7u);
    EXPECT_EQ(tables, 7u + 2u); // and a summary per mode
}
