// The play screen: shows the game of the current mode and turns touches into moves.
#pragma once
#include "Node.h"

#include <memory>
#include <string>

class PlayRules;

class PlayScene : public engine::Layer {
public:
    // Scene and layer both carry this tag; the shell tells the play screen by it.
    static constexpr int kSceneTag = 1;

    // A new scene (named "play") holding the play layer, which becomes the instance.
    static std::shared_ptr<engine::Scene> createScene();
    // The play layer while it exists, else nullptr (and a log line).
    static PlayScene* getInstance();

    // The game shown (for the other screens and the scripted driver).
    [[nodiscard]] PlayRules* rules() const;
    // The position string of the tiles as drawn (what the player sees), for the scripted driver.
    [[nodiscard]] std::string drawnBoard() const;
};
