// Runs a driver script against the launched app on the offscreen backend and its virtual clock,
// as a player would: taps, swipes, keys, text, time, background and foreground, screenshots, and
// one JSON line per dump with what the player sees.
#pragma once
#include "Script.h"

#include <cstdio>
#include <string>

namespace engine {
class OffscreenBackend;
}
class DesktopHost;

// The dump line (without the newline): what the player sees now, the host calls and toasts since
// the last dump, and the sounds played since *soundsSeen (which moves on).
[[nodiscard]] std::string dumpState(DesktopHost& host, size_t& soundsSeen);

class ScriptRunner {
public:
    static constexpr int kExitCannotAct = 3;
    static constexpr float kCell = 72;
    static constexpr float kBoardBottom = 140;

    ScriptRunner(engine::OffscreenBackend& backend, DesktopHost& host, std::string shotsDir);

    // 0 when every step acted; kExitCannotAct (after a message on err) when one could not.
    int run(const Script& script, FILE* out, FILE* err);
    // The dump line (without the newline).
    [[nodiscard]] std::string dump();

private:
    // "" when the step acted, else why not.
    std::string perform(const ScriptStep& step, FILE* out);
    std::string tapName(const std::string& name);
    [[nodiscard]] float boardBottom() const;

    engine::OffscreenBackend& m_backend;
    DesktopHost& m_host;
    std::string m_shotsDir;
    size_t m_soundsSeen = 0;
};
