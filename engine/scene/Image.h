// Decoded pictures in memory (RGBA), the texture cache that finds them through the search paths
// (with asynchronous preloading), and text rasterised with a system font into such pictures.
// The renderer turns an Image into a texture of its own the first time it draws it.
#pragma once
#include "Scheduler.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct SDL_Surface;

namespace engine {

class Image {
public:
    // Takes ownership of the surface, converted to 32-bit RGBA.
    explicit Image(SDL_Surface* surface);
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    [[nodiscard]] static std::shared_ptr<Image> fromFile(const std::string& path);
    [[nodiscard]] SDL_Surface* surface() const { return m_surface; }
    [[nodiscard]] int width() const { return m_width; }
    [[nodiscard]] int height() const { return m_height; }
    [[nodiscard]] uint64_t id() const { return m_id; }
    // No pixel is translucent: it can be copied without blending.
    [[nodiscard]] bool opaque() const { return m_opaque; }

private:
    SDL_Surface* m_surface = nullptr;
    int m_width = 0;
    int m_height = 0;
    uint64_t m_id = 0;
    bool m_opaque = false;
};

class TextureCache {
public:
    static TextureCache* getInstance();
    ~TextureCache();

    // The picture found for name through the search paths, loaded once per resolved path;
    // nullptr (and one log line) when it cannot be found or decoded; nullptr quietly for "".
    std::shared_ptr<Image> addImage(const std::string& name);
    // Decodes on a worker thread; done runs on the main thread from a later frame of the
    // director's scheduler, with nullptr when the picture could not be loaded.
    void addImageAsync(const std::string& name, std::function<void(std::shared_ptr<Image>)> done = {});
    [[nodiscard]] bool hasImage(const std::string& name) const;
    [[nodiscard]] size_t pendingAsync() const;
    void removeAll();

private:
    TextureCache() = default;
    struct Job {
        std::string name; // as asked for
        std::string path;
        std::function<void(std::shared_ptr<Image>)> done;
        std::shared_ptr<Image> result;
    };
    void workerLoop();
    void deliver();

    std::map<std::string, std::shared_ptr<Image>> m_images; // by resolved path; main thread
    mutable std::mutex m_mutex;                             // guards the three fields below
    std::deque<Job> m_todo;
    std::deque<Job> m_doneJobs;
    bool m_stop = false;
    std::condition_variable m_wake;
    std::thread m_worker;
    size_t m_inFlight = 0; // main thread
    Scheduler::TimerId m_deliveryTimer = Scheduler::kNoTimer;
};

// Fonts: the faces in the asset tree's "fonts/" folder (copied there by the build from Debian's
// packages), else found at run time among the installed font packages. One font covering both
// Chinese and Latin letters is preferred so that mixed strings use one face.
namespace fonts {
// Text is drawn at sizes within these (a size outside is drawn at the nearest bound): a picture
// of text grows with the square of its size.
inline constexpr int kMinFontSize = 4;
inline constexpr int kMaxFontSize = 256;
// Open faces (one per size) and cached pictures of text are bounded; past a bound the faces, or
// the cache, start over (labels keep their own pictures).
inline constexpr size_t kMaxOpenFonts = 16;
inline constexpr size_t kMaxCachedTexts = 512;
inline constexpr size_t kMaxCachedTextBytes = size_t{32} << 20;
// The font file used for any font name ("Arial", the system font, ""); "" when there is none.
[[nodiscard]] std::string fontFile();
// Tests and the desktop program may point at a file of their own.
void setFontFile(const std::string& path);
// White text (colour it when drawing); lines break at "\n". nullptr for an empty string or
// without a font. Cached by size, outline and string. With an outline of n pixels the glyphs are
// grown by n on every side (the picture is 2n larger each way): drawn behind the plain text in
// another colour, it outlines it.
inline constexpr int kMaxOutline = 8;
std::shared_ptr<Image> renderText(const std::string& utf8, int size, int outline = 0);
// What the bounds above apply to, for tests.
[[nodiscard]] size_t openFontCount();
[[nodiscard]] size_t cachedTextCount();
[[nodiscard]] size_t cachedTextBytes();
} // namespace fonts

} // namespace engine
