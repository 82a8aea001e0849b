// Game over's best-score offer sent to the ranking service: one entry for the mode's table
// "rank" (hurdle 0, higher is better), queued for the network worker. Kept out of game_rules so
// that the rules do not link the network worker; the application installs it at start-up.
#pragma once

// Makes every new game send its best score through CGameBaseInfo::SendCmdForSetBestValue.
void installOnlineBestScoreOffer();
// The offer itself: 0 queued, -1 deferred until the device is registered.
int offerBestScoreOnline(int modeId, int best);
