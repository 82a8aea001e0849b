// Executes a frame's draw list on an SDL renderer: design units are stretched to the output one
// scale per axis (exact fit), y turned downwards; textures are made once per picture and kept
// while the picture lives, which then lets its decoded pixels go; clipping (inverted too) becomes
// clip rectangles, and what lies wholly outside the output or the clipping is skipped. A picture
// drawn at another pixel size is stretched once into a copy of that size, kept in a small bounded
// cache.
#pragma once
#include "DrawList.h"
#include "Types.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <vector>

struct SDL_FRect;
struct SDL_Renderer;
struct SDL_Texture;

namespace engine {

class Renderer {
public:
    explicit Renderer(SDL_Renderer* renderer);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Clears to clearColor and draws the list; the caller presents or reads the result.
    void render(const DrawList& list, Size design, int outW, int outH, Color4B clearColor = {0, 0, 0, 255});
    [[nodiscard]] size_t cachedTextures() const { return m_textures.size(); }
    // Stretched copies kept, and their pixels' bytes.
    [[nodiscard]] size_t cachedScaledCopies() const { return m_scaled.size(); }
    [[nodiscard]] size_t cachedScaledBytes() const { return m_scaledBytes; }

    // Bounds of the stretched copies: past either, the least recently drawn go; a copy larger than
    // kMaxScaledCopyBytes is never made (that picture is stretched while drawing).
    static constexpr size_t kMaxScaledCopies = 256;
    static constexpr size_t kMaxScaledBytes = size_t{24} << 20;
    static constexpr size_t kMaxScaledCopyBytes = size_t{4} << 20;

private:
    using Region = std::optional<std::vector<Rect>>; // nullopt: no clipping
    struct Cached {
        std::weak_ptr<const Image> image;
        SDL_Texture* texture = nullptr;
    };
    // Image id, source x, y, w, h, pixel width and height.
    using ScaledKey = std::tuple<uint64_t, int, int, int, int, int, int>;
    struct Scaled {
        std::weak_ptr<const Image> image;
        SDL_Texture* texture = nullptr;
        size_t bytes = 0;
        uint64_t lastUse = 0;
    };
    SDL_Texture* textureFor(const std::shared_ptr<const Image>& image);
    // The part src of image stretched to w x h pixels; nullptr when it is not kept (too large, or
    // it could not be made).
    SDL_Texture* scaledTextureFor(const std::shared_ptr<const Image>& image, const ScaledKey& key);
    void evictScaled();
    void purgeDeadTextures();
    void drawOne(const DrawCommand& c);
    [[nodiscard]] bool isShown(const DrawCommand& c, Size design) const;
    // A design rectangle on the output, in pixels from the top left.
    [[nodiscard]] SDL_FRect toPixels(const Rect& r) const;
    template <class F> void clipped(F draw);

    SDL_Renderer* m_renderer;
    std::unordered_map<uint64_t, Cached> m_textures;
    std::map<ScaledKey, Scaled> m_scaled;
    size_t m_scaledBytes = 0;
    uint64_t m_useClock = 0;
    std::vector<Region> m_clips;
    float m_sx = 1;
    float m_sy = 1;
    float m_designH = 0;
    bool m_software = false; // stretched copies only help a renderer that stretches on the CPU
};

} // namespace engine
