// The revive offer over a lost clear-mode level: pay to play the next level, or close for game over.
#pragma once
#include "Node.h"

#include <memory>

class CReviveLayer : public engine::LayerColor {
public:
    CReviveLayer();
    // The overlay with that local z-order; the play screen adds it as its child.
    static std::shared_ptr<CReviveLayer> create(int zOrder);
};
