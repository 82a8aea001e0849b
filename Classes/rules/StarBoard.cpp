/*
 * Holds the grid of tiles and runs a move from the tap to the settled board. A tap turns input
 * off, gathers the same-coloured group and removes its tiles one by one on the scheduler; then the
 * tiles fall, empty columns close up, the game is saved and the board looks for a further move.
 * Input comes back only if there is one, otherwise the level is handed to the listener to be
 * decided. The cells own the tiles, while the selection and callers hold plain pointers. Scores,
 * HP and game state belong to the listener, which also hears of each change to a tile.
 */
#include "StarBoard.h"

#include "GameSet.h"
#include "LangDict.h"
#include "Log.h"
#include "PUB_Func.h"
#include "PositionString.h"

#include <algorithm>
#include <string_view>

const StarColorInfo kStarColors[kColorCount] = {
    {"star_b.png", "blue", 0, 185, 255, "蓝色宠物", "BluePet"},
    {"star_g.png", "green", 50, 190, 40, "绿色宠物", "GreenPet"},
    {"star_p.png", "purple", 175, 35, 255, "紫色宠物", "PurplePet"},
    {"star_r.png", "red", 190, 20, 20, "白色宠物", "WhitePet"},
    {"star_y.png", "yellow", 240, 220, 0, "棕色宠物", "BrownPet"},
};

namespace {
constexpr int kGroupBasePoints = 5;  // the first tile of a group
constexpr int kGroupStepPoints = 10; // each further tile scores this much more than the one before
constexpr int kBlastPoints = 10;     // a lone tile blasted in a clear mode

constexpr const char* kSoundDestroy = "sounds/destroy.mp3"; // lone-tile blast
constexpr const char* kSoundBroken = "sounds/broken.mp3";   // every other removal

// Cells run up one column before the next begins, the same order as the entries of a position
// string.
constexpr int cellOf(int column, int row) {
    return column * kBoardRows + row;
}
constexpr bool inGrid(int column, int row) {
    return column >= 0 && column < kBoardColumns && row >= 0 && row < kBoardRows;
}
constexpr bool isColour(int colour) {
    return colour >= 0 && colour < kColorCount;
}

} // namespace

// ---------------------------------------------------------------------------------------------

StarTile::StarTile(int uid, int colour, int column, int row) : m_uid(uid), m_col(column), m_row(row) {
    setMyID(colour);
    if (isColour(colour)) {
        const StarColorInfo& info = kStarColors[colour];
        m_colorValues = {info.r, info.g, info.b};
    }
}

void StarTile::setMyID(int colour) {
    if (!isColour(colour)) {
        return; // the colour table has nothing for it: the tile keeps its colour
    }
    const StarColorInfo& info = kStarColors[colour];
    m_id = colour;
    m_pic = info.picture;
    m_colorName = info.colorName;
    // The colour value is the one the tile was created with; a recoloured tile keeps it.
}

// ---------------------------------------------------------------------------------------------

StarBoard::StarBoard(BoardListener& listener, Scheduler& scheduler)
    : StarBoard(listener, scheduler, GameSession::current()) {}

StarBoard::StarBoard(BoardListener& listener, Scheduler& scheduler, const GameSession& session)
    : m_listener(listener), m_scheduler(scheduler), m_session(session) {
    // A group can't exceed the number of cells, so the selection never reallocates while a group
    // is gathered.
    m_selection.reserve(kBoardCells);
}

StarBoard::~StarBoard() {
    // The scheduled steps capture this board, so none may outlive it.
    cancelPendingSteps();
}

void StarBoard::cancelPendingSteps() {
    m_scheduler.cancelOwner(this);
}

// Reads the tile's own coordinates, so the pointer must be null or point to a living tile; one
// that was detached but still exists gives false.
bool StarBoard::holds(const StarTile* tile) const {
    return tile && inGrid(tile->getMyCol(), tile->getMyRow()) &&
           m_cells[cellOf(tile->getMyCol(), tile->getMyRow())].get() == tile;
}

