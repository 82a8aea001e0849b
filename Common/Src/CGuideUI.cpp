/*
 * Both functions return null whatever they are given, and onClose never runs.
 */
#include "CGuideUI.h"

std::shared_ptr<CGuideUI> CGuideUI::create(const std::string&, std::function<void()>, const std::string&,
                                           const std::string&) {
    return nullptr;
}

CGuideUI* showGuidUI(engine::Node*, std::function<void()>) { return nullptr; }
