// Sound effects: preload, play once, shut the audio down (everything stops and is released) and
// resume. The window backend plays through SDL2_mixer; elsewhere a recording backend without a
// device keeps the calls so tests can see them.
#pragma once
#include <memory>
#include <string>
#include <vector>

namespace engine {

class AudioBackend {
public:
    virtual ~AudioBackend() = default;
    virtual bool preload(const std::string& path) = 0;
    // An id of the playing effect, -1 when it cannot be played.
    virtual int play(const std::string& path) = 0;
    virtual void stopAll() = 0;
    virtual void shutdown() = 0;
    virtual void resume() = 0;
};

// Plays nothing, records every call ("preload", "play", "stop", "shutdown", "resume").
class RecordingAudio : public AudioBackend {
public:
    struct Call {
        std::string op;
        std::string path;
    };
    bool preload(const std::string& path) override;
    int play(const std::string& path) override;
    void stopAll() override { m_calls.push_back({"stop", ""}); }
    void shutdown() override { m_calls.push_back({"shutdown", ""}); }
    void resume() override { m_calls.push_back({"resume", ""}); }
    [[nodiscard]] const std::vector<Call>& calls() const { return m_calls; }
    [[nodiscard]] std::vector<std::string> played() const;
    void clear() { m_calls.clear(); }

private:
    std::vector<Call> m_calls;
    int m_next = 1;
};

// SDL2_mixer. The device opens on first use and again after a shut-down; without a device the
// player stays silent for the rest of the process, after one log line.
class MixerAudio : public AudioBackend {
public:
    MixerAudio();
    ~MixerAudio() override;
    bool preload(const std::string& path) override;
    int play(const std::string& path) override;
    void stopAll() override;
    void shutdown() override;
    void resume() override;
    [[nodiscard]] bool isOpen() const { return m_open; }

private:
    struct Chunks;
    bool open();
    std::unique_ptr<Chunks> m_chunks;
    bool m_open = false;
    bool m_unavailable = false;
};

// The process-wide sound effect player; names are found through the search paths.
class Audio {
public:
    static Audio* getInstance();
    // Installs a backend; nullptr puts back a fresh recording one.
    void setBackend(std::unique_ptr<AudioBackend> backend);
    [[nodiscard]] AudioBackend* backend() const { return m_backend.get(); }
    // The backend as the recording one, or nullptr when another is installed.
    [[nodiscard]] RecordingAudio* recorder() const { return dynamic_cast<RecordingAudio*>(m_backend.get()); }

    bool preloadEffect(const std::string& name);
    int playEffect(const std::string& name);
    void stopAllEffects();
    // Going to the background: stop and release everything.
    void end();
    // Coming back: effects play again from now on (nothing that was stopped restarts).
    void resumeAll();

private:
    Audio();
    [[nodiscard]] static std::string resolve(const std::string& name);
    std::unique_ptr<AudioBackend> m_backend;
};

} // namespace engine
