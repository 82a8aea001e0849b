// The rating dialog: a dimmed screen with the prompt picture and its yes and no buttons, created by
// the economy's show rules through the factory installed here.
#pragma once
#include "Node.h"

#include <memory>

class ReputationDialog : public engine::Layer {
public:
    static constexpr engine::Color4B kBackdrop{10, 10, 10, 160};
    // The buttons stand below the middle of the visible area by these distances.
    static constexpr float kNoBelowMiddle = 36;
    static constexpr float kYesBelowMiddle = 136;

    // The dialog with its pictures by the player's language and comment state.
    static std::shared_ptr<ReputationDialog> create();
    ReputationDialog();

    void onNo();
    // Opens the host's comment page, then closes.
    void onYes();

private:
    void build();
    bool m_closed = false;
};

// Installs the factory through which the economy's rating prompt creates the dialog.
void installReputationDialogFactory();
