// Scenario tests: the whole app, headless, driven by a script through `tapfold --headless`.
//
// Adding one: put a file named *Test.cpp in tests/scenario/ (it joins the test_scenario program
// without a CMake edit) and write, for example:
//
//     #include "Scenario.h"
//
//     TEST(StartScreenScenario, ClassicStartsTheStandardMode) {
//         Scenario app;                                  // a fresh writable directory
//         ScenarioRun run = app.run("tap btn_classic\nwait 1.5\ndump\n", {"--lang", "en"});
//         ASSERT_EQ(run.exitCode, 0) << run.err;
//         ASSERT_EQ(run.dumps.size(), 1u);
//         EXPECT_EQ(sceneOf(run.dumps[0]), "play");
//     }
//
// Every run() of one Scenario uses the same writable directory, so a second run() is the next
// launch of the app (restarts); the directory goes when the Scenario does (keepDir() keeps it
// for a look after a failure). The script's commands and the dump's fields: docs/tapfold.md.
#pragma once
#include <rapidjson/document.h>

#include <string>
#include <vector>

struct ScenarioRun {
    int exitCode = -1; // the program's exit status; -1 when it did not end by itself (killed)
    std::string out;   // standard output: the dump lines
    std::string err;   // standard error: the driver's messages
    std::vector<rapidjson::Document> dumps;
    std::string log; // the app's debug log of this run (tapfold.log)
};

class Scenario {
public:
    static constexpr int kTimeoutSeconds = 120;

    Scenario();
    ~Scenario();
    Scenario(const Scenario&) = delete;
    Scenario& operator=(const Scenario&) = delete;

    // Writes the script to a file, runs `tapfold --headless --script FILE --dir DIR` with the
    // extra arguments, waits for it (killing it after kTimeoutSeconds) and parses every stdout
    // line that is a JSON object as a dump.
    ScenarioRun run(const std::string& script, const std::vector<std::string>& args = {},
                    const std::vector<std::string>& env = {});

    // The writable directory, ending in "/".
    [[nodiscard]] const std::string& dir() const { return m_dir; }
    void keepDir() { m_keep = true; }
    // A file of the writable directory, whole ("" when missing).
    [[nodiscard]] std::string readFile(const std::string& name) const;
    void writeFile(const std::string& name, const std::string& text) const;

    // The built program.
    [[nodiscard]] static std::string program();

private:
    std::string m_dir;
    std::string m_work; // script and captured output, beside the writable directory
    bool m_keep = false;
    int m_runs = 0;
};

// Best scores in every mode ("settings.json"), so that no first-game guide covers the board.
inline constexpr const char* kPlayedBefore =
    R"({"starBestScore":{"i":100},"starBestScore_clear4c":{"i":100},)"
    R"("starBestScore_clear3c":{"i":100},"starBestScore_clearInc":{"i":100}})";
// From the start screen to the ranking screen through the pause panel.
inline const std::string kOpenRanking =
    "tap btn_classic\nwait 4\ntap btn_pause\nwait 1\ntap btn_ranklist\nwait 1.5\n";

// Helpers over one dump.
[[nodiscard]] std::string sceneOf(const rapidjson::Value& dump); // the running scene's name
[[nodiscard]] std::vector<std::string> scenesOf(const rapidjson::Value& dump);
// The first widget of that name, nullptr when none.
[[nodiscard]] const rapidjson::Value* widgetOf(const rapidjson::Value& dump, const std::string& name);
// The first widget of that name when it is visible, nullptr otherwise.
[[nodiscard]] const rapidjson::Value* shownWidget(const rapidjson::Value& dump, const char* name);
[[nodiscard]] bool shown(const rapidjson::Value& dump, const char* name);
// The widget's text, "<none>" when it has none or is not there.
[[nodiscard]] std::string textOf(const rapidjson::Value& dump, const char* name);
// Host calls to the method in the dump, in order (each is {"method", "args"}).
[[nodiscard]] std::vector<const rapidjson::Value*> hostCallsOf(const rapidjson::Value& dump,
                                                               const std::string& method);
// Text of argument i of a host call ("" when it is not a text).
[[nodiscard]] std::string argOf(const rapidjson::Value& call, size_t i);
[[nodiscard]] std::vector<std::string> toastsOf(const rapidjson::Value& dump);
[[nodiscard]] std::vector<std::string> soundsOf(const rapidjson::Value& dump);
// A cell whose tile has a neighbour of its colour (a move), from a position string; false when
// the board has none.
[[nodiscard]] bool findMove(const std::string& position, int& column, int& row);
// The lines of a text ("events.jsonl") that are JSON objects.
[[nodiscard]] std::vector<rapidjson::Document> jsonLines(const std::string& text);
