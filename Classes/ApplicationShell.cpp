#include "ApplicationShell.h"

#include "StartScene.h"

bool Is_OpenSound = true;

bool ApplicationShell::applicationDidFinishLaunching() {
    engine::Director::getInstance()->runWithScene(getStartScene());
    return true;
}

void ApplicationShell::applicationDidEnterBackground() {}

void ApplicationShell::applicationWillEnterForeground() {}

std::shared_ptr<engine::Scene> ApplicationShell::getStartScene() { return StartScene::createScene(); }
