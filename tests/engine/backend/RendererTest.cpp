// The renderer's stretched copies: a picture drawn at another size lands on the same pixels as
// the software renderer stretching it while drawing (a translucent one blended within a unit or
// two), and the copies kept stay bounded.
#include "DrawList.h"
#include "Image.h"
#include "Renderer.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

using namespace engine;

namespace {
constexpr int kOut = 96;

struct Target {
    Target() {
        surface = SDL_CreateRGBSurfaceWithFormat(0, kOut, kOut, 32, SDL_PIXELFORMAT_RGBA32);
        renderer = SDL_CreateSoftwareRenderer(surface);
    }
    ~Target() {
        SDL_DestroyRenderer(renderer);
        SDL_FreeSurface(surface);
    }
    // The largest difference of a channel from the other's.
    [[nodiscard]] int difference(const Target& o) const {
        int worst = 0;
        for (int y = 0; y < kOut; ++y) {
            const auto* a = static_cast<const uint8_t*>(surface->pixels) + y * surface->pitch;
            const auto* b = static_cast<const uint8_t*>(o.surface->pixels) + y * o.surface->pitch;
            for (int i = 0; i < kOut * 4; ++i) {
                worst = std::max(worst, std::abs(a[i] - b[i]));
            }
        }
        return worst;
    }
    SDL_Surface* surface = nullptr;
    SDL_Renderer* renderer = nullptr;
};

// A picture of w x h with every pixel different, translucent unless opaque.
std::shared_ptr<Image> pattern(int w, int h, bool opaque) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
    for (int y = 0; y < h; ++y) {
        auto* row = static_cast<uint8_t*>(s->pixels) + y * s->pitch;
        for (int x = 0; x < w; ++x) {
            row[x * 4] = static_cast<uint8_t>(x * 13 + y * 7);
            row[x * 4 + 1] = static_cast<uint8_t>(x * 5 + y * 29);
            row[x * 4 + 2] = static_cast<uint8_t>(x * y * 3 + 40);
            row[x * 4 + 3] = opaque ? 255 : static_cast<uint8_t>(60 + (x * 11 + y * 17) % 196);
        }
    }
    return std::make_shared<Image>(s);
}
} // namespace

TEST(RendererTest, AStretchedPictureDrawsTheSamePixelsAsStretchingWhileDrawing) {
    ASSERT_EQ(SDL_Init(0), 0);
    const std::shared_ptr<Image> pictures[] = {pattern(20, 16, false), pattern(20, 16, true)};
    struct Case {
        Rect dest; // design units = pixels, y upwards
        Color4B color;
        int roundingOfTranslucent; // allowed for translucent pictures: a plain blend rounds unlike a
                                   // stretching one
    };
    const Case cases[] = {
        {{10.3f, 20.6f, 21.6f, 17.28f}, {255, 255, 255, 255}, 2}, // grown by 1.08 at a fraction
        {{4, 4, 50, 40}, {255, 200, 100, 180}, 0},                // grown, tinted, translucent
        {{30.7f, 50.2f, 9.5f, 7.1f}, {255, 255, 255, 255}, 2},    // shrunk
        {{-8.4f, 80.5f, 30, 24}, {255, 255, 255, 128}, 0},        // past the left and top edges
        {{70, -5.5f, 40, 12}, {120, 255, 255, 255}, 0},           // past the right and bottom edges
        {{40, 40, 20, 16}, {255, 255, 255, 255}, 0},              // unscaled
        {{-6.5f, 10, 30, 24}, {255, 255, 255, 255}, 0},           // untinted past the left edge
    };
    for (const auto& picture : pictures) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << c.dest.minX() << "," << c.dest.minY() << " " << c.dest.size.width << "x"
                         << c.dest.size.height << " opaque " << picture->opaque());
            Target ours, reference;
            Renderer renderer(ours.renderer);
            DrawList list;
            DrawCommand cmd = pictureCommand(picture, c.dest, {c.color.r, c.color.g, c.color.b}, 1);
            cmd.color.a = c.color.a;
            list.add(cmd);
            renderer.render(list, Size(kOut, kOut), kOut, kOut, {10, 20, 30, 255});

            SDL_SetRenderDrawColor(reference.renderer, 10, 20, 30, 255);
            SDL_RenderClear(reference.renderer);
            SDL_Texture* t = SDL_CreateTextureFromSurface(reference.renderer, picture->surface());
            SDL_SetTextureColorMod(t, c.color.r, c.color.g, c.color.b);
            SDL_SetTextureAlphaMod(t, c.color.a);
            SDL_SetTextureBlendMode(t, picture->opaque() && c.color.a == 255 ? SDL_BLENDMODE_NONE
                                                                             : SDL_BLENDMODE_BLEND);
            SDL_FRect dst{c.dest.minX(), kOut - c.dest.maxY(), c.dest.size.width, c.dest.size.height};
            SDL_RenderCopyF(reference.renderer, t, nullptr, &dst);
            SDL_DestroyTexture(t);
            EXPECT_LE(ours.difference(reference), picture->opaque() ? 0 : c.roundingOfTranslucent);
        }
    }
}