// Needs a tile the board holds. It empties the cell and lowers the colour count, and the caller
// then owns the tile, so the listener can still be shown it before it is destroyed.
std::unique_ptr<StarTile> StarBoard::detach(StarTile* tile) {
    std::unique_ptr<StarTile> owned = std::move(m_cells[cellOf(tile->getMyCol(), tile->getMyRow())]);
    updateStarCount(owned->getMyID(), -1);
    // The selection never points at a tile that has left the board.
    m_selection.erase(std::remove(m_selection.begin(), m_selection.end(), tile), m_selection.end());
    return owned;
}

void StarBoard::initMap(const std::string& text) {
    takeAllStars();
    if (text.empty()) {
        // At least one colour, so the upper bound of the random range can't drop below 0.
        const int colours = std::clamp(m_session.colours, 1, kColorCount);
        for (int column = 0; column < kBoardColumns; ++column) {
            for (int row = 0; row < kBoardRows; ++row) {
                createStar(column, row, PUB_GetRandWithRange(0, colours - 1));
            }
        }
        return;
    }

    const std::string_view all(text);
    size_t pos = 0;
    // After the last entry pos lies one past the end and the loop stops, so a short text leaves
    // the remaining cells empty. With "2,-1" cell 0 gets colour 2, cell 1 stays empty, and pos
    // becomes 5 in a text of length 4.
    for (int cell = 0; cell < kBoardCells && pos <= all.size(); ++cell) {
        size_t comma = all.find(',', pos);
        if (comma == std::string_view::npos) {
            comma = all.size();
        }
        // An entry that is not -1 or a colour leaves its cell empty, as -1 does.
        const int colour = readPositionEntry(all.substr(pos, comma - pos)).value_or(-1);
        if (colour >= 0) {
            createStar(cell / kBoardRows, cell % kBoardRows, colour);
        }
        pos = comma + 1;
    }
    const int colours = std::clamp(m_session.colours, 0, kColorCount);
    for (int c = 0; c < colours; ++c) {
        logPrint("color%d=%d", c, m_counts[c]);
    }
}

std::string StarBoard::toPositionString() const {
    std::string out;
    // The longest entry with its comma is "-1,", three characters.
    out.reserve(kBoardCells * 3);
    for (int cell = 0; cell < kBoardCells; ++cell) {
        if (cell > 0) {
            out += ',';
        }
        if (const StarTile* tile = m_cells[cell].get()) {
            // One character is enough because colour indices have a single digit.
            out += static_cast<char>('0' + tile->getMyID());
        } else {
            out += "-1";
        }
    }
    return out;
}

StarTile* StarBoard::getStar(int column, int row) const {
    return inGrid(column, row) ? m_cells[cellOf(column, row)].get() : nullptr;
}

StarTile* StarBoard::getStarByIndex(int cell) const {
    return cell >= 0 && cell < kBoardCells ? m_cells[cell].get() : nullptr;
}

// Searches by uid instead of by pointer, so a step that runs later can ask for a tile that may
// have moved or been destroyed.
StarTile* StarBoard::findStar(int uid) const {
    for (const auto& tile : m_cells) {
        if (tile && tile->getUid() == uid) {
            return tile.get();
        }
    }
    return nullptr;
}

int StarBoard::tileCount() const {
    return static_cast<int>(
        std::count_if(m_cells.begin(), m_cells.end(), [](const auto& t) { return t != nullptr; }));
}

