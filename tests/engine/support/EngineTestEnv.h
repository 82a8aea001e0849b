// Fixture for engine tests: the base test environment, plus a fresh director on the main
// scheduler, an empty texture cache, the recording audio backend, and the sample pictures drawn
// into the case's own directory and put on the search paths with the sample layouts.
#pragma once
#include "Backend.h"
#include "Director.h"
#include "TestEnv.h"

#include <memory>
#include <string>

class EngineTestEnv : public TestEnv {
protected:
    void SetUp() override;
    void TearDown() override;
    // A scene run by the director, with nothing in it.
    engine::Scene* runEmptyScene();

    std::unique_ptr<engine::OffscreenBackend> m_backend;
    std::unique_ptr<engine::Driver> m_driver;
};

// Draws the sample pictures (tiles, background, buttons, digit strip) as PNG files into dir.
bool writeSamplePictures(const std::string& dir);
// The folder of the committed sample layouts.
std::string sampleLayoutDir();
// The sample scene: the sample layout with a board of tile sprites, labels in Chinese and
// English, a colour layer dimming everything but a rectangular clipping hole, and a row of dots.
std::shared_ptr<engine::Scene> buildSampleScene();
// The sample background under `sprites` tiles in rows of ten, each moving up 30 and back down
// forever, so that every sprite moves in every frame.
std::shared_ptr<engine::Scene> buildMovingSpritesScene(int sprites);
// Design-unit geometry of the sample board and its hole.
namespace sample {
constexpr float kBoardX = 0, kBoardY = 140, kCell = 72;
constexpr int kHoleCol = 2, kHoleRow = 2, kHoleCells = 4;
[[nodiscard]] inline engine::Vec2 cellCenter(int col, int row) {
    return {kBoardX + kCell / 2 + static_cast<float>(col) * kCell,
            kBoardY + kCell / 2 + static_cast<float>(row) * kCell};
}
} // namespace sample
