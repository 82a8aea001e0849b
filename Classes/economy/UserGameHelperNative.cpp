#include "UserGameHelperNative.h"

#include "ShareComment.h"
#include "UserHelper.h"

// The host must make these calls on the engine's main thread; nothing here takes a lock.
extern "C" {

TfJint Java_com_tanvoli_game_UserGameHelper_nativeChangeUserGold(TfJniEnv*, TfJclass, TfJint amount) {
    return MyUserHelper::getInstance()->changeUserGold(amount);
}

TfJint Java_com_tanvoli_game_UserGameHelper_nativeGetTotalUserGold(TfJniEnv*, TfJclass) {
    return MyUserHelper::getInstance()->getTotalUserGold();
}

void Java_com_tanvoli_game_UserGameHelper_nativeShareApp(TfJniEnv*, TfJclass) {
    shareTapfoldApp(-1);
}

void Java_com_tanvoli_game_UserGameHelper_nativeAfterComment(TfJniEnv*, TfJclass) {
    tanvoli::common::afterComment();
}
}
