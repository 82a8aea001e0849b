/*
 * Plays by looking ahead on copies of the compact board. SearchBot::choose replays a stored plan
 * while the real board equals the predicted one, and otherwise calls beamSearch for a new line.
 * beamSearch grows layers of nodes, one move deeper each time, ranks the candidate children, keeps
 * the best distinct boards and then follows parent indexes back to the root to recover the taps.
 * solve repeats that search at doubling widths and keeps the best result. Between calls only the
 * limits, the plan, the place in it and the expected board persist.
 */
#include "SearchBot.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace sim {
namespace {

constexpr double kPotentialShare = 0.45; // standard: share of 5 n^2 counted for what is left
constexpr double kClearWin = 1e9;
// These weights form a scale for open boards in clear mode: one blast (100000) costs more than one
// singleton colour (60000) but less than two, and as much as 50 lone tiles. Changing one weight
// shifts these trade-offs.
constexpr double kHpCost = 1e5;
constexpr double kSingletonCost = 6e4; // a colour down to one tile: a blast for sure
constexpr double kLoneCost = 2e3;      // a tile with no neighbour of its colour now
constexpr double kClearMerge = 1.0;    // clear modes: colours kept together are easier to clear
constexpr int kClearChildren = 12;     // clear modes: children built per board, chosen by colour counts

// One board in a layer. parent is an index into the layer before and move is the cell tapped
// there; both stay -1 at the root. hash is filled in only when a child is considered for the next
// layer.
struct Node {
    SimBoard board;
    int points = 0;
    int hpUsed = 0;
    int parent = -1;
    int move = -1;
    double value = 0;
    uint64_t hash = 0;
};

uint64_t hashOf(const SimBoard& board, int hpUsed) {
    // The blasts spent go into the seed, so equal cells reached at different HP cost count as
    // different boards.
    uint64_t h = 0x9E3779B97F4A7C15ULL ^ static_cast<uint64_t>(hpUsed);
    const int8_t* cells = board.data();
    for (int at = 0; at < kCells; at += 8) {
        uint64_t word = 0;
        // The last step covers only the 4 cells from 96 to 99; the rest of the word stays zero
        // from its initialisation, so equal boards hash alike.
        std::memcpy(&word, cells + at, static_cast<size_t>(std::min(8, kCells - at)));
        h = (h ^ word) * 0xBF58476D1CE4E5B9ULL;
        h ^= h >> 29;
    }
    return h;
}

double colourPotential(const SimBoard& board) {
    double sum = 0;
    for (int c = 0; c < kColours; ++c) {
        const int n = board.count(c);
        // A single tile can't form a group, so it adds nothing: counts of 3 and 1 give 45, not 50.
        if (n >= 2) {
            sum += SimBoard::groupPoints(n);
        }
    }
    return sum;
}

// A board still in play.
double openValue(const Node& node, bool clearMode) {
    if (!clearMode) {
        return node.points + kPotentialShare * colourPotential(node.board);
    }
    int singletons = 0;
    for (int c = 0; c < kColours; ++c) {
        singletons += node.board.count(c) == 1 ? 1 : 0;
    }
    // The last two terms only break ties: 100 tiles of one colour have a potential of 50000, which
    // adds 500 here, less than one lone tile costs.
    return -kHpCost * node.hpUsed - kSingletonCost * singletons - kLoneCost * node.board.loneTiles() +
           kClearMerge * colourPotential(node.board) * 0.01 + node.points * 0.001;
}

// A board with no move left.
double endValue(const Node& node, bool clearMode) {
    const int remaining = node.board.tiles();
    if (!clearMode) {
        return node.points + SimBoard::endBonus(remaining);
    }
    // The gap of 1e9 on either side dwarfs the blast costs, at most 1e7 for 100 tiles. An emptied
    // board therefore beats an open one, and an open one beats a board that ended with tiles left.
    const double base = remaining == 0 ? kClearWin : -kClearWin - 1e4 * remaining;
    return base - kHpCost * node.hpUsed + node.points * 0.001;
}

int largestColour(const SimBoard& board) {
    int best = 0;
    for (int c = 1; c < kColours; ++c) {
        // The strict comparison gives ties to the lowest colour index; an empty board yields 0.
        if (board.count(c) > board.count(best)) {
            best = c;
        }
    }
    return best;
}

} // namespace

