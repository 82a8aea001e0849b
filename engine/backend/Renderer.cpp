/*
 * Render clears the output and walks the draw list once, keeping a stack of clip regions that
 * PushClip narrows and PopClip restores. Other commands pass isShown, then drawOne, which converts
 * them to pixels and issues its SDL call through clipped, once per rectangle of the top region.
 * The scales and design height set at the start of render are what these helpers read, so they
 * have meaning during a render. Pictures come from two caches, whole textures by image id and
 * copies stretched on the CPU, both holding the image weakly and swept as a render begins.
 */
#include "Renderer.h"

#include "Image.h"

#include <SDL.h>

#include <cmath>
#include <numbers>

namespace engine {

namespace {
constexpr int kCircleSegments = 32;

// r minus hole: up to four bands.
void subtract(const Rect& r, const Rect& hole, std::vector<Rect>& out) {
    // The bands do not overlap, since a translucent drawing repeated for two overlapping ones
    // would blend twice. With r 0..10 on both axes and a hole of x 2..6, y 3..8: full-width bands
    // y 0..3 and 8..10, then x 0..2 and 6..10 beside the hole, 30 + 20 + 10 + 20 = 80 of 100
    // units.
    Rect cut = r.intersection(hole);
    if (cut.empty()) {
        out.push_back(r);
        return;
    }
    // A hole that reaches an edge of r leaves a band of no width or height there, which is
    // dropped; a hole over all of r adds nothing to out.
    auto add = [&](float x0, float y0, float x1, float y1) {
        if (x1 > x0 && y1 > y0) {
            out.push_back({x0, y0, x1 - x0, y1 - y0});
        }
    };
    add(r.minX(), r.minY(), r.maxX(), cut.minY());
    add(r.minX(), cut.maxY(), r.maxX(), r.maxY());
    add(r.minX(), cut.minY(), cut.minX(), cut.maxY());
    add(cut.maxX(), cut.minY(), r.maxX(), cut.maxY());
}
} // namespace

// A failed query leaves m_software false, and drawOne then lets SDL do the stretching.
Renderer::Renderer(SDL_Renderer* renderer) : m_renderer(renderer) {
    SDL_RendererInfo info{};
    m_software = SDL_GetRendererInfo(renderer, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE) != 0;
}

// The SDL renderer belongs to the caller and must still exist here: SDL_DestroyRenderer frees its
// textures itself, and destroying them again would touch freed memory.
Renderer::~Renderer() {
    for (auto& [id, c] : m_textures) {
        SDL_DestroyTexture(c.texture);
    }
    for (auto& [key, s] : m_scaled) {
        SDL_DestroyTexture(s.texture);
    }
}

// A failure is not remembered: nullptr goes back, nothing is stored, and the next draw of the
// picture tries again.
SDL_Texture* Renderer::textureFor(const std::shared_ptr<const Image>& image) {
    auto it = m_textures.find(image->id());
    if (it != m_textures.end()) {
        return it->second.texture;
    }
    SDL_Surface* pixels = image->surface();
    SDL_Texture* t = pixels != nullptr ? SDL_CreateTextureFromSurface(m_renderer, pixels) : nullptr;
    if (t != nullptr) {
        m_textures[image->id()] = {image, t};
        image->releasePixels(); // the texture holds them now
    }
    return t;
}

SDL_Texture* Renderer::scaledTextureFor(const std::shared_ptr<const Image>& image, const ScaledKey& key) {
    if (auto it = m_scaled.find(key); it != m_scaled.end()) {
        // A counter serves as the clock, so the lowest stamp marks the copy unused for longest,
        // which evictScaled looks for.
        it->second.lastUse = ++m_useClock;
        return it->second.texture;
    }
    const auto [id, sx, sy, sw, sh, w, h] = key;
    // Four bytes a pixel, widened before multiplying so that large sizes do not overflow int. A
    // 1024 x 1024 copy is 4,194,304 bytes, exactly the limit, and is still made; one more row is
    // refused.
    const size_t bytes = size_t(w) * size_t(h) * 4;
    SDL_Surface* from = image->surface();
    if (bytes > kMaxScaledCopyBytes || from == nullptr || sx < 0 || sy < 0 || sw <= 0 || sh <= 0 ||
        sx + sw > from->w || sy + sh > from->h) {
        return nullptr;
    }
    // A view of the picture's pixels, so that its own surface settings stay untouched; copied
    // without blending, as the software renderer itself stretches a picture it must clip.
    SDL_Surface* view = SDL_CreateRGBSurfaceWithFormatFrom(from->pixels, from->w, from->h, 32, from->pitch,
                                                           from->format->format);
    SDL_Surface* scaled = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, from->format->format);
    SDL_Texture* t = nullptr;
    if (view != nullptr && scaled != nullptr) {
        // Blending onto the zeroed copy would multiply colours by their alpha, and drawing the
        // copy would do so again: a 200 at half alpha would be stored as about 100, then halved
        // once more.
        SDL_SetSurfaceBlendMode(view, SDL_BLENDMODE_NONE);
        SDL_Rect src{sx, sy, sw, sh};
        if (SDL_BlitScaled(view, &src, scaled, nullptr) == 0) {
            t = SDL_CreateTextureFromSurface(m_renderer, scaled);
        }
    }
    // Reached on success and failure alike, as SDL_FreeSurface accepts null. The view merely
    // borrows the image's pixels, so freeing it leaves them in place.
    SDL_FreeSurface(view);
    SDL_FreeSurface(scaled);
    if (t == nullptr) {
        return nullptr;
    }
    // The new copy gets the highest stamp. As one copy is at most 4 MiB of the 24 MiB allowed,
    // evictScaled stops before reaching it, and t is still valid when returned.
    m_scaled[key] = {image, t, bytes, ++m_useClock};
    m_scaledBytes += bytes;
    evictScaled();
    return t;
}

