// Test seam: puts every process-wide value of the economy back to its start (single instances,
// caches, the play-time tick, the fixed clock), as a new process would find it.
#pragma once

void resetEconomyForTests();
