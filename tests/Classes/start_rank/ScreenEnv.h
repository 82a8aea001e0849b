// Fixture of the screen tests: the engine test environment (offscreen backend, virtual clock)
// with the game's layouts on the search paths, plain stand-in pictures under the names the
// screens ask for, a recording host, a fresh economy and the text table of the case's language.
#pragma once
#include "EngineTestEnv.h"
#include "RecordingHost.h"
#include "Widget.h"

#include <memory>
#include <string>

class ScreenEnv : public EngineTestEnv {
protected:
    void SetUp() override;
    void TearDown() override;

    // Fills the text table in this language ("zh" or "en") and rebuilds nothing else.
    void useLanguage(const std::string& code);
    // A plain rectangle picture of that size under the name (sub-folders made as needed).
    void writePicture(const std::string& name, int w, int h, engine::Color4B color = {200, 120, 60, 255});

    [[nodiscard]] static engine::Scene* running();
    [[nodiscard]] static std::string runningName();
    // The first widget of that name in the running scene.
    template <class T = engine::ui::Widget> [[nodiscard]] static T* widget(const std::string& name) {
        return engine::ui::findWidget<T>(running(), name);
    }
    // Taps the named widget (it must be shown) and runs one frame.
    void tap(const std::string& name);
    // Presses and releases a key, then runs one frame.
    void key(engine::KeyCode code);

    std::unique_ptr<RecordingHost> host;
};
