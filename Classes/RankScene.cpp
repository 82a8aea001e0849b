#include "RankScene.h"

std::shared_ptr<engine::Scene> RankScene::createScene() {
    auto scene = engine::Scene::create();
    scene->setName("rank");
    scene->addChild(std::make_shared<RankScene>());
    return scene;
}
