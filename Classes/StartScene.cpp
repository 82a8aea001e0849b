#include "StartScene.h"

std::shared_ptr<engine::Scene> StartScene::createScene() {
    auto scene = engine::Scene::create();
    scene->setName("start");
    scene->addChild(std::make_shared<StartScene>());
    return scene;
}
