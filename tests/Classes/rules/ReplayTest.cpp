// tapfold-replay run as a program: a whole game to game over and back, and its refusals.
#include "FlowFixture.h"

#include <rapidjson/document.h>

#include <sys/wait.h>

#include "DirLock.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace {
struct ReplayRun {
    // The value -1 stays when the pipe could not be opened, and finish() also sets it when the
    // process did not exit normally, so a crash never passes for a refusal with exit status 1.
    int status = -1;
    std::vector<std::string> lines;
};

// Starts the tool with the given arguments (no shell quoting needed: none contains a space);
// finish() reads what it prints. Standard error goes with the lines when asked for.
FILE* startReplay(const std::string& args, bool withErrors = false) {
    // TAPFOLD_REPLAY is put in at compile time and the shell splits the command at spaces. Without
    // withErrors, error text is thrown away, so a test that counts lines counts standard output
    // alone.
    const std::string command =
        std::string(TAPFOLD_REPLAY) + " " + args + (withErrors ? " 2>&1" : " 2>/dev/null");
    return ::popen(command.c_str(), "r");
}

// Reads to the end of the stream before closing it, so the tool can write everything it has to say
// before its exit status is collected. Text after the last newline is dropped, because a line is
// stored when its newline arrives. A null pipe gives an empty run with status -1.
ReplayRun finish(FILE* pipe) {
    ReplayRun run;
    if (pipe == nullptr) {
        return run;
    }
    std::string line;
    // The character is held in an int because EOF has to stay distinct from every byte value.
    for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe)) {
        if (c == '\n') {
            run.lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    const int status = ::pclose(pipe);
    // pclose() returns a wait status, not an exit code. A process ended by a signal has no exit
    // code and is given -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Blocks until the tool has exited, so a later run on the same directory finds what this one left
// there. Tests that need two processes at once call startReplay() and finish() themselves.
ReplayRun replay(const std::string& args, bool withErrors = false) {
    return finish(startReplay(args, withErrors));
}

// Parse() copies the strings into the document, so the result may outlive the line. Malformed text
// raises nothing here; the caller notices it when the document is not an object.
rapidjson::Document parse(const std::string& line) {
    rapidjson::Document doc;
    doc.Parse(line.c_str());
    return doc;
}

// The document must have a "messages" array of strings, since RapidJSON asserts on a missing
// member or a wrong type.
std::vector<std::string> messagesOf(const rapidjson::Document& doc) {
    std::vector<std::string> out;
    for (const auto& m : doc["messages"].GetArray()) {
        out.emplace_back(m.GetString());
    }
    return out;
}
} // namespace

using ReplayTest = TestEnv;

TEST_F(ReplayTest, PlaysAGameToGameOverAndStartsANewOne) {
    const std::string dirArg = dir() + "game";
    const ReplayRun run = replay("--seed 5 --gold 120 --dir " + dirArg + " --board " + pairThenLoneTiles(10) +
                                 " tap:0,0 close newgame tap:9,9 restart");
    ASSERT_EQ(run.status, 0);
    // The tool prints one line for the setup and one per action: setup, tap, close, newgame, tap
    // and restart make six, so out[n] belongs to the n-th action.
    ASSERT_EQ(run.lines.size(), 6u);
    std::vector<rapidjson::Document> out;
    for (const std::string& line : run.lines) {
        out.push_back(parse(line));
        // This has to stop the test on failure, because HasMember() may be called on an object
        // only.
        ASSERT_TRUE(out.back().IsObject()) << line;
        for (const char* member : {"action", "level", "target", "score", "best", "hp", "state", "gold",
                                   "board", "revive", "messages"}) {
            EXPECT_TRUE(out.back().HasMember(member)) << member;
        }
    }
    EXPECT_STREQ(out[0]["action"].GetString(), "setup");
    EXPECT_EQ(out[0]["state"].GetInt(), STATE_PLAYING);
    EXPECT_EQ(out[0]["board"].GetString(), pairThenLoneTiles(10));
    EXPECT_EQ(out[0]["gold"].GetInt(), 120);

    // The tapped pair earns 5 + 15 = 20 and the ten tiles left have no partner, so the level ends
    // short of its target and the revive is offered. With ten tiles over, the surplus reward is 0.
    EXPECT_TRUE(out[1]["revive"].GetBool());
    EXPECT_EQ(out[1]["state"].GetInt(), STATE_LEVEL_OVER);
    EXPECT_EQ(out[1]["score"].GetInt(), 20);
    EXPECT_EQ(messagesOf(out[1]),
              (std::vector<std::string>{"2 pets 20 Points", "Surplus 10 pets ,Reward 0 Score"}));

    // "close" turns the revive down, which ends the game: the level drops to 0 while the score of
    // 20 remains as the best.
    EXPECT_EQ(out[2]["state"].GetInt(), STATE_GAME_OVER);
    EXPECT_EQ(out[2]["level"].GetInt(), 0);
    EXPECT_FALSE(out[2]["revive"].GetBool());
    EXPECT_EQ(out[2]["best"].GetInt(), 20);

    EXPECT_STREQ(out[3]["action"].GetString(), "newgame");
    EXPECT_EQ(out[3]["state"].GetInt(), STATE_PLAYING);
    EXPECT_EQ(out[3]["level"].GetInt(), 1);
    EXPECT_EQ(out[3]["score"].GetInt(), 0);
    const std::string newBoard = out[3]["board"].GetString();
    EXPECT_EQ(newBoard.find("-1"), std::string::npos); // a full random board

    // The restart resumes the new game: its board was never saved, so a new one is drawn.
    EXPECT_EQ(out[5]["level"].GetInt(), 1);
    EXPECT_EQ(out[5]["state"].GetInt(), STATE_PLAYING);
    // The score is compared with the line before the restart and not with a fixed number, since
    // what the tap at 9,9 earns depends on the board drawn.
    EXPECT_EQ(out[5]["score"].GetInt(), out[4]["score"].GetInt());
    EXPECT_EQ(out[5]["gold"].GetInt(), 120);
}

// The two runs with seed 42 are compared line by line, which covers the opening board as well as
// what the two items did. For seed 43 the setup line is enough, as it shows the board before any
// action.
TEST_F(ReplayTest, TheSameSeedGivesTheSameGame) {
    const ReplayRun a = replay("--seed 42 refresh lucky");
    const ReplayRun b = replay("--seed 42 refresh lucky");
    const ReplayRun c = replay("--seed 43 refresh lucky");
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(a.lines.size(), 3u);
    EXPECT_EQ(a.lines, b.lines);
    EXPECT_NE(parse(a.lines[0])["board"], parse(c.lines[0])["board"]);
}

TEST_F(ReplayTest, BadActionsAreRefused) {
    // A malformed action or board ends the run before anything is written.
    const std::string badBoards[] = {"--board 0,1,2", "--board " + columns({}),
                                     "--board 9" + columns({"00"}).substr(1)};
    // In order: a column past the last one, a missing row, a colour past 4, letters for numbers,
    // an unknown action and one coordinate too many.
    for (const std::string& bad : {std::string("tap:10,0"), std::string("tap:1"), std::string("magic:0,0,5"),
                                   std::string("hammer:a,b"), std::string("jump"), std::string("tap:1,2,3"),
                                   badBoards[0], badBoards[1], badBoards[2]}) {
        SCOPED_TRACE(bad);
        const std::string runDir = dir() + "bad";
        // A well-formed tap comes before the bad argument. That no line is printed and no
        // directory appears shows that the arguments are checked as a whole before the first
        // action is played.
        const ReplayRun run = replay("--dir " + runDir + " tap:0,0 " + bad);
        EXPECT_NE(run.status, 0);
        EXPECT_TRUE(run.lines.empty());
        EXPECT_FALSE(std::filesystem::exists(runDir));
    }
    // A tap on an empty cell is reported and the run goes on.
    const ReplayRun run = replay("--board " + columns({"00"}) + " tap:5,5 tap:0,0");
    EXPECT_EQ(run.status, 0);
    // Three lines are the setup and both taps. The first tap leaves the score at 0; the second
    // removes the pair, empties the board and passes the level, so the last line shows level 2.
    ASSERT_EQ(run.lines.size(), 3u);
    EXPECT_EQ(parse(run.lines[1])["score"].GetInt(), 0);
    EXPECT_EQ(parse(run.lines[2])["level"].GetInt(), 2);
}

TEST_F(ReplayTest, ABoardGivenWhenASavedGameIsResumedIsNotTheNextLevels) {
    const std::string dirArg = dir() + "game";
    // The first run removes the pair in column 0, and the two columns of ten then close to the
    // left. They have one colour and lie side by side, so a single tap at 0,0 in the second run
    // takes all twenty.
    const std::string first = columns({"11", "0000000000", "0000000000"});
    ASSERT_EQ(replay("--dir " + dirArg + " --board " + first + " tap:0,0").status, 0);

    // The saved board is resumed; its last group passes the level, whose successor is random.
    const std::string given = columns({"22", "33"});
    const ReplayRun run = replay("--dir " + dirArg + " --board " + given + " tap:0,0");
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(run.lines.size(), 2u);
    // A score of 20 at setup proves that the saved game was resumed; a game begun on the given
    // board would start at 0.
    EXPECT_EQ(parse(run.lines[0])["score"].GetInt(), 20);
    const rapidjson::Document next = parse(run.lines[1]);
    EXPECT_EQ(next["level"].GetInt(), 2);
    // The given board has four tiles, so an empty cell here would mean that it had been kept back
    // for level 2.
    EXPECT_EQ(std::string(next["board"].GetString()).find("-1"), std::string::npos); // a full random board
}

TEST_F(ReplayTest, GoldGivenOnANewDirectoryStandsForTheFirstLaunch) {
    const std::string dirArg = dir() + "new";
    const ReplayRun first = replay("--gold 1000 --dir " + dirArg);
    ASSERT_EQ(first.status, 0);
    EXPECT_EQ(parse(first.lines.at(0))["gold"].GetInt(), 1000);
    // This run names no gold, so the amount it prints comes from the directory. Anything above
    // 1000 would mean that the second run was still taken for a first launch.
    const ReplayRun next = replay("--dir " + dirArg);
    ASSERT_EQ(next.status, 0);
    EXPECT_EQ(parse(next.lines.at(0))["gold"].GetInt(), 1000); // no first-launch gift on top
}

TEST_F(ReplayTest, ARunOnADirectoryInUseWaitsForItOrGivesUpSayingWhy) {
    const std::string dirArg = dir() + "busy/";
    std::filesystem::create_directories(dirArg);
    // This test's process holds the directory, as a game would.
    ASSERT_EQ(DirLock::acquire(dirArg, 0), DirLock::Result::Taken);
    // The main thread is about to block in replay(), so another thread has to release the
    // directory. The tool starts while it is held and must wait about 300 ms instead of failing.
    std::thread releaser([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        DirLock::release();
    });
    const ReplayRun waited = replay("--gold 10 --dir " + dirArg);
    // The join comes before the second acquire(); otherwise the thread's late release could drop
    // that hold too.
    releaser.join();
    EXPECT_EQ(waited.status, 0);
    EXPECT_EQ(waited.lines.size(), 1u);

    ASSERT_EQ(DirLock::acquire(dirArg, 0), DirLock::Result::Taken);
    const ReplayRun refused = replay("--gold 20 --dir " + dirArg, true);
    // Released before the checks, so that a failed assertion does not leave this process holding
    // the directory, and so that the last run below can get in.
    DirLock::release();
    EXPECT_EQ(refused.status, 1);
    ASSERT_EQ(refused.lines.size(), 1u);
    // rfind() with position 0 tests whether the line starts with this text. Standard error was
    // merged in for this run, so the single line also shows that no setup line was printed.
    EXPECT_EQ(refused.lines[0].rfind(
                  "tapfold-replay: the directory " + dirArg + " is in use by another Tapfold process", 0),
              0u)
        << refused.lines[0];
    EXPECT_NE(refused.lines[0].find("gave up after 5.0 s"), std::string::npos) << refused.lines[0];
    // The waiting run stored 10 and the refused one asked for 20, so 10 shows that the refusal
    // came before any write.
    EXPECT_EQ(parse(replay("--dir " + dirArg).lines.at(0))["gold"].GetInt(),
              10); // nothing of the refused run
}

TEST_F(ReplayTest, TwoRunsOnOneDirectoryLeaveTheWholeStateOfOne) {
    const std::string dirArg = dir() + "shared";
    for (int round = 0; round < 8; ++round) {
        // Both processes are started before either is read, so they compete for the directory.
        // Which one gets it first is left to the system, hence the several rounds. The different
        // amounts of gold tell their states apart afterwards.
        FILE* a = startReplay("--seed 3 --gold 500 --dir " + dirArg + " refresh restart refresh");
        FILE* b = startReplay("--seed 4 --gold 700 --dir " + dirArg + " refresh restart refresh");
        const ReplayRun ra = finish(a), rb = finish(b);
        ASSERT_EQ(ra.status, 0);
        ASSERT_EQ(rb.status, 0);
        ASSERT_EQ(ra.lines.size(), 4u);
        ASSERT_EQ(rb.lines.size(), 4u);
        // Each run sees only its own gold, and the directory ends with the last one's.
        EXPECT_EQ(parse(ra.lines[2])["gold"].GetInt(), parse(ra.lines[1])["gold"].GetInt()) << round;
        EXPECT_EQ(parse(rb.lines[2])["gold"].GetInt(), parse(rb.lines[1])["gold"].GetInt()) << round;
        const int finalA = parse(ra.lines[3])["gold"].GetInt(), finalB = parse(rb.lines[3])["gold"].GetInt();
        const int after = parse(replay("--dir " + dirArg).lines.at(0))["gold"].GetInt();
        // Either order of the two runs is right, so both final amounts are accepted. A third value
        // would mean that their writes were mixed.
        EXPECT_TRUE(after == finalA || after == finalB)
            << round << ": " << after << " after " << finalA << " and " << finalB;
    }
}
