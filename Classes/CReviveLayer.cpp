#include "CReviveLayer.h"

CReviveLayer::CReviveLayer() : engine::LayerColor(engine::Color4B{0, 0, 0, 192}) {}

std::shared_ptr<CReviveLayer> CReviveLayer::create(int zOrder) {
    auto layer = std::make_shared<CReviveLayer>();
    layer->setLocalZOrder(zOrder);
    return layer;
}