// True means the touch met a tile, even when a lone tile outside the clear modes leads to nothing.
bool StarBoard::tap(int column, int row) {
    if (m_listener.getGameState() != STATE_PLAYING || !m_inputEnabled) {
        return false;
    }
    StarTile* tile = getStar(column, row);
    if (!tile) {
        return false;
    }
    // Stays off until checkDeadStar finds another move, so no second tap can disturb a removal or
    // fall in progress. The branches that start no move must turn it on again themselves.
    m_inputEnabled = false;
    const int n = checkSameColorStars(tile);
    if (n == 1) {
        if (m_session.mode.kind == kGameKindClear) {
            destroyStar(tile);
        } else {
            m_inputEnabled = true;
        }
        return true;
    }
    // The tip equals the sum of the single removals: for 4 tiles 5 + 15 + 25 + 35 = 80, which is 5
    // * 4 * 4. Changing one of the point constants alone would break this match.
    m_listener.showScoreTip(PUB_strformat(Ln_ScoreTipStr, n, kGroupBasePoints * n * n));
    removeSameColorStars();
    return true;
}

int StarBoard::sameColourNeighbours(const StarTile& tile, std::array<StarTile*, 4>& out) const {
    const int column = tile.getMyCol();
    const int row = tile.getMyRow();
    // Above, below, left, right: the order of discovery of a group.
    const int steps[4][2] = {{0, 1}, {0, -1}, {-1, 0}, {1, 0}};
    int n = 0;
    for (const auto& step : steps) {
        StarTile* other = getStar(column + step[0], row + step[1]);
        if (other && other->getMyID() == tile.getMyID()) {
            out[n++] = other;
        }
    }
    return n;
}

std::vector<StarTile*> StarBoard::checkOneStarFourSide(const StarTile* tile) const {
    if (!tile) {
        return {};
    }
    std::array<StarTile*, 4> found{};
    const int n = sameColourNeighbours(*tile, found);
    return {found.begin(), found.begin() + n};
}

// Fills the selection with the connected group around the tile, the tile itself first, and returns
// its size: 1 for a lone tile, 0 for one not on the board. The order found is also the order of
// removal and of rising points.
int StarBoard::checkSameColorStars(StarTile* tile) {
    m_selection.clear();
    if (!holds(tile)) {
        return 0;
    }
    std::array<bool, kBoardCells> inGroup{};
    m_selection.push_back(tile);
    inGroup[cellOf(tile->getMyCol(), tile->getMyRow())] = true;
    // The selection itself is the breadth-first queue: the tiles after `head` are still to visit.
    std::array<StarTile*, 4> found{};
    for (size_t head = 0; head < m_selection.size(); ++head) {
        const int n = sameColourNeighbours(*m_selection[head], found);
        for (int k = 0; k < n; ++k) {
            const int cell = cellOf(found[k]->getMyCol(), found[k]->getMyRow());
            // Marked when queued, not when visited, so a tile reached from two neighbours enters
            // the group once.
            if (!inGroup[cell]) {
                inGroup[cell] = true;
                m_selection.push_back(found[k]);
            }
        }
    }
    // A lone tile is not reported as selected, though it stays in the selection.
    if (m_selection.size() >= 2) {
        for (const StarTile* member : m_selection) {
            m_listener.onTileSelected(*member);
        }
    }
    return static_cast<int>(m_selection.size());
}

void StarBoard::removeSameColorStars() {
    const int n = static_cast<int>(m_selection.size());
    if (n == 0) {
        return;
    }
    // The later removals find their tile again by uid when they run; they are scheduled before
    // the first removal so that a board cleared by what that removal reports cancels them too.
    for (int i = 1; i < n; ++i) {
        const StarTile* tile = m_selection[i];
        const int uid = tile->getUid();
        const int cell = cellOf(tile->getMyCol(), tile->getMyRow());
        const int points = kGroupBasePoints + kGroupStepPoints * i;
        const bool last = i == n - 1;
        // Tile i goes i staggers after the first and scores 5 + 10 * i, so the third tile (i = 2)
        // scores 25. Only uid and cell are captured, since the tile may be destroyed before the
        // step runs.
        m_scheduler.scheduleOnce(this, kRemoveStagger * i, [this, uid, cell, points, last] {
            removeHandedOn(uid, cell, points, last);
        });
    }
    StarTile* first = m_selection[0];
    // Cleared before the first removal reports to the listener; the later steps no longer need the
    // selection.
    m_selection.clear();
    removeStar(first, kGroupBasePoints, true, n == 1, false);
}

