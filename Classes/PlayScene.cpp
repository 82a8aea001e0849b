#include "PlayScene.h"

#include "Log.h"

namespace {
PlayScene* g_instance = nullptr;
}

std::shared_ptr<engine::Scene> PlayScene::createScene() {
    auto scene = engine::Scene::create();
    scene->setName("play");
    scene->setTag(kSceneTag);
    auto layer = std::make_shared<PlayScene>();
    layer->setTag(kSceneTag);
    g_instance = layer.get();
    scene->addChild(layer);
    return scene;
}

PlayScene* PlayScene::getInstance() {
    if (g_instance == nullptr) {
        logPrint("error scene is null");
    }
    return g_instance;
}

PlayRules* PlayScene::rules() const { return nullptr; }

std::string PlayScene::drawnBoard() const { return {}; }
