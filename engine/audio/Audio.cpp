/*
 * Turns sound names into file paths and hands them to an exchangeable backend, which either
 * records the call or plays it through SDL2_mixer. Audio looks the name up first, so backends deal
 * in paths and see the bare name only when the lookup fails. In the mixer backend play goes
 * through preload and preload through open, so callers need no set order of calls. Loaded chunks
 * stay cached by path until shutdown frees them, after which the next preload or play opens the
 * device again.
 */
#include "Audio.h"

#include "FileUtils.h"
#include "Log.h"
#include "MissingAssets.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <map>

namespace engine {

bool RecordingAudio::preload(const std::string& path) {
    m_calls.push_back({"preload", path});
    return true;
}

int RecordingAudio::play(const std::string& path) {
    m_calls.push_back({"play", path});
    // Ids run 1, 2, 3 and keep rising after clear(), which empties the calls but leaves the
    // counter.
    return m_next++;
}

std::vector<std::string> RecordingAudio::played() const {
    std::vector<std::string> out;
    for (const Call& c : m_calls) {
        if (c.op == "play") {
            out.push_back(c.path);
        }
    }
    return out;
}

struct MixerAudio::Chunks {
    std::map<std::string, Mix_Chunk*> byPath;
    void freeAll() {
        for (auto& [p, c] : byPath) {
            Mix_FreeChunk(c);
        }
        byPath.clear();
    }
};

MixerAudio::MixerAudio() : m_chunks(std::make_unique<Chunks>()) {}

MixerAudio::~MixerAudio() {
    shutdown();
}

bool MixerAudio::open() {
    if (m_open) {
        return true;
    }
    if (m_unavailable) {
        return false;
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        logPrint("audio unavailable, the game runs silent: %s", SDL_GetError());
        m_unavailable = true;
        return false;
    }
    constexpr int kRate = 44100, kChannels = 2, kChunkBytes = 1024, kMixChannels = 16;
    if (Mix_OpenAudio(kRate, MIX_DEFAULT_FORMAT, kChannels, kChunkBytes) != 0) {
        logPrint("audio device cannot be opened, the game runs silent: %s", Mix_GetError());
        // Undone here because shutdown() returns early while m_open is false.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        m_unavailable = true;
        return false;
    }
    Mix_AllocateChannels(kMixChannels);
    m_open = true;
    return true;
}

bool MixerAudio::preload(const std::string& path) {
    if (!open()) {
        return false;
    }
    if (m_chunks->byPath.count(path) != 0) {
        return true;
    }
    Mix_Chunk* chunk = Mix_LoadWAV(path.c_str());
    if (chunk == nullptr) {
        logPrint("sound cannot be loaded: %s (%s)", path.c_str(), Mix_GetError());
        return false;
    }
    m_chunks->byPath[path] = chunk;
    return true;
}

int MixerAudio::play(const std::string& path) {
    if (!preload(path)) {
        return -1;
    }
    // Channel -1 means the first free one of the 16; with all of them busy the result is -1.
    // preload() has just put the path in the map, so the lookup adds no null entry.
    return Mix_PlayChannel(-1, m_chunks->byPath[path], 0);
}

void MixerAudio::stopAll() {
    if (m_open) {
        Mix_HaltChannel(-1);
    }
}

void MixerAudio::shutdown() {
    if (!m_open) {
        return;
    }
    Mix_HaltChannel(-1);
    // Channels are halted before their chunks are freed, and the chunks go before the mixer
    // closes.
    m_chunks->freeAll();
    Mix_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    m_open = false;
}

void MixerAudio::resume() {
    if (m_open) {
        Mix_Resume(-1);
    }
}

Audio* Audio::getInstance() {
    static Audio instance;
    return &instance;
}

Audio::Audio() : m_backend(std::make_unique<RecordingAudio>()) {}

void Audio::setBackend(std::unique_ptr<AudioBackend> backend) {
    // m_backend is never left null, so the other methods call it unchecked. The replaced backend
    // is destroyed here, which shuts a mixer down.
    m_backend = backend ? std::move(backend) : std::make_unique<RecordingAudio>();
}

std::string Audio::resolve(const std::string& name) {
    std::string path = FileUtils::getInstance()->fullPathForFilename(name);
    if (path.empty()) {
        MissingAssets::getInstance()->record(MissingAssets::Kind::Sound, name);
        return name;
    }
    return path;
}

bool Audio::preloadEffect(const std::string& name) {
    return !name.empty() && m_backend->preload(resolve(name));
}

int Audio::playEffect(const std::string& name) {
    return name.empty() ? -1 : m_backend->play(resolve(name));
}

void Audio::stopAllEffects() {
    m_backend->stopAll();
}

void Audio::end() {
    m_backend->shutdown();
}

void Audio::resumeAll() {
    m_backend->resume();
}

} // namespace engine