SearchResult beamSearch(const Situation& root, const SearchLimits& limits) {
    SearchResult result;
    const bool clear = root.clearMode;
    const int width = std::max(1, limits.width);
    // The colour is fixed from the root board and stays the same at every depth, even if another
    // colour becomes the largest later.
    const int taboo = limits.taboo ? largestColour(root.board) : -1;

    std::vector<std::vector<Node>> layers;
    layers.push_back({Node{root.board, 0, 0, -1, -1, 0, 0}});
    std::vector<Group> groups;
    std::vector<Node> children; // clear mode: every child, built to be ranked
    struct Pending {
        double value;
        int parent;
        int move;
        int built; // index in children, or -1: not built yet
    };
    std::vector<Pending> pending;
    std::vector<Group> clearMoves;
    std::unordered_set<uint64_t> seen;
    // The taboo skips moves without counting them, so a search that uses it can't claim to be
    // exhaustive.
    bool dropped = limits.taboo;

    double bestValue = -1e300;
    int bestLayer = -1, bestIndex = -1;
    bool bestComplete = false;
    auto offer = [&](double value, int layer, int index, bool complete) {
        // On equal values the earlier offer stays, so offering a board twice changes nothing.
        if (value > bestValue) {
            bestValue = value;
            bestLayer = layer;
            bestIndex = index;
            bestComplete = complete;
        }
    };

    // With no depth limit the loop still ends, because each move removes at least one tile.
    for (int depth = 0; limits.depth <= 0 || depth < limits.depth; ++depth) {
        std::vector<Node>& beam = layers.back();
        const int layer = static_cast<int>(layers.size()) - 1;
        children.clear();
        pending.clear();
        for (int i = 0; i < static_cast<int>(beam.size()); ++i) {
            const Node& node = beam[static_cast<size_t>(i)];
            node.board.groups(groups);
            const bool anyGroup = std::any_of(groups.begin(), groups.end(), [](const Group& g) { return g.size >= 2; });
            const bool blasts = !anyGroup && clear && root.hp - node.hpUsed > 0;
            if (!anyGroup && !blasts) {
                offer(endValue(node, clear), layer, i, true);
                continue;
            }
            const bool onlyTaboo =
                taboo >= 0 && std::none_of(groups.begin(), groups.end(),
                                           [&](const Group& g) { return g.size >= 2 && g.colour != taboo; });
            // Standard mode: a child's value follows from the group's size and colour alone, so
            // only the children that make the beam are built. Clear mode needs the child's board
            // (its lone tiles) to rank it.
            const double potential = clear ? 0 : colourPotential(node.board);
            clearMoves.clear();
            for (const Group& g : groups) {
                // Lone tiles become candidates only when no group of two or more is left.
                if (anyGroup && g.size < 2) {
                    continue;
                }
                // With 12 taboo tiles split into groups of 7 and 5, both are held back while
                // another colour has a group; a single group of 12 may be tapped at once.
                if (anyGroup && g.colour == taboo && !onlyTaboo && g.size != node.board.count(taboo)) {
                    continue;
                }
                if (!clear) {
                    const int n = node.board.count(g.colour);
                    const auto share = [](int tiles) { return tiles >= 2 ? SimBoard::groupPoints(tiles) : 0; };
                    // This must match what openValue would give for the built child. Tapping 3 of
                    // 5 tiles adds 45 points and lowers the potential from 125 to 20, so the value
                    // changes by 45 - 0.45 * 105 = -2.25.
                    const double value = node.points + SimBoard::groupPoints(g.size) +
                                         kPotentialShare * (potential - share(n) + share(n - g.size));
                    pending.push_back(Pending{value, i, g.cell, -1});
                    continue;
                }
                clearMoves.push_back(g);
            }
            if (clear && static_cast<int>(clearMoves.size()) > kClearChildren) {
                // Only the most promising by colour counts alone are built: blasts last, then
                // the taps that leave fewer colours down to one tile, then the bigger groups.
                auto pre = [&](const Group& g) {
                    // A size is at most 100 and can't outweigh a penalty. With 4 tiles of a
                    // colour, tapping 3 leaves one and scores -59997, while tapping 2 scores 2 and
                    // ranks first.
                    const int left = node.board.count(g.colour) - g.size;
                    return (g.size >= 2 ? 0.0 : -kHpCost) + (left == 1 ? -kSingletonCost : 0.0) + g.size;
                };
                // This only splits off the best 12, in no set order; the sort of pending orders
                // them later. The cell tie-break makes the chosen set repeatable.
                std::nth_element(clearMoves.begin(), clearMoves.begin() + kClearChildren, clearMoves.end(),
                                 [&](const Group& a, const Group& b) {
                                     const double pa = pre(a), pb = pre(b);
                                     return pa > pb || (pa == pb && a.cell < b.cell);
                                 });
                clearMoves.resize(static_cast<size_t>(kClearChildren));
                dropped = true;
            }
            for (const Group& g : clearMoves) {
                Node child;
                child.board = node.board;
                const int n = child.board.removeGroup(g.cell);
                // A blast earns a flat 10 points, not the 5 that groupPoints(1) would give.
                child.points = node.points + (n >= 2 ? SimBoard::groupPoints(n) : 10);
                child.hpUsed = node.hpUsed + (n >= 2 ? 0 : 1);
                child.parent = i;
                child.move = g.cell;
                child.value = openValue(child, clear);
                // The index is taken before the push below, so it names the slot this child is
                // about to fill.
                pending.push_back(Pending{child.value, i, g.cell, static_cast<int>(children.size())});
                children.push_back(child);
            }
        }
        // Counts candidates before duplicates and the width cut are taken out.
        result.nodes += static_cast<long>(pending.size());
        if (pending.empty()) {
            break;
        }
        // Parent and move settle equal values, so the order is total and a run can be repeated
        // exactly.
        std::sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
            return a.value > b.value || (a.value == b.value && (a.parent < b.parent || (a.parent == b.parent && a.move < b.move)));
        });
        std::vector<Node> next;
        next.reserve(static_cast<size_t>(width));
        seen.clear();
        for (const Pending& p : pending) {
            // Any candidate left over counts as dropped, even one that might have proved a
            // duplicate.
            if (static_cast<int>(next.size()) == width) {
                dropped = true;
                break;
            }
            Node child;
            if (p.built >= 0) {
                // Exactly one pending entry refers to each built child, so its board can be moved
                // out.
                child = std::move(children[static_cast<size_t>(p.built)]);
            } else {
                const Node& parent = beam[static_cast<size_t>(p.parent)];
                child.board = parent.board;
                const int n = child.board.removeGroup(p.move);
                child.points = parent.points + SimBoard::groupPoints(n);
                child.hpUsed = parent.hpUsed;
                child.parent = p.parent;
                child.move = p.move;
                child.value = p.value;
            }
            child.hash = hashOf(child.board, child.hpUsed);
            // Skipping a duplicate doesn't set dropped: the kept node has the same cells and
            // blasts, and at least as high a value.
            if (!seen.insert(child.hash).second) {
                continue; // the same board by another order: the better one came first
            }
            next.push_back(std::move(child));
        }
        // Growing layers may move its elements, so the beam reference must not be used after this.
        layers.push_back(std::move(next));
    }
    // Boards still in play at the depth limit compete by their estimate.
    const int last = static_cast<int>(layers.size()) - 1;
    if (last > 0) {
        const std::vector<Node>& beam = layers.back();
        for (int i = 0; i < static_cast<int>(beam.size()); ++i) {
            const Node& node = beam[static_cast<size_t>(i)];
            // Reaching the depth limit with moves left means the line is unfinished, so the search
            // is not exhaustive.
            if (node.board.hasMove() || (clear && node.board.tiles() > 0 && root.hp - node.hpUsed > 0)) {
                dropped = true;
                offer(openValue(node, clear), last, i, false);
            } else {
                offer(endValue(node, clear), last, i, true);
            }
        }
    }
    if (bestLayer < 0) {
        return result;
    }
    const Node& best = layers[static_cast<size_t>(bestLayer)][static_cast<size_t>(bestIndex)];
    result.hpUsed = best.hpUsed;
    result.remaining = best.board.tiles();
    result.complete = bestComplete;
    // A line cut short reports only the points earned, not the estimate it was ranked by.
    result.points = best.points + (bestComplete && !clear ? SimBoard::endBonus(result.remaining) : 0);
    result.exhaustive = !dropped;
    // The walk stops before layer 0, whose root has no move, and collects the taps last to first,
    // hence the reverse.
    for (int layer = bestLayer, index = bestIndex; layer > 0; --layer) {
        const Node& node = layers[static_cast<size_t>(layer)][static_cast<size_t>(index)];
        result.line.push_back(node.move);
        index = node.parent;
    }
    std::reverse(result.line.begin(), result.line.end());
    return result;
}

