/*
 * Gathers finished games into tallies per mode and strategy and turns them into one HTML page with
 * inline SVG charts and tables. add files each game into counters indexed by level minus one; html
 * then goes through modes and strategies in the order they were first added, and write stores the
 * page as index.html. Shares, medians and means are worked out from the tallies only while the
 * page is built. A NaN stands for "no value" on the way: a gap in a chart, a dash in a table.
 * Within a mode, all charts and tables cover the same levels, fixed while its summary is written.
 */
#include "Report.h"

#include "GameSet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

namespace sim {
namespace {

constexpr double kChartW = 760, kChartH = 300;
// Margins around the plot, which leave 546 by 232 units for the lines. The right one is wide
// because the legend is drawn in it.
constexpr double kLeft = 64, kRight = 150, kTop = 24, kBottom = 44;
constexpr double kMinShareShown = 0.005; // levels beyond what 0.5 % of any strategy's games reach are left out
constexpr int kMinSamples = 5;           // a level end met by fewer games shows no average

// Fixed colours let a strategy look the same in every chart and in the summary. Names not listed
// all share the last colour.
const char* colourOf(const std::string& strategy) {
    if (strategy == "random") return "#9a9a9a";
    if (strategy == "largest") return "#d9822b";
    if (strategy == "smallest") return "#2b83d9";
    if (strategy == "search") return "#2ca02c";
    return "#8e44ad";
}

// The format must take exactly one double. Text beyond 63 characters is cut off, not overrun.
std::string fmt(const char* format, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// Works character by character, so the ampersands it adds are not escaped again. Single quotes
// pass unchanged, so the result fits element text and attributes in double quotes only.
std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// A "nice" step for about `ticks` divisions of 0..max.
double niceStep(double max, int ticks) {
    // max must be above 0 for the logarithm below; lineChart sees to that. For 100 and 5 ticks,
    // raw is 20 and p is 10, and the first multiple that is large enough gives a step of 20.
    const double raw = max / ticks;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        if (raw <= m * p) {
            return m * p;
        }
    }
    // raw is less than ten times p by the way p is formed, so the loop normally returns; this
    // covers rounding at the edge.
    return 10 * p;
}

std::string groupDigits(double v) {
    const long long n = std::llround(v);
    std::string s = std::to_string(std::llabs(n));
    // Commas go in from the right so that positions further left stay valid: 1234567 becomes
    // 1234,567 and then 1,234,567. Stopping above 0 avoids a leading comma for 123456.
    for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) {
        s.insert(static_cast<size_t>(i), ",");
    }
    // The sign is added last, so it does not count as a digit when the groups are formed.
    return (n < 0 ? "-" : "") + s;
}

// One curve of a chart. y[0] belongs to level 1, and y may be shorter than the chart. A dashed
// series is drawn without point markers.
struct Series {
    std::string name;
    std::string colour;
    std::vector<double> y; // NaN: no point at this level
    bool dashed = false;
};

// A line chart over levels 1..levels.
std::string lineChart(const std::string& title, const std::string& yLabel, int levels,
                      const std::vector<Series>& series, double yMax, bool percent) {
    const double plotW = kChartW - kLeft - kRight;
    const double plotH = kChartH - kTop - kBottom;
    // With no samples, or with only zeros, the largest value is 0, which niceStep could not take a
    // logarithm of.
    if (yMax <= 0) {
        yMax = 1;
    }
    const double step = niceStep(yMax, 5);
    // The top of the axis is raised to a whole step so that the highest grid line is the upper
    // edge: 9100 gives a step of 2000 and a top of 10000.
    yMax = std::ceil(yMax / step) * step;
    // The first level sits on the left edge, at 64, and the last on the right, at 610. A single
    // level is centred, which also avoids dividing by zero.
    auto x = [&](int level) { return kLeft + (levels <= 1 ? plotW / 2 : plotW * (level - 1) / (levels - 1)); };
    // SVG counts y downwards, so the share is turned round: 0 lands at 256 and yMax at 24.
    auto y = [&](double v) { return kTop + plotH * (1 - v / yMax); };

    std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + fmt("%.0f", kChartW) + "\" height=\"" +
                    fmt("%.0f", kChartH) + "\" viewBox=\"0 0 " + fmt("%.0f", kChartW) + " " + fmt("%.0f", kChartH) +
                    "\" role=\"img\" aria-label=\"" + escape(title) + "\">\n";
    s += "<rect x=\"0\" y=\"0\" width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
    // Adding step repeatedly can drift slightly above yMax. Half a step of slack still draws the
    // top grid line without letting in another one.
    for (double v = 0; v <= yMax + step / 2; v += step) {
        s += "<line x1=\"" + fmt("%.1f", kLeft) + "\" x2=\"" + fmt("%.1f", kLeft + plotW) + "\" y1=\"" +
             fmt("%.1f", y(v)) + "\" y2=\"" + fmt("%.1f", y(v)) + "\" stroke=\"#e4e4e4\"/>\n";
        s += "<text x=\"" + fmt("%.1f", kLeft - 6) + "\" y=\"" + fmt("%.1f", y(v) + 4) +
             "\" text-anchor=\"end\" font-size=\"11\" fill=\"#555\">" +
             (percent ? fmt("%.0f", v) + "%" : groupDigits(v)) + "</text>\n";
    }
    // Thins out the level labels so that they do not overlap. With 30 levels, the labels are 1, 6,
    // 11, 16, 21, 26 and also 30, since the last level is labelled whatever the spacing.
    const int every = levels > 25 ? 5 : levels > 12 ? 2 : 1;
    for (int level = 1; level <= levels; ++level) {
        if ((level - 1) % every != 0 && level != levels) {
            continue;
        }
        s += "<text x=\"" + fmt("%.1f", x(level)) + "\" y=\"" + fmt("%.1f", kTop + plotH + 16) +
             "\" text-anchor=\"middle\" font-size=\"11\" fill=\"#555\">" + std::to_string(level) + "</text>\n";
    }
    s += "<line x1=\"" + fmt("%.1f", kLeft) + "\" x2=\"" + fmt("%.1f", kLeft + plotW) + "\" y1=\"" +
         fmt("%.1f", kTop + plotH) + "\" y2=\"" + fmt("%.1f", kTop + plotH) + "\" stroke=\"#888\"/>\n";
    s += "<text x=\"" + fmt("%.1f", kLeft + plotW / 2) + "\" y=\"" + fmt("%.1f", kChartH - 6) +
         "\" text-anchor=\"middle\" font-size=\"12\" fill=\"#333\">level</text>\n";
    s += "<text transform=\"translate(14 " + fmt("%.1f", kTop + plotH / 2) +
         ") rotate(-90)\" text-anchor=\"middle\" font-size=\"12\" fill=\"#333\">" + escape(yLabel) + "</text>\n";

    double legendY = kTop + 8;
    for (const Series& line : series) {
        std::string path;
        // False means the next point starts a new stretch with M instead of joining on with L. The
        // values 3, NaN, 5, 6 thus give a lone point, a gap and a joined pair.
        bool pen = false;
        for (int level = 1; level <= levels && level <= static_cast<int>(line.y.size()); ++level) {
            const double v = line.y[static_cast<size_t>(level - 1)];
            if (std::isnan(v)) {
                pen = false;
                continue;
            }
            // A value above the axis is drawn on its top edge instead of running out of the plot.
            path += (pen ? " L" : " M") + fmt("%.1f", x(level)) + " " + fmt("%.1f", y(std::min(v, yMax)));
            pen = true;
        }
        s += "<path d=\"" + path + "\" fill=\"none\" stroke=\"" + line.colour + "\" stroke-width=\"2.2\"" +
             (line.dashed ? " stroke-dasharray=\"6 4\"" : "") + "/>\n";
        // The markers are more than decoration: a point with gaps on both sides has only an M in
        // the path, which draws nothing, so its circle is the one thing that shows it.
        if (!line.dashed) {
            for (int level = 1; level <= levels && level <= static_cast<int>(line.y.size()); ++level) {
                const double v = line.y[static_cast<size_t>(level - 1)];
                if (!std::isnan(v)) {
                    s += "<circle cx=\"" + fmt("%.1f", x(level)) + "\" cy=\"" + fmt("%.1f", y(std::min(v, yMax))) +
                         "\" r=\"2.6\" fill=\"" + line.colour + "\"/>\n";
                }
            }
        }
        // The legend starts 16 units right of the plot, inside the right margin, and moves down 18
        // units per series.
        const double lx = kLeft + plotW + 16;
        s += "<line x1=\"" + fmt("%.1f", lx) + "\" x2=\"" + fmt("%.1f", lx + 22) + "\" y1=\"" + fmt("%.1f", legendY) +
             "\" y2=\"" + fmt("%.1f", legendY) + "\" stroke=\"" + line.colour + "\" stroke-width=\"2.2\"" +
             (line.dashed ? " stroke-dasharray=\"6 4\"" : "") + "/>\n";
        s += "<text x=\"" + fmt("%.1f", lx + 28) + "\" y=\"" + fmt("%.1f", legendY + 4) +
             "\" font-size=\"12\" fill=\"#333\">" + escape(line.name) + "</text>\n";
        legendY += 18;
    }
    s += "</svg>\n";
    return s;
}

// A table: the first column is the level, then one column per heading.
std::string table(const std::vector<std::string>& headings, int levels,
                  const std::function<std::string(int level, size_t column)>& cell) {
    std::string s = "<table><thead><tr><th>level</th>";
    for (const std::string& h : headings) {
        s += "<th>" + escape(h) + "</th>";
    }
    s += "</tr></thead><tbody>\n";
    for (int level = 1; level <= levels; ++level) {
        s += "<tr><td>" + std::to_string(level) + "</td>";
        for (size_t c = 0; c < headings.size(); ++c) {
            // The cell text goes in as it is, unlike the headings, so the callback must return
            // finished HTML. That is what lets it return an entity for a missing value.
            s += "<td>" + cell(level, c) + "</td>";
        }
        s += "</tr>\n";
    }
    s += "</tbody></table>\n";
    return s;
}

// The median of a histogram (the mean of the two middle values for an even count).
double median(const std::map<int, long>& counts) {
    // The map goes from a value to how often it occurred, so total is the number of samples, not
    // of distinct values.
    long total = 0;
    for (const auto& [value, n] : counts) total += n;
    if (total == 0) {
        return std::nan("");
    }
    // Adds up the counts in ascending order until they pass the rank. For 100 twice, 300 once and
    // 500 once, ranks 1 and 2 give 100 and 300, so the median is 200.
    auto valueAt = [&](long rank) { // 0-based rank in sorted order
        long seen = 0;
        for (const auto& [value, n] : counts) {
            seen += n;
            if (rank < seen) return static_cast<double>(value);
        }
        // Ranks below total are found in the loop; this only gives the function a result on every
        // path.
        return static_cast<double>(counts.rbegin()->first);
    };
    return total % 2 == 1 ? valueAt(total / 2) : (valueAt(total / 2 - 1) + valueAt(total / 2)) / 2;
}

const char* modeTitle(const std::string& key) {
    for (const GAME_SET* mode : allGameSets()) {
        if (key == mode->key) {
            return mode->nameEn;
        }
    }
    // For an unknown mode the key itself is shown. The pointer then belongs to the caller's string
    // and is valid only as long as that is unchanged.
    return key.c_str();
}

} // namespace