// Loops because one large copy may push out several small ones. m_scaledBytes must stay the sum of
// the entries' bytes, so whatever erases an entry subtracts its size first.
void Renderer::evictScaled() {
    while (m_scaled.size() > kMaxScaledCopies || m_scaledBytes > kMaxScaledBytes) {
        auto oldest = m_scaled.begin();
        for (auto it = m_scaled.begin(); it != m_scaled.end(); ++it) {
            if (it->second.lastUse < oldest->second.lastUse) {
                oldest = it;
            }
        }
        SDL_DestroyTexture(oldest->second.texture);
        m_scaledBytes -= oldest->second.bytes;
        m_scaled.erase(oldest);
    }
}

// The caches do not keep pictures alive: once the last owner lets an image go, its textures are
// freed at the next render.
void Renderer::purgeDeadTextures() {
    for (auto it = m_textures.begin(); it != m_textures.end();) {
        if (it->second.image.expired()) {
            SDL_DestroyTexture(it->second.texture);
            it = m_textures.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_scaled.begin(); it != m_scaled.end();) {
        if (it->second.image.expired()) {
            SDL_DestroyTexture(it->second.texture);
            m_scaledBytes -= it->second.bytes;
            it = m_scaled.erase(it);
        } else {
            ++it;
        }
    }
}

// Calls draw once per clip rectangle, so draw must be repeatable and leave its inputs unchanged.
// No region means one unclipped call; a region with no rectangles means no call at all.
template <class F> void Renderer::clipped(F draw) {
    const Region& region = m_clips.back();
    if (!region) {
        SDL_RenderSetClipRect(m_renderer, nullptr);
        draw();
        return;
    }
    for (const Rect& r : *region) {
        // Edges rounded alike, so that neighbouring bands meet without a seam.
        int x0 = static_cast<int>(std::lround(r.minX() * m_sx));
        // At scale 1.5, bands 0..33 and 33..50 become pixels 0..50 and 50..75: the shared edge
        // 49.5 rounds to 50 in both.
        int x1 = static_cast<int>(std::lround(r.maxX() * m_sx));
        int y0 = static_cast<int>(std::lround((m_designH - r.maxY()) * m_sy));
        int y1 = static_cast<int>(std::lround((m_designH - r.minY()) * m_sy));
        if (x1 <= x0 || y1 <= y0) {
            continue;
        }
        SDL_Rect clip{x0, y0, x1 - x0, y1 - y0};
        SDL_RenderSetClipRect(m_renderer, &clip);
        draw();
    }
}

void Renderer::render(const DrawList& list, Size design, int outW, int outH, Color4B clearColor) {
    purgeDeadTextures(); // frames are drawn only when something changed: no frame is wasted on it
    // An output 720 wide for a design 360 wide gives a scale of 2; an empty design falls back to 1
    // instead of dividing by zero.
    m_sx = design.width > 0 ? static_cast<float>(outW) / design.width : 1;
    m_sy = design.height > 0 ? static_cast<float>(outH) / design.height : 1;
    m_designH = design.height;
    SDL_RenderSetClipRect(m_renderer, nullptr);
    SDL_SetRenderDrawBlendMode(m_renderer, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(m_renderer, clearColor.r, clearColor.g, clearColor.b, clearColor.a);
    SDL_RenderClear(m_renderer);
    // The bottom entry, no clipping, stays for the whole render, so back() is valid throughout;
    // assign also drops clips a previous list left open.
    m_clips.assign(1, std::nullopt);
    for (const DrawCommand& c : list.commands()) {
        switch (c.kind) {
        case DrawCommand::Kind::PushClip: {
            const Region& cur = m_clips.back();
            // The first clip starts from the whole design area, because an inverted one needs
            // something to be cut out of.
            std::vector<Rect> base = cur ? *cur : std::vector<Rect>{Rect(0, 0, design.width, design.height)};
            std::vector<Rect> next;
            for (const Rect& r : base) {
                if (c.inverted) {
                    subtract(r, c.dest, next);
                } else if (Rect i = r.intersection(c.dest); !i.empty()) {
                    next.push_back(i);
                }
            }
            // Pushed even when empty, which hides all up to the matching PopClip and keeps pushes
            // and pops paired. cur may dangle after this, as the vector can reallocate.
            m_clips.emplace_back(std::move(next));
            break;
        }
        case DrawCommand::Kind::PopClip:
            if (m_clips.size() > 1) {
                m_clips.pop_back();
            }
            break;
        default:
            if (isShown(c, design)) {
                drawOne(c);
            }
            break;
        }
    }
    SDL_RenderSetClipRect(m_renderer, nullptr);
}

bool Renderer::isShown(const DrawCommand& c, Size design) const {
    // What lies wholly outside the design area or the clipping is skipped, so that a picture
    // never shown (a page scrolled out of view) is neither decoded nor made a texture.
    Rect where = c.dest;
    // A circle is tested by its bounding box, so one that merely comes near a clip corner may
    // still be drawn; clipped then cuts it exactly.
    if (c.kind == DrawCommand::Kind::FillCircle) {
        where = {c.center.x - std::abs(c.radius.x), c.center.y - std::abs(c.radius.y), 2 * std::abs(c.radius.x),
                 2 * std::abs(c.radius.y)};
    }
    where = where.intersection({0, 0, design.width, design.height});
    if (where.empty()) {
        return false;
    }
    const Region& region = m_clips.back();
    if (!region) {
        return true;
    }
    for (const Rect& r : *region) {
        if (!r.intersection(where).empty()) {
            return true;
        }
    }
    return false;
}

// The top edge comes from maxY because y is turned over: with design height 100 and scale 2, y
// 10..30 starts at pixel 140 and is 40 high. Nothing is rounded here, unlike the clip rectangles.
SDL_FRect Renderer::toPixels(const Rect& r) const {
    return {r.minX() * m_sx, (m_designH - r.maxY()) * m_sy, r.size.width * m_sx, r.size.height * m_sy};
}

void Renderer::drawOne(const DrawCommand& c) {
    if (c.color.a == 0) {
        return;
    }
    switch (c.kind) {
    case DrawCommand::Kind::Picture: {
        if (!c.image) {
            return;
        }
        SDL_Rect src{static_cast<int>(c.source.minX()), static_cast<int>(c.source.minY()),
                     static_cast<int>(c.source.size.width), static_cast<int>(c.source.size.height)};
        SDL_FRect dst = toPixels(c.dest);
        int flip = (c.flipX ? SDL_FLIP_HORIZONTAL : 0) | (c.flipY ? SDL_FLIP_VERTICAL : 0);
        // The software renderer places a copy at the pixels its float rectangle truncates to; at
        // another size than the source it would stretch (and blend) pixel by pixel on every frame.
        // A stretched copy made once is drawn at its own size instead: the same pixels, except that
        // a translucent picture drawn untinted at full opacity inside the output is then blended by
        // the renderer's plain blit, which rounds like an unstretched picture's (a unit or two off).
        SDL_Texture* t = nullptr;
        SDL_Rect at{static_cast<int>(dst.x), static_cast<int>(dst.y), static_cast<int>(dst.w),
                    static_cast<int>(dst.h)};
        // Flipped pictures are left to SDL_RenderCopyExF and the whole texture. Equal sizes need
        // no copy: a width of 99.9 truncates to 99 and matches a source 99 wide.
        if (m_software && flip == 0 && at.w > 0 && at.h > 0 && (at.w != src.w || at.h != src.h)) {
            t = scaledTextureFor(c.image, {c.image->id(), src.x, src.y, src.w, src.h, at.w, at.h});
        }
        const bool prescaled = t != nullptr;
        if (!prescaled) {
            t = textureFor(c.image);
        }
        if (t == nullptr) {
            return;
        }
        // Tint, alpha and blend mode are stored in the texture, which other commands share, so
        // they are set anew for each draw.
        SDL_SetTextureColorMod(t, c.color.r, c.color.g, c.color.b);
        SDL_SetTextureAlphaMod(t, c.color.a);
        SDL_SetTextureBlendMode(t, c.image->opaque() && c.color.a == 255 ? SDL_BLENDMODE_NONE
                                                                         : SDL_BLENDMODE_BLEND);
        clipped([&] {
            // The copy holds just the source part, already stretched, so it is drawn whole; src
            // would cut it a second time.
            if (prescaled) {
                SDL_RenderCopy(m_renderer, t, nullptr, &at);
            } else if (flip != 0) {
                SDL_RenderCopyExF(m_renderer, t, &src, &dst, 0, nullptr, static_cast<SDL_RendererFlip>(flip));
            } else {
                SDL_RenderCopyF(m_renderer, t, &src, &dst);
            }
        });
        break;
    }
    case DrawCommand::Kind::FillRect: {
        SDL_FRect dst = toPixels(c.dest);
        SDL_SetRenderDrawBlendMode(m_renderer, c.color.a == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
        SDL_SetRenderDrawColor(m_renderer, c.color.r, c.color.g, c.color.b, c.color.a);
        clipped([&] { SDL_RenderFillRectF(m_renderer, &dst); });
        break;
    }
    case DrawCommand::Kind::FillCircle: {
        // A fan of 32 triangles: vertex 0 is the centre, 1 to 32 the rim in steps of 11.25
        // degrees. The radii are scaled per axis, so unequal scales give an ellipse.
        SDL_Vertex v[kCircleSegments + 1];
        int idx[kCircleSegments * 3];
        SDL_Color col{c.color.r, c.color.g, c.color.b, c.color.a};
        float cx = c.center.x * m_sx, cy = (m_designH - c.center.y) * m_sy;
        v[0] = {{cx, cy}, col, {0, 0}};
        for (int i = 0; i < kCircleSegments; ++i) {
            double a = 2 * std::numbers::pi * i / kCircleSegments;
            v[i + 1] = {{cx + static_cast<float>(std::cos(a)) * c.radius.x * m_sx,
                         cy + static_cast<float>(std::sin(a)) * c.radius.y * m_sy},
                        col,
                        {0, 0}};
            idx[i * 3] = 0;
            idx[i * 3 + 1] = i + 1;
            // The modulo closes the fan: i = 0 gives rim vertex 2, while i = 31 wraps round to
            // vertex 1.
            idx[i * 3 + 2] = (i + 1) % kCircleSegments + 1;
        }
        // Without a texture, SDL_RenderGeometry takes the renderer's blend mode, which an earlier
        // FillRect may have set to none; colours come from the vertices.
        SDL_SetRenderDrawBlendMode(m_renderer, SDL_BLENDMODE_BLEND);
        clipped([&] {
            SDL_RenderGeometry(m_renderer, nullptr, v, kCircleSegments + 1, idx, kCircleSegments * 3);
        });
        break;
    }
    default:
        break;
    }
}

} // namespace engine