namespace {
// Better complete line: clear mode, emptied first, then fewer blasts, then points.
bool better(const SearchResult& a, const SearchResult& b, bool clear) {
    // A full tie returns false both ways round, which solve relies on when it compares equal
    // results.
    if (a.complete != b.complete) {
        return a.complete;
    }
    if (clear) {
        if ((a.remaining == 0) != (b.remaining == 0)) {
            return a.remaining == 0;
        }
        if (a.hpUsed != b.hpUsed) {
            return a.hpUsed < b.hpUsed;
        }
    }
    return a.points > b.points;
}
} // namespace

SearchResult solve(const Situation& root, std::chrono::milliseconds budget) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + budget;
    SearchResult best;
    bool have = false;
    long nodes = 0;
    // Widths run 1, 2, 4 and so on up to 1048576. The clock is read only after a search, so even a
    // zero budget yields one result and a long search can overrun the time.
    for (int width = 1; width <= (1 << 20); width *= 2) {
        for (bool taboo : {true, false}) {
            SearchResult r = beamSearch(root, SearchLimits{width, 0, taboo});
            nodes += r.nodes;
            // An exhaustive result also replaces an equal one, so that its proof is kept and the
            // loop can stop.
            if (!have || better(r, best, root.clearMode) || (r.exhaustive && !better(best, r, root.clearMode))) {
                const bool exhaustive = r.exhaustive;
                best = std::move(r);
                best.exhaustive = exhaustive;
                have = true;
            }
            if (best.exhaustive || Clock::now() >= end) {
                best.nodes = nodes;
                return best;
            }
        }
    }
    best.nodes = nodes;
    return best;
}

int SearchBot::choose(const Situation& situation) {
    // startGame empties the plan, which fails the first test whatever m_next still holds.
    if (m_next < m_plan.size() && situation.board == m_expected) {
        const int cell = m_plan[m_next++];
        m_expected.removeGroup(cell);
        return cell;
    }
    const SearchResult r = beamSearch(situation, m_limits);
    // With no line to follow, the first legal move is played, or -1 is returned if there is none.
    if (r.line.empty()) {
        std::vector<Group> all, moves;
        legalMoves(situation, all, moves);
        return moves.empty() ? -1 : moves.front().cell;
    }
    // A line to the end of the level is followed as long as the game goes as predicted; a
    // line cut at the depth limit only gives its first move.
    m_plan = r.complete ? r.line : std::vector<int>{r.line.front()};
    // The expected board starts from the real one and is advanced by the tap returned, ready for
    // the comparison in the next call. A plan of one move is then used up, so that call searches
    // again.
    m_next = 0;
    m_expected = situation.board;
    const int cell = m_plan[m_next++];
    m_expected.removeGroup(cell);
    return cell;
}

} // namespace sim