// Takes away the games that ended on this level or earlier. With four games ending on levels 1, 2,
// 2 and 5, level 2 gives (4 - 3) / 4, or 0.25. Level 0 gives 1, and levels beyond the last
// recorded end give 0.
double Report::Line::passShare(int level) const {
    if (games == 0) {
        return 0;
    }
    int lostBy = 0; // games whose last level is at most this one
    for (int l = 1; l <= level && l <= static_cast<int>(endedOn.size()); ++l) {
        lostBy += endedOn[static_cast<size_t>(l - 1)];
    }
    return static_cast<double>(games - lostBy) / games;
}

// Adds one finished game to the tallies. The separate lists of modes and strategies remember the
// order of first appearance, which decides the order of sections, rows and colours on the page.
void Report::add(const GameRecord& game) {
    if (std::find(m_modes.begin(), m_modes.end(), game.mode) == m_modes.end()) {
        m_modes.push_back(game.mode);
    }
    std::vector<std::string>& strategies = m_strategies[game.mode];
    if (std::find(strategies.begin(), strategies.end(), game.strategy) == strategies.end()) {
        strategies.push_back(game.strategy);
    }
    // The first game of a pair creates its entry here, and later ones add to it.
    Line& line = m_lines[{game.mode, game.strategy}];
    ++line.games;
    line.levelSum += game.level;
    line.scoreSum += game.score;
    line.bestLevel = std::max(line.bestLevel, game.level);
    // Only ever lengthens a vector, so a short game cannot cut off counts from longer ones. New
    // places start at zero or, for the scores, as empty histograms.
    auto grow = [](auto& v, size_t n) {
        if (v.size() < n) {
            v.resize(n);
        }
    };
    // The level reached can be one beyond the last level with a score, as for a capped game: level
    // 4 with three scores needs four places. All five vectors get the same minimum length, so an
    // index valid for ends is valid for the others.
    const size_t levels = std::max<size_t>(static_cast<size_t>(std::max(game.level, 1)), game.scores.size());
    grow(line.endedOn, levels);
    grow(line.scores, levels);
    grow(line.leftSum, levels);
    grow(line.hpSum, levels);
    grow(line.ends, levels);
    ++line.endedOn[static_cast<size_t>(std::max(game.level, 1) - 1)]; // a capped game: the level after its last
    for (size_t i = 0; i < game.scores.size(); ++i) {
        // Scores are kept as a histogram, not a sum, because a median cannot be worked out from a
        // sum.
        ++line.scores[i][game.scores[i]];
        ++line.ends[i];
        // left and hp are checked separately because either may hold fewer entries than scores.
        if (i < game.left.size()) line.leftSum[i] += game.left[i];
        if (i < game.hp.size()) line.hpSum[i] += game.hp[i];
    }
}

