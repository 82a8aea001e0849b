// The native methods the host app's game-helper class calls. Shaped like the host's native
// calls (an environment pointer and a class reference first), with our own placeholder types:
// there is no virtual machine here, and the two leading arguments are not used.
#pragma once
#include <cstdint>

extern "C" {

struct TfJniEnv;        // the host's call environment; opaque
typedef void* TfJclass; // the calling class
typedef int32_t TfJint; // a 32-bit signed host integer

// 1 applied, 0 refused.
TfJint Java_com_tanvoli_game_UserGameHelper_nativeChangeUserGold(TfJniEnv* env, TfJclass cls, TfJint amount);
// The wallet's cached balance.
TfJint Java_com_tanvoli_game_UserGameHelper_nativeGetTotalUserGold(TfJniEnv* env, TfJclass cls);
// A plain share of the app, without a score.
void Java_com_tanvoli_game_UserGameHelper_nativeShareApp(TfJniEnv* env, TfJclass cls);
// The player was sent to the app-store comment page.
void Java_com_tanvoli_game_UserGameHelper_nativeAfterComment(TfJniEnv* env, TfJclass cls);
}
