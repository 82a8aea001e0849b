// The three simple players: random, largest group first, smallest group first.
#include "SearchBot.h"
#include "Strategy.h"

namespace sim {

// The two vectors must be different objects: `moves` is cleared while `scratch` is still to be
// read. Both keep the board's group order, which the tie rule of SizeStrategy depends on.
void legalMoves(const Situation& situation, std::vector<Group>& scratch, std::vector<Group>& moves) {
    situation.board.groups(scratch);
    moves.clear();
    for (const Group& g : scratch) {
        if (g.size >= 2) {
            moves.push_back(g);
        }
    }
    // No group of two was found, so every entry in `scratch` is a lone tile and the whole list can
    // be copied.
    if (moves.empty() && situation.clearMode && situation.hp > 0) {
        moves = scratch; // only lone tiles are left
    }
}

namespace {

// splitmix64: the random player's own generator, seeded per game.
class SplitMix {
public:
    void seed(uint64_t s) { m_state = s; }
    uint64_t next() {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // 0..n-1 without modulo bias worth speaking of for n <= 100.
    int below(int n) { return static_cast<int>((next() >> 11) % static_cast<uint64_t>(n)); }

private:
    uint64_t m_state = 0;
};

class RandomStrategy : public Strategy {
public:
    const char* name() const override { return "random"; }
    // The same seed restarts the same sequence, so a game can be repeated move for move.
    void startGame(uint64_t seed) override { m_rng.seed(seed ^ 0x5EED5EED5EEDULL); }
    int choose(const Situation& situation) override {
        legalMoves(situation, m_all, m_moves);
        if (m_moves.empty()) {
            return -1;
        }
        return m_moves[static_cast<size_t>(m_rng.below(static_cast<int>(m_moves.size())))].cell;
    }

private:
    SplitMix m_rng;
    // Members instead of locals, so their memory is reused from move to move.
    std::vector<Group> m_all, m_moves;
};

// Largest or smallest group; ties go to the first group in cell order.
class SizeStrategy : public Strategy {
public:
    explicit SizeStrategy(bool largest) : m_largest(largest) {}
    const char* name() const override { return m_largest ? "largest" : "smallest"; }
    int choose(const Situation& situation) override {
        legalMoves(situation, m_all, m_moves);
        const Group* best = nullptr;
        for (const Group& g : m_moves) {
            // Strict comparison keeps the earlier group on a tie: for sizes 3, 5, 5, largest takes
            // the first 5.
            if (best == nullptr || (m_largest ? g.size > best->size : g.size < best->size)) {
                best = &g;
            }
        }
        return best != nullptr ? best->cell : -1;
    }

private:
    bool m_largest;
    std::vector<Group> m_all, m_moves;
};

} // namespace

const std::vector<std::string>& strategyNames() {
    // "all" on the command line expands in this order, and parseOptions accepts only these names,
    // so each needs a branch in makeStrategy.
    static const std::vector<std::string> names = {"random", "largest", "smallest", "search"};
    return names;
}

// Only "search" uses the search options.
std::unique_ptr<Strategy> makeStrategy(const std::string& name, const SearchOptions& search) {
    if (name == "random") {
        return std::make_unique<RandomStrategy>();
    }
    if (name == "largest" || name == "smallest") {
        return std::make_unique<SizeStrategy>(name == "largest");
    }
    if (name == "search") {
        return std::make_unique<SearchBot>(search);
    }
    return nullptr;
}

} // namespace sim
