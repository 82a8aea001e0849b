/*
 * Builds a full-screen question from a backdrop, a picture and two buttons, and takes it off the
 * screen once it is answered. The installed factory creates the dialog, places it and adds it to
 * the parent it was given. The two buttons and the Back key all end in one of two answer methods,
 * which share a closed flag so that only the first answer counts.
 */
#include "ReputationDialog.h"

#include "Director.h"
#include "Events.h"
#include "GameReputationLayer.h"
#include "ScreenInput.h"
#include "TanvoliCommon.h"
#include "Widget.h"

using engine::ui::Button;

ReputationDialog::ReputationDialog() = default;

std::shared_ptr<ReputationDialog> ReputationDialog::create() {
    auto dialog = std::make_shared<ReputationDialog>();
    dialog->build();
    return dialog;
}

void ReputationDialog::build() {
    auto* director = engine::Director::getInstance();
    const engine::Size visible = director->getVisibleSize();
    const engine::Vec2 origin = director->getVisibleOrigin();
    setContentSize(visible);

    addChild(engine::LayerColor::create(kBackdrop, visible.width, visible.height));

    auto background =
        engine::Sprite::create(GameReputationLayer::picturePath(GameReputationLayer::kPictureBg));
    background->setName("img_reputation_bg");
    background->setAnchorPoint({0.5f, 0.5f});
    background->setPosition(origin.x + visible.width / 2, origin.y + visible.height / 2);
    addChild(background);

    const float x = visible.width / 2;
    const float middle = visible.height / 2 + origin.y;
    // Takes the answer method as a member pointer, so one helper wires both buttons. With a
    // visible height of 1280 and an origin at y 0, middle is 640: "no" stands at 604 and "yes" at
    // 504.
    auto addButton = [this, x](const char* picture, const char* name, float y,
                               void (ReputationDialog::*onEnd)()) {
        auto button = Button::create(GameReputationLayer::picturePath(picture));
        button->setName(name);
        button->setPosition(x, y);
        onRelease(button.get(), [this, onEnd] { (this->*onEnd)(); });
        addChild(button);
    };
    addButton(GameReputationLayer::kPictureNo, "btn_reputation_no", middle - kNoBelowMiddle,
              &ReputationDialog::onNo);
    addButton(GameReputationLayer::kPictureYes, "btn_reputation_yes", middle - kYesBelowMiddle,
              &ReputationDialog::onYes);

    // Modal: nothing under the dialog hears a touch while it is up.
    swallowTouches(*this);

    // Back answers the question as "no" and goes no further while the dialog is up.
    holdBackKey(*this, [this] { onNo(); });
}

void ReputationDialog::onNo() {
    if (m_closed) {
        return;
    }
    m_closed = true;
    // Removal comes last: the parent may hold the last reference, so no member may be touched
    // after it.
    removeFromParent();
}

void ReputationDialog::onYes() {
    if (m_closed) {
        return;
    }
    // Set before the host is called, so an answer arriving during that call finds the dialog
    // already closed.
    m_closed = true;
    tanvoli::common::showComment();
    removeFromParent();
}

void installReputationDialogFactory() {
    GameReputationLayer::setDialogFactory([](engine::Node* parent, float x, float y, int zOrder) {
        // False tells the caller that no dialog was made.
        if (parent == nullptr) {
            return false;
        }
        auto dialog = ReputationDialog::create();
        dialog->setPosition(x, y);
        parent->addChild(dialog, zOrder);
        return true;
    });
}
