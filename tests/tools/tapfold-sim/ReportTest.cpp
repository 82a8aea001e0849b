// The report's numbers from a handful of games whose shares are known.
#include "Report.h"

#include <gtest/gtest.h>

namespace {
sim::GameRecord game(const char* strategy, int level, std::vector<int> scores, bool capped = false) {
    sim::GameRecord g;
    g.mode = "standard";
    g.strategy = strategy;
    g.level = level;
    g.capped = capped;
    g.scores = std::move(scores);
    g.left.assign(g.scores.size(), 12);
    g.hp.assign(g.scores.size(), 0);
    g.score = g.scores.empty() ? 0 : g.scores.back();
    return g;
}
} // namespace

TEST(ReportTest, SharesOfGamesPassingEachLevelAndTheMedianScore) {
    sim::Report report;
    // Lost on level 1 twice, on level 2 twice, and one still going when play stopped after level 3.
    report.add(game("largest", 1, {900}));
    report.add(game("largest", 1, {1000}));
    report.add(game("largest", 2, {1200, 2300}));
    report.add(game("largest", 2, {1100, 2400}));
    report.add(game("largest", 4, {1500, 2600, 4100}, true));
    report.setMaxLevel(3);
    const sim::Report::Line* line = report.line("standard", "largest");
    ASSERT_NE(line, nullptr);
    EXPECT_DOUBLE_EQ(line->passShare(1), 0.6);
    EXPECT_DOUBLE_EQ(line->passShare(2), 0.2);
    EXPECT_DOUBLE_EQ(line->passShare(3), 0.2);
    EXPECT_EQ(line->ends[0], 5);
    EXPECT_EQ(line->ends[1], 3);

    const std::string html = report.html("t");
    EXPECT_NE(html.find("<td>60.0%</td>"), std::string::npos);
    EXPECT_NE(html.find("<td>20.0%</td>"), std::string::npos);
    // Level 1 ended five times: 900, 1000, 1100, 1200, 1500; the target column follows.
    EXPECT_NE(html.find("<tr><td>1</td><td>1,100</td><td>1,000</td>"), std::string::npos);
    // Self-contained: drawn here, nothing fetched or run.
    EXPECT_NE(html.find("<svg"), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("src="), std::string::npos);
    EXPECT_EQ(html.find("href="), std::string::npos);
}
