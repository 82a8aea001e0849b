// An advisory lock on the writable directory, held for the life of the process: two games or
// tools on one directory would overwrite each other's settings and saves. The lock is a flock on
// "tapfold.lock" in the directory, which also names the holder's process id.
#pragma once
#include <string>

class DirLock {
public:
    static constexpr const char* kFileName = "tapfold.lock";

    enum class Result { Taken, Busy, Failed };

    // Takes the lock of dir (ending in "/"), trying again for up to waitMs when another process
    // holds it. Taken also when this process holds it already. On Busy or Failed, *why (when
    // given) says what stood in the way.
    static Result acquire(const std::string& dir, unsigned waitMs, std::string* why = nullptr);
    // Lets the lock go (the end of the process does it too).
    static void release();
    [[nodiscard]] static bool held();

    // The call of a program at start: the lock of the current writable directory. When it cannot
    // be had, prints "PROGRAM: ..." with the reason to standard error and returns false; the
    // program then exits non-zero. A game passes 0 (says so at once), a short tool a short wait.
    static bool lockWritableDir(const char* program, unsigned waitMs);
};