const Report::Line* Report::line(const std::string& mode, const std::string& strategy) const {
    auto it = m_lines.find({mode, strategy});
    // Looking up a pair that was not added gives null and, unlike the access in add, creates no
    // empty entry.
    return it == m_lines.end() ? nullptr : &it->second;
}

// Builds the whole page as one string without changing the tallies, so it can be called again
// after more games have been added. Styles and charts are inline, so the page needs no other file.
std::string Report::html(const std::string& title) const {
    std::string s =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + escape(title) +
        "</title>\n<style>\nbody{font-family:sans-serif;margin:24px;color:#222;max-width:1000px}\n"
        "h1{font-size:22px}h2{font-size:19px;margin-top:40px;border-bottom:2px solid #ddd;padding-bottom:4px}\n"
        "h3{font-size:15px;margin:26px 0 6px}\np.note{color:#555;font-size:13px;margin:4px 0 10px}\n"
        "table{border-collapse:collapse;font-size:12px;margin:6px 0 12px}\n"
        "th,td{border:1px solid #ccc;padding:2px 8px;text-align:right}th{background:#f3f3f3}\n"
        "details summary{cursor:pointer;color:#444;font-size:13px}\n</style></head><body>\n";
    s += "<h1>" + escape(title) + "</h1>\n";
    if (!m_commandLine.empty()) {
        s += "<p class=\"note\">Made by <code>" + escape(m_commandLine) + "</code>.</p>\n";
    }
    // A limit of 0 means that games ran without one, and the note is left out.
    if (m_maxLevel > 0) {
        s += "<p class=\"note\">Games stop once they pass level " + std::to_string(m_maxLevel) +
             ": a game still going then counts as passing every level up to it, and its level reached is " +
             std::to_string(m_maxLevel + 1) + ".</p>\n";
    }
    for (const std::string& mode : m_modes) {
        // at is used because this method is const and cannot insert; add has made an entry for
        // each mode in m_modes.
        const std::vector<std::string>& strategies = m_strategies.at(mode);
        const GAME_SET* set = modeByKey(mode);
        // A key with no known set counts as a mode with target scores, so it gets the target curve
        // and no HP section.
        const bool clear = set != nullptr && set->kind == kGameKindClear;
        s += "<h2>" + escape(modeTitle(mode)) + " (" + escape(mode) + ")</h2>\n";

        // Summary.
        s += "<table><thead><tr><th>strategy</th><th>games</th><th>mean level reached</th>"
             "<th>highest level</th><th>mean score</th><th>pass level 1</th><th>pass level 3</th>"
             "<th>pass level 5</th><th>pass level 10</th></tr></thead><tbody>\n";
        // Becomes the number of levels shown for this mode: the furthest one that enough games of
        // at least one strategy reached.
        int levels = 1;
        for (const std::string& strategy : strategies) {
            const Line& l = m_lines.at({mode, strategy});
            s += "<tr><td style=\"text-align:left;color:" + std::string(colourOf(strategy)) + "\"><b>" +
                 escape(strategy) + "</b></td><td>" + std::to_string(l.games) + "</td><td>" +
                 fmt("%.2f", static_cast<double>(l.levelSum) / std::max(1, l.games)) + "</td><td>" +
                 std::to_string(l.bestLevel) + "</td><td>" +
                 groupDigits(static_cast<double>(l.scoreSum) / std::max(1, l.games)) + "</td>";
            for (int level : {1, 3, 5, 10}) {
                s += "<td>" + fmt("%.1f%%", 100 * l.passShare(level)) + "</td>";
            }
            s += "</tr>\n";
            for (int level = 1; level <= l.bestLevel; ++level) {
                // Passing the level before is the same as reaching this one. Of 1000 games, 5 that
                // reach level 12 make a share of 0.005 and keep it; 4 would not.
                if (l.passShare(level - 1) >= kMinShareShown) {
                    levels = std::max(levels, level);
                }
            }
        }
        s += "</tbody></table>\n";
        if (m_maxLevel > 0) {
            // A capped game is recorded one level past the limit without having played it, so that
            // level is not shown.
            levels = std::min(levels, m_maxLevel);
        }

        // Works out one value per level for each strategy. The series come in the order of
        // strategies and each has exactly levels values, which the table callbacks rely on when
        // they index them.
        auto perStrategy = [&](const std::function<double(const Line&, int level)>& value) {
            std::vector<Series> out;
            for (const std::string& strategy : strategies) {
                Series series{strategy, colourOf(strategy), {}, false};
                const Line& l = m_lines.at({mode, strategy});
                for (int level = 1; level <= levels; ++level) {
                    series.y.push_back(value(l, level));
                }
                out.push_back(std::move(series));
            }
            return out;
        };
        auto cellOf = [&](const std::vector<Series>& series, const char* format) {
            // The returned function refers to the series instead of copying them, so it must be
            // used while they are alive, as in the blocks below.
            return [&series, format](int level, size_t column) {
                const double v = series[column].y[static_cast<size_t>(level - 1)];
                return std::isnan(v) ? std::string("&ndash;") : fmt(format, v);
            };
        };
        auto headings = [&](const std::vector<Series>& series) {
            std::vector<std::string> h;
            for (const Series& one : series) h.push_back(one.name);
            return h;
        };
        // Number of games that have an end recorded for the level, and 0 beyond the stored range.
        // The sections below test this before they index the other vectors.
        auto endsAt = [](const Line& l, int level) {
            return level <= static_cast<int>(l.ends.size()) ? l.ends[static_cast<size_t>(level - 1)] : 0;
        };

        // 1. Pass share.
        {
            // The share is taken over all games of the strategy, so it exists at every level and
            // needs no minimum number of samples.
            auto series = perStrategy([](const Line& l, int level) { return 100 * l.passShare(level); });
            s += "<h3>Games that pass each level</h3>\n<p class=\"note\">Share of all games of the strategy that "
                 "got past the level" + std::string(clear ? " (emptied the board)" : " (reached its target)") +
                 ".</p>\n";
            // The axis is fixed at 100 so that the charts of different modes can be compared by
            // eye.
            s += lineChart("Games that pass each level, " + mode, "games passing (%)", levels, series, 100, true);
            s += "<details open><summary>numbers</summary>" + table(headings(series), levels, cellOf(series, "%.1f%%")) +
                 "</details>\n";
        }
        // 2. Score at the level's end against the target.
        {
            auto series = perStrategy([&](const Line& l, int level) {
                // Too few games give a gap instead of a chance value. The test must come before
                // the next access, because the level may lie beyond what this strategy reached.
                if (endsAt(l, level) < kMinSamples) return std::nan("");
                return median(l.scores[static_cast<size_t>(level - 1)]);
            });
            double yMax = 0;
            for (const Series& one : series)
                for (double v : one.y)
                    if (!std::isnan(v)) yMax = std::max(yMax, v);
            // Taken before the target is added to the series, so these are the strategies' names
            // alone; the target's heading is added separately below.
            std::vector<std::string> h = headings(series);
            if (!clear) {
                Series target{"target", "#222", {}, true};
                for (int level = 1; level <= levels; ++level) {
                    target.y.push_back(getLevelScore(level));
                }
                // Only the last level's target widens the axis. An earlier one above the axis
                // would be drawn on its top edge.
                yMax = std::max(yMax, target.y.back());
                series.push_back(target);
            }
            s += "<h3>Score at the end of each level</h3>\n<p class=\"note\">Median of the game's score when the level "
                 "ended (passed or lost), over the games that played it" +
                 std::string(clear ? "." : "; the dashed line is the level's target score.") + "</p>\n";
            s += lineChart("Score at the end of each level, " + mode, "score", levels, series, yMax, false);
            std::vector<std::string> cols = h;
            if (!clear) cols.push_back("target");
            for (const std::string& strategy : strategies) cols.push_back("games " + strategy);
            s += "<details open><summary>numbers</summary>" +
                 table(cols, levels,
                       [&](int level, size_t column) {
                           // Value columns come first, then the game counts. With three strategies
                           // and a target, columns 0 to 3 are series and 4 to 6 are counts, so
                           // subtracting the series count gives strategy 0 to 2. Without a target
                           // the counts start at 3.
                           if (column < series.size()) {
                               const double v = series[column].y[static_cast<size_t>(level - 1)];
                               return std::isnan(v) ? std::string("&ndash;") : groupDigits(v);
                           }
                           const Line& l = m_lines.at({mode, strategies[column - series.size()]});
                           return std::to_string(endsAt(l, level));
                       }) +
                 "</details>\n";
        }
        // 3. Tiles left.
        {
            auto series = perStrategy([&](const Line& l, int level) {
                const int n = endsAt(l, level);
                // The divisor is the number of games that finished this level, not all games of
                // the strategy, so early losses do not pull down the mean of later levels.
                return n < kMinSamples ? std::nan("") : static_cast<double>(l.leftSum[static_cast<size_t>(level - 1)]) / n;
            });
            double yMax = 0;
            for (const Series& one : series)
                for (double v : one.y)
                    if (!std::isnan(v)) yMax = std::max(yMax, v);
            s += "<h3>Tiles left at the end of each level</h3>\n<p class=\"note\">Mean number of tiles on the board when "
                 "no move was left" + std::string(clear ? " (0: the board was emptied)." : " (9 or fewer earn a bonus).") +
                 "</p>\n";
            // The axis reaches at least 10, so that small averages do not look large merely
            // because the scale shrank to fit them.
            s += lineChart("Tiles left at the end of each level, " + mode, "tiles left", levels, series,
                           std::max(yMax, 10.0), false);
            s += "<details open><summary>numbers</summary>" + table(headings(series), levels, cellOf(series, "%.2f")) +
                 "</details>\n";
        }
        // 4. HP.
        if (clear) {
            // Built like the tiles section, from the HP sums, and only for modes in which the
            // board has to be emptied.
            auto series = perStrategy([&](const Line& l, int level) {
                const int n = endsAt(l, level);
                return n < kMinSamples ? std::nan("") : static_cast<double>(l.hpSum[static_cast<size_t>(level - 1)]) / n;
            });
            double yMax = 0;
            for (const Series& one : series)
                for (double v : one.y)
                    if (!std::isnan(v)) yMax = std::max(yMax, v);
            s += "<h3>HP over levels</h3>\n<p class=\"note\">Mean HP left when the level ended, before the HP a passed "
                 "level adds" + std::string(mode == "clear3c" ? " (this mode adds none)." : ".") + "</p>\n";
            s += lineChart("HP over levels, " + mode, "HP left", levels, series, std::max(yMax, 10.0), false);
            s += "<details open><summary>numbers</summary>" + table(headings(series), levels, cellOf(series, "%.2f")) +
                 "</details>\n";
        }
    }
    s += "</body></html>\n";
    return s;
}

// Saves the page and returns false, after a message, when it could not be written completely.
bool Report::write(const std::string& dir, const std::string& title) const {
    std::error_code ec;
    // The error code is not looked at here: if the directory is missing, opening the file fails
    // and the check at the end reports it.
    std::filesystem::create_directories(dir, ec);
    const std::filesystem::path path = std::filesystem::path(dir) / "index.html";
    // Replaces an earlier report in the same directory. Binary mode keeps the line ends as html
    // wrote them.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << html(title);
    // Closed before the check because buffered text may reach the disk only now; a full disk would
    // otherwise go unnoticed.
    out.close();
    if (!out) {
        std::fprintf(stderr, "tapfold-sim: cannot write the report %s\n", path.string().c_str());
        return false;
    }
    return true;
}

} // namespace sim
