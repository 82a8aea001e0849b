// The balancing report: games gathered per mode and strategy, written as one self-contained
// HTML page with SVG charts drawn here (no script, no file from elsewhere) and a table of the
// numbers under every chart.
#pragma once
#include "SimGame.h"

#include <map>
#include <string>
#include <vector>

namespace sim {

class Report {
public:
    void add(const GameRecord& game);
    // Games were stopped after passing this level (0: never); the charts end there.
    void setMaxLevel(int level) { m_maxLevel = level; }
    // Shown under the title, so the page says how to make it again.
    void setCommandLine(std::string text) { m_commandLine = std::move(text); }
    // Writes DIR/index.html; false (after a message) when it cannot.
    bool write(const std::string& dir, const std::string& title) const;
    [[nodiscard]] std::string html(const std::string& title) const;

    // Numbers of one mode and strategy, by level (index 0 = level 1).
    struct Line {
        int games = 0;
        long levelSum = 0;
        long scoreSum = 0;
        int bestLevel = 0;
        std::vector<int> endedOn;              // games whose last level was this one
        // Scores at this level's end, as score -> games: bounded by the distinct scores, not
        // by the number of games.
        std::vector<std::map<int, long>> scores;
        std::vector<long> leftSum;
        std::vector<long> hpSum;
        std::vector<int> ends;                 // games that ended this level (passed or lost)
        // Share of the games that passed the level (revives counted as passes: the game went on).
        [[nodiscard]] double passShare(int level) const;
    };
    [[nodiscard]] const Line* line(const std::string& mode, const std::string& strategy) const;

private:
    int m_maxLevel = 0;
    std::string m_commandLine;
    // mode -> strategy -> numbers, both in the order first seen.
    std::vector<std::string> m_modes;
    std::map<std::string, std::vector<std::string>> m_strategies;
    std::map<std::pair<std::string, std::string>, Line> m_lines;
};

} // namespace sim