// The remembered cell is only a quick first guess; the uid decides. If the tile is gone, the null
// is passed on so that the last step still schedules the fall.
void StarBoard::removeHandedOn(int uid, int cell, int points, bool last) {
    StarTile* tile = m_cells[cell].get();
    if (!tile || tile->getUid() != uid) {
        tile = findStar(uid);
    }
    removeStar(tile, points, false, last, false);
}

// `first` asks for the undo snapshot, `last` starts the fall, and `single` marks a blasted lone
// tile, which costs HP and has its own sound.
void StarBoard::removeStar(StarTile* tile, int points, bool first, bool last, bool single) {
    // The fall is scheduled first: a board that the calls below clear cancels it with the rest.
    if (last) {
        m_scheduler.scheduleOnce(this, kFallDelay, [this] { fallStar(); });
    }
    if (!holds(tile)) {
        return; // already gone: the move still runs to its end
    }
    std::unique_ptr<StarTile> owned = detach(tile);
    if (first) {
        // Asked for before the points are added and HP is lost, so the listener still has the
        // numbers from before the move.
        m_listener.takeUndoSnapshot();
    }
    m_listener.addTotalScore(points);
    m_listener.onTileRemoved(*owned, points, single, single ? kSoundDestroy : kSoundBroken);
    if (single) {
        m_listener.loseHP();
    }
}

// The blast is a whole move in one removal, both first and last. Without HP it is refused, and
// input, turned off by tap, must come back here because no fall will follow.
void StarBoard::destroyStar(StarTile* tile) {
    if (holds(tile) && m_listener.getHP() > 0) {
        m_listener.showScoreTip(PUB_strformat(Ln_ScoreTipStr, 1, kBlastPoints));
        removeStar(tile, kBlastPoints, true, true, true);
        return;
    }
    m_listener.showScoreTip(Ln_NoDestroy);
    m_inputEnabled = true;
}

// Packs each column downwards in one pass. With rows 0 and 1 empty, the tile in row 2 goes to 0
// and the one in row 3 to 1. The target is never above the row being read, so a tile lands only in
// an empty cell and the order within the column is kept.
void StarBoard::fallStar() {
    for (int column = 0; column < kBoardColumns; ++column) {
        int target = 0; // the lowest empty row once the tiles below it are packed
        for (int row = 0; row < kBoardRows; ++row) {
            auto& from = m_cells[cellOf(column, row)];
            if (!from) {
                continue;
            }
            if (row != target) {
                StarTile* tile = from.get();
                m_cells[cellOf(column, target)] = std::move(from);
                tile->setMyCol(column);
                tile->setMyRow(target);
                m_listener.onTileMoved(*tile, column, row, TileMove::Fall);
            }
            ++target;
        }
    }
    // Scheduled even when nothing fell, because saving and the search for the next move hang on
    // this step.
    m_scheduler.scheduleOnce(this, kCombineDelay, [this] { combineStar(); });
}

void StarBoard::moveColumn(int from, int to) {
    for (int row = 0; row < kBoardRows; ++row) {
        auto& src = m_cells[cellOf(from, row)];
        auto& dst = m_cells[cellOf(to, row)];
        if (!src || dst) {
            continue; // only ever into an empty cell: a tile is never overwritten
        }
        StarTile* tile = src.get();
        dst = std::move(src);
        tile->setMyCol(to);
        m_listener.onTileMoved(*tile, from, row, TileMove::Combine);
    }
}

// Closes gaps to the left. Column i is the next to fill and i + gap the next candidate: with
// columns 2 and 3 empty, gap grows to 2, column 4 moves to 2, then 5 to 3. The bottom cell alone
// tells whether a column is empty, which holds only once the tiles have fallen.
void StarBoard::combineStar() {
    int i = checkCombineStar(0);
    if (i >= 0) {
        int gap = 1;
        while (i + gap < kBoardColumns) {
            while (i + gap < kBoardColumns && !m_cells[cellOf(i + gap, 0)]) {
                ++gap;
            }
            if (i + gap >= kBoardColumns) {
                break;
            }
            moveColumn(i + gap, i);
            ++i;
        }
    }
    // Saved only now that the board has settled, and before checkDeadStar may end the level.
    m_listener.saveGame();
    checkDeadStar();
}

