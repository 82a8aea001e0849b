#include "ReputationDialog.h"

void installReputationDialogFactory() {}
