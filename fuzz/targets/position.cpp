// The position string: any text read by the board, which must write back a position that reads
// as the same board.
#include "BoardListener.h"
#include "FuzzSupport.h"
#include "GameSet.h"
#include "StarBoard.h"

#include <cstdlib>
#include <string>

namespace {
class Listener : public BoardListener {
public:
    [[nodiscard]] int getGameState() const override { return m_state; }
    void setGameState(int state) override { m_state = state; }
    [[nodiscard]] int getHP() const override { return 0; }
    void loseHP() override {}
    void takeUndoSnapshot() override {}
    void addTotalScore(int) override {}
    void checkPassLevel() override {}
    void saveGame() override {}
    void checkWin_Standard(int) override {}
    void checkWin_Survival(int) override {}

private:
    int m_state = STATE_PLAYING;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0; // the empty text asks for a random board
    }
    fuzzsupport::writableDir();
    TotalStarColor = kColorCount;
    Listener listener;
    StarBoard board(listener);
    board.initMap(std::string(reinterpret_cast<const char*>(data), size));
    const std::string written = board.toPositionString();
    int tiles = 0;
    for (int cell = 0; cell < kBoardCells; ++cell) {
        tiles += board.getStarByIndex(cell) != nullptr ? 1 : 0;
    }
    if (tiles != board.tileCount()) {
        std::abort();
    }
    if (tiles > 0) {
        board.initMap(written);
        if (board.toPositionString() != written) {
            std::abort();
        }
    }
    return 0;
}