TEST(RendererTest, StretchedCopiesStayBoundedAndGoWithTheirPicture) {
    ASSERT_EQ(SDL_Init(0), 0);
    Target target;
    Renderer renderer(target.renderer);
    auto picture = pattern(8, 8, true);
    auto big = pattern(64, 64, true);
    DrawList list;
    // Growing by a pixel a frame, as a pop picture does (here in width only), past the bound on the number of
    // copies.
    for (int i = 0; i < static_cast<int>(Renderer::kMaxScaledCopies) + 40; ++i) {
        list.clear();
        list.add(pictureCommand(picture, {0, 0, 9 + static_cast<float>(i), 10}, {255, 255, 255}, 1));
        renderer.render(list, Size(kOut, kOut), kOut, kOut);
        ASSERT_LE(renderer.cachedScaledCopies(), Renderer::kMaxScaledCopies);
    }
    EXPECT_EQ(renderer.cachedScaledCopies(), Renderer::kMaxScaledCopies);
    // Large copies count by their bytes; one too large is never kept.
    for (int side = 200; side < 1000; side += 7) {
        list.clear();
        list.add(pictureCommand(big, {0, 0, static_cast<float>(side), static_cast<float>(side)},
                                {255, 255, 255}, 1));
        renderer.render(list, Size(kOut, kOut), kOut, kOut);
        ASSERT_LE(renderer.cachedScaledBytes(), Renderer::kMaxScaledBytes);
    }
    list.clear();
    list.add(pictureCommand(big, {0, 0, 4000, 4000}, {255, 255, 255}, 1));
    const size_t before = renderer.cachedScaledBytes();
    renderer.render(list, Size(kOut, kOut), kOut, kOut);
    EXPECT_LE(renderer.cachedScaledBytes(), before);
    // Once the pictures are gone their copies go too.
    list.clear();
    picture.reset();
    big.reset();
    for (int frame = 0; frame < 200; ++frame) {
        renderer.render(list, Size(kOut, kOut), kOut, kOut);
    }
    EXPECT_EQ(renderer.cachedScaledCopies(), 0u);
    EXPECT_EQ(renderer.cachedScaledBytes(), 0u);
}

TEST(RendererTest, TheStretchedCopyUsedLongestAgoGoesFirstAndAUseMakesACopyYoung) {
    ASSERT_EQ(SDL_Init(0), 0);
    Target target;
    Renderer renderer(target.renderer);
    auto picture = pattern(8, 8, true);
    DrawList list;
    // Copies of distinct widths, so that which one is kept shows in the bytes.
    auto draw = [&](int width) {
        list.clear();
        list.add(pictureCommand(picture, {0, 0, static_cast<float>(width), 10}, {255, 255, 255}, 1));
        renderer.render(list, Size(kOut, kOut), kOut, kOut);
    };
    constexpr int kFirst = 20;
    const int count = static_cast<int>(Renderer::kMaxScaledCopies);
    for (int i = 0; i < count; ++i) {
        draw(kFirst + i); // the cache is full, the first copy the oldest
    }
    ASSERT_EQ(renderer.cachedScaledCopies(), Renderer::kMaxScaledCopies);
    draw(kFirst);            // a use: the first copy is now the youngest
    draw(kFirst + count);    // a new one: the second copy, used longest ago, goes
    const size_t bytes = renderer.cachedScaledBytes();
    draw(kFirst);            // still there: nothing is made or dropped
    EXPECT_EQ(renderer.cachedScaledBytes(), bytes);
    draw(kFirst + 1);        // gone: made again, and the third copy goes for it
    EXPECT_EQ(renderer.cachedScaledBytes(), bytes + 10 * 4 * (kFirst + 1) - 10 * 4 * (kFirst + 2));
    EXPECT_EQ(renderer.cachedScaledCopies(), Renderer::kMaxScaledCopies);
}
