// The rating dialog drawn for the economy's show rules.
#pragma once

// Installs the factory through which the economy's rating prompt creates the dialog.
void installReputationDialogFactory();
