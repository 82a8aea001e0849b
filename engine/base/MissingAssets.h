// A record of the asset names the game asked for and could not get: pictures the texture cache
// could not find or decode, sounds the audio could not find. Tests and the scripted driver read
// and clear it to catch a name that the build did not make.
#pragma once
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

class MissingAssets {
public:
    enum class Kind { Picture, Sound };
    struct Miss {
        Kind kind;
        std::string name;
    };

    static MissingAssets* getInstance();

    // Each name is kept once per kind, in the order first asked for; at most kMaxKept names.
    void record(Kind kind, const std::string& name);
    [[nodiscard]] std::vector<Miss> list() const;
    void clear();

    static constexpr size_t kMaxKept = 1024;

private:
    MissingAssets() = default;
    mutable std::mutex m_mutex; // guards the two fields below
    std::vector<Miss> m_misses;
    std::set<std::pair<int, std::string>> m_seen;
};
