// The ranking screen: the rows around the player and the one-time choice of a display name.
#pragma once
#include "Node.h"

#include <memory>
#include <string>
#include <vector>

class RankScene : public engine::Layer {
public:
    // One row as the player sees it.
    struct ShownRow {
        int position = 0;
        std::string name; // as shown (shortened)
        int score = 0;
        std::string medal; // medal picture file name, empty for none
        bool own = false;
    };

    // A new scene (named "rank") holding one ranking layer.
    static std::shared_ptr<engine::Scene> createScene();

    // The rows shown now, top to bottom (for the scripted driver).
    [[nodiscard]] std::vector<ShownRow> shownRows() const { return {}; }
};
