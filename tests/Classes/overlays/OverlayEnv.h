// Fixture of the overlay tests: the engine test environment (offscreen backend, virtual clock), a fresh
// economy with a recording host, the text table, and the search paths of the app in a chosen
// language over the build's asset tree. Pictures the tree does not hold yet are stood in for by
// plain placeholders drawn into the case's directory, so that buttons have a size to be tapped.
#pragma once
#include "Director.h"
#include "EngineTestEnv.h"
#include "RecordingHost.h"

#include <memory>
#include <string>

class OverlayEnv : public EngineTestEnv {
protected:
    void SetUp() override;
    void TearDown() override;

    // System language, text table and search paths for "zh" or "en".
    void useLanguage(const std::string& lang);
    // A scene run by the director with a full-screen layer, standing in for the play screen.
    engine::Node* runScreen();
    // Saves a screenshot into the build's screenshot folder; the path, or "" on failure.
    std::string screenshot(const std::string& name);
    // Where a node's centre is on the screen.
    [[nodiscard]] static engine::Vec2 centreOf(const engine::Node* node);

    std::unique_ptr<RecordingHost> host;
    std::string placeholders; // the case's folder of stand-in pictures
};
