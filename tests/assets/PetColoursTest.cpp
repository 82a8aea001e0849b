// The five pets as drawn stay apart by colour for players who see in greyscale or without one of
// the red or green cones: their main colours are compared in lightness, and under simulated
// protanopia and deuteranopia, with each other and with the board behind them.
#include "AssetTestSupport.h"

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

using namespace assettest;

namespace {
using Rgb = std::array<double, 3>; // 0..255, sRGB

double toLinear(double c) {
    c /= 255;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double fromLinear(double c) {
    c = std::clamp(c, 0.0, 1.0);
    return 255 * (c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055);
}

// CIELAB under D65.
Rgb lab(const Rgb& rgb) {
    const double r = toLinear(rgb[0]), g = toLinear(rgb[1]), b = toLinear(rgb[2]);
    const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
    auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116; };
    return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

// Machado, Oliveira and Fernandes (2009), full severity, on linear RGB.
using Matrix = std::array<std::array<double, 3>, 3>;
constexpr Matrix kProtanopia{{{0.152286, 1.052583, -0.204868},
                              {0.114503, 0.786281, 0.099216},
                              {-0.003882, -0.048116, 1.051998}}};
constexpr Matrix kDeuteranopia{{{0.367322, 0.860646, -0.227968},
                                {0.280085, 0.672501, 0.047413},
                                {-0.011820, 0.042940, 0.968881}}};
Rgb simulate(const Rgb& rgb, const Matrix& m) {
    const Rgb lin{toLinear(rgb[0]), toLinear(rgb[1]), toLinear(rgb[2])};
    Rgb out{};
    for (int i = 0; i < 3; ++i) {
        out[static_cast<size_t>(i)] = fromLinear(m[i][0] * lin[0] + m[i][1] * lin[1] + m[i][2] * lin[2]);
    }
    return out;
}

double distance(const Rgb& a, const Rgb& b) {
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// The colour covering most of the picture's opaque pixels: the pet's body.
bool mainColour(const std::string& path, Rgb& out) {
    SDL_Surface* loaded = IMG_Load(path.c_str());
    if (loaded == nullptr) {
        return false;
    }
    SDL_Surface* s = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(loaded);
    if (s == nullptr) {
        return false;
    }
    std::map<uint32_t, int> counts;
    for (int y = 0; y < s->h; ++y) {
        const auto* row = static_cast<const uint8_t*>(s->pixels) + y * s->pitch;
        for (int x = 0; x < s->w; ++x) {
            const uint8_t* p = row + x * 4;
            if (p[3] == 255) {
                ++counts[(uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]];
            }
        }
    }
    SDL_FreeSurface(s);
    uint32_t best = 0;
    int most = 0;
    for (const auto& [colour, n] : counts) {
        if (n > most) {
            best = colour, most = n;
        }
    }
    out = {double(best >> 16), double((best >> 8) & 0xff), double(best & 0xff)};
    return most > 0;
}
} // namespace

TEST(PetColours, LightnessAndColourBlindSimulationsKeepTheFivePetsAndTheBoardApart) {
    struct Pet {
        const char* name;
        const char* picture;
        Rgb colour{};
    };
    std::vector<Pet> pets{{"cat", "star_b.png"},
                          {"frog", "star_g.png"},
                          {"bunny", "star_p.png"},
                          {"bear", "star_r.png"},
                          {"chick", "star_y.png"}};
    for (Pet& p : pets) {
        ASSERT_TRUE(mainColour(builtDir() + "res-animal/pub/" + p.picture, p.colour)) << p.picture;
    }
    pets.push_back({"board", "", {37, 43, 93}}); // the board behind the tiles, as drawn

    // Lightness (L*) apart in greyscale; whole colour distances (CIE76) apart under each simulation.
    const struct {
        const char* view;
        double least;
        Rgb (*transform)(const Rgb&);
    } views[] = {
        {"greyscale", 10, [](const Rgb& c) { return Rgb{lab(c)[0], 0, 0}; }},
        {"protanopia", 20, [](const Rgb& c) { return lab(simulate(c, kProtanopia)); }},
        {"deuteranopia", 20, [](const Rgb& c) { return lab(simulate(c, kDeuteranopia)); }},
    };
    for (const auto& v : views) {
        for (size_t i = 0; i < pets.size(); ++i) {
            for (size_t k = i + 1; k < pets.size(); ++k) {
                const double d = distance(v.transform(pets[i].colour), v.transform(pets[k].colour));
                EXPECT_GE(d, v.least) << v.view << ": " << pets[i].name << " and " << pets[k].name;
            }
        }
    }
}