int StarBoard::checkCombineStar(int fromColumn) const {
    // The last column is left out: if it is the only empty one, nothing to its right could move
    // in.
    for (int column = std::max(fromColumn, 0); column < kBoardColumns - 1; ++column) {
        if (!m_cells[cellOf(column, 0)]) {
            return column;
        }
    }
    return -1;
}

// Decides whether play goes on. With HP left in a clear mode one remaining tile is enough;
// otherwise two neighbours must share a colour. An empty board has no move either, so it ends the
// level with 0 remaining.
void StarBoard::checkDeadStar() {
    m_listener.checkPassLevel();
    const bool clearMode = m_session.mode.kind == kGameKindClear;
    const bool anyTilePlays = clearMode && m_listener.getHP() > 0; // a lone tile can be blasted
    std::array<StarTile*, 4> found{};
    for (const auto& tile : m_cells) {
        if (tile && (anyTilePlays || sameColourNeighbours(*tile, found) > 0)) {
            m_inputEnabled = true;
            return;
        }
    }
    const int remaining = tileCount();
    m_inputEnabled = false;
    // Set before the win checks, so they run with the level already marked as over and the state
    // they set afterwards stands.
    m_listener.setGameState(STATE_LEVEL_OVER);
    if (clearMode) {
        m_listener.checkWin_Survival(remaining);
    } else {
        m_listener.checkWin_Standard(remaining);
    }
}

void StarBoard::updateStarCount(int colour, int delta) {
    if (isColour(colour)) {
        m_counts[colour] += delta;
    }
}

int StarBoard::getStarCount(int colour) const {
    return isColour(colour) ? m_counts[colour] : 0;
}

void StarBoard::changeStarColor(StarTile* tile, int colour) {
    if (!holds(tile) || !isColour(colour)) {
        return;
    }
    // Both counts change around setMyID: the old colour must be read before it is replaced. The
    // tile keeps its uid and cell.
    updateStarCount(tile->getMyID(), -1);
    tile->setMyID(colour);
    updateStarCount(colour, +1);
    m_listener.onTileRecoloured(*tile);
}

// Returns null for a cell off the grid, an unknown colour or an occupied cell, so a tile is never
// replaced unnoticed. The board keeps ownership of the tile returned.
StarTile* StarBoard::createStar(int column, int row, int colour) {
    if (!inGrid(column, row) || !isColour(colour) || m_cells[cellOf(column, row)]) {
        return nullptr;
    }
    auto& cell = m_cells[cellOf(column, row)];
    // Uids count up and are not reused on this board, so a delayed removal can't hit a newer tile
    // in the same cell.
    cell = std::make_unique<StarTile>(m_nextUid++, colour, column, row);
    updateStarCount(colour, +1);
    m_listener.onTileCreated(*cell);
    return cell.get();
}

// Takes a tile off without points, HP loss or a fall, unlike removeStar.
void StarBoard::takeStar(StarTile* tile) {
    if (!holds(tile)) {
        return;
    }
    std::unique_ptr<StarTile> owned = detach(tile);
    m_listener.onTileCleared(*owned);
}

void StarBoard::clearBoard() {
    // Without this, removals or a fall still pending from the old board would run on the next one.
    cancelPendingSteps();
    m_selection.clear();
    takeAllStars();
}

void StarBoard::takeAllStars() {
    for (auto& tile : m_cells) {
        if (tile) {
            takeStar(tile.get());
        }
    }
}

// Resets the tally alone and leaves the tiles, so it suits an empty board; with tiles present,
// later removals would count below zero.
void StarBoard::resetStarCounts() {
    m_counts.fill(0);
}
