// The start screen: title, the mode buttons, the sub-menu, share, sound switch and feedback.
#pragma once
#include "Node.h"

#include <memory>

class StartScene : public engine::Layer {
public:
    // A new scene (named "start") holding one start layer.
    static std::shared_ptr<engine::Scene> createScene();
};
