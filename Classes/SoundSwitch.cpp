/*
 * Plays effects only while one global flag is on, and stores that flag whenever it flips.
 */
#include "SoundSwitch.h"

#include "Audio.h"
#include "GameKeys.h"

void playEffectIfOn(const char* file) {
    if (Is_OpenSound && file != nullptr) {
        engine::Audio::getInstance()->playEffect(file);
    }
}

bool toggleSound() {
    Is_OpenSound = !Is_OpenSound;
    gamekeys::write(gamekeys::kOpenSound, Is_OpenSound);
    return Is_OpenSound;
}
