// The guide overlay: the pages of a mode's guide in a page view with dots; a tap on the last page
// closes it.
#pragma once
#include "Widget.h"

#include <functional>
#include <memory>
#include <string>

class CGuideUI : public engine::Layer {
public:
    // The overlay, or nullptr when the folder cannot be listed or is empty.
    static std::shared_ptr<CGuideUI> create(const std::string& folder, std::function<void()> onClose,
                                            const std::string& closeImage, const std::string& extension);
};

// The guide of the current mode over parent (z-order 99999), or nullptr when there is none.
CGuideUI* showGuidUI(engine::Node* parent, std::function<void()> onClose);
