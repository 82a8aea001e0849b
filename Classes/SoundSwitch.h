// The sound switch of the game: read from "OpenSound" at launch, changed by the start and play
// screens, and the one place where a screen plays a sound effect under it.
#pragma once

extern bool Is_OpenSound; // the shell's switch (ApplicationShell.cpp)

// Plays the effect once when the switch is on.
void playEffectIfOn(const char* file);
// Flips the switch and stores it; answers the new value.
bool toggleSound();
