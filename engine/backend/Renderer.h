// Executes a frame's draw list on an SDL renderer: design units are stretched to the output one
// scale per axis (exact fit), y turned downwards; textures are made once per picture and kept
// while the picture lives; clipping (inverted too) becomes clip rectangles.
#pragma once
#include "DrawList.h"
#include "Types.h"

#include <cstdint>
#include <memory>
#include <optional>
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

private:
    using Region = std::optional<std::vector<Rect>>; // nullopt: no clipping
    struct Cached {
        std::weak_ptr<const Image> image;
        SDL_Texture* texture = nullptr;
    };
    SDL_Texture* textureFor(const std::shared_ptr<const Image>& image);
    void purgeDeadTextures();
    void drawOne(const DrawCommand& c);
    // A design rectangle on the output, in pixels from the top left.
    [[nodiscard]] SDL_FRect toPixels(const Rect& r) const;
    template <class F> void clipped(F draw);

    SDL_Renderer* m_renderer;
    std::unordered_map<uint64_t, Cached> m_textures;
    std::vector<Region> m_clips;
    float m_sx = 1;
    float m_sy = 1;
    float m_designH = 0;
    unsigned m_frames = 0;
};

} // namespace engine
