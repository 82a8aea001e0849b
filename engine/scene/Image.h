// Pictures in memory (RGBA), the texture cache that finds them through the search paths (with
// asynchronous preloading), and text rasterised with a system font into such pictures. A picture
// from a file keeps the file's bytes and decodes them when its pixels are first asked for; the
// renderer turns it into a texture of its own the first time it draws it and may then let the
// decoded pixels go, to be decoded again only if they are needed once more.
#pragma once
#include "Scheduler.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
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
    // Takes ownership of the surface, converted to 32-bit RGBA; its pixels stay in memory.
    explicit Image(SDL_Surface* surface);
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // The picture of a PNG or JPEG file, decoded when first needed (a file of another kind at
    // once); nullptr when the file cannot be read, or is of another kind and does not
    // decode.
    [[nodiscard]] static std::shared_ptr<Image> fromFile(const std::string& path);
    // The same from a file's bytes; path only names the picture in log lines.
    [[nodiscard]] static std::shared_ptr<Image> fromBytes(std::string bytes, const std::string& path);
    // The pixels, decoded now if they are not in memory; nullptr when they do not decode (logged
    // once, and recorded as a missing picture).
    [[nodiscard]] SDL_Surface* surface() const;
    [[nodiscard]] int width() const { return m_width; }
    [[nodiscard]] int height() const { return m_height; }
    [[nodiscard]] uint64_t id() const { return m_id; }
    // No pixel is translucent: it can be copied without blending.
    [[nodiscard]] bool opaque() const;
    // Whether the decoded pixels are in memory now, and whether they ever were.
    [[nodiscard]] bool isDecoded() const { return m_surface != nullptr; }
    [[nodiscard]] bool wasDecoded() const { return m_everDecoded; }
    // Frees the decoded pixels when they can be decoded again from the file's bytes (a texture
    // holds a copy); pixels made in memory stay.
    void releasePixels() const;
    // Bytes of the decoded pixels; what the picture costs: its file's bytes, and its pixels once
    // they were decoded (in memory, or in the renderer's texture while the picture lives).
    [[nodiscard]] size_t pixelBytes() const { return size_t(m_width) * size_t(m_height) * 4; }
    [[nodiscard]] size_t costBytes() const { return m_encoded.size() + (m_everDecoded ? pixelBytes() : 0); }

private:
    Image() = default;
    void adopt(SDL_Surface* surface) const;
    mutable SDL_Surface* m_surface = nullptr;
    std::string m_encoded; // the file's bytes, for pictures decoded on demand
    std::string m_path;
    int m_width = 0;
    int m_height = 0;
    uint64_t m_id = 0;
    mutable bool m_opaque = false;
    mutable bool m_everDecoded = false;
    mutable bool m_failed = false;
};

// The width and height a PNG or JPEG file's header gives; false for other bytes.
[[nodiscard]] bool pictureSize(const std::string& bytes, int& width, int& height);

class TextureCache {
public:
    static TextureCache* getInstance();
    ~TextureCache();

    // The picture found for name through the search paths, loaded once per resolved path;
    // nullptr (and one log line) when it cannot be found or decoded; nullptr quietly for "".
    std::shared_ptr<Image> addImage(const std::string& name);
    // Reads the file on a worker thread (a PNG or JPEG is decoded only when first drawn); done runs
    // on the main thread from a later frame of the director's scheduler, with nullptr when the
    // picture could not be loaded.
    void addImageAsync(const std::string& name, std::function<void(std::shared_ptr<Image>)> done = {});
    [[nodiscard]] bool hasImage(const std::string& name) const;
    [[nodiscard]] size_t pendingAsync() const;
    void removeAll();

    // Pictures that nothing else uses stay cached, the most recently asked for first, while their
    // cost (Image::costBytes) comes to at most kMaxKeptBytes; the rest go when the cache is next
    // asked for a picture. A picture in use is found here as long as it lives.
    static constexpr size_t kMaxKeptBytes = size_t{4} << 20;
    void setMaxKeptBytes(size_t bytes);
    // Pictures kept by the cache itself, and their pixels' bytes.
    [[nodiscard]] size_t keptCount() const { return m_kept.size(); }
    [[nodiscard]] size_t keptBytes() const;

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
    // The picture cached for path (nullptr when none lives), now the most recently used.
    std::shared_ptr<Image> find(const std::string& path);
    void insert(const std::string& path, const std::shared_ptr<Image>& image);
    void trim();

    // Main thread: every living picture by resolved path; the ones the cache keeps alive, most
    // recently used first.
    std::map<std::string, std::weak_ptr<Image>> m_images;
    std::list<std::pair<std::string, std::shared_ptr<Image>>> m_kept;
    size_t m_maxKeptBytes = kMaxKeptBytes;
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
