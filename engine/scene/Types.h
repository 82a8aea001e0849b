// Plain geometry and colour values of the engine: points and sizes in design units (y up,
// origin at the lower left), axis-aligned rectangles, scale-and-translate transforms, colours.
#pragma once
#include <algorithm>
#include <cstdint>

namespace engine {

struct Vec2 {
    float x = 0;
    float y = 0;
    constexpr Vec2() = default;
    constexpr Vec2(float px, float py) : x(px), y(py) {}
    constexpr Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
    constexpr Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
    constexpr Vec2 operator*(float s) const { return {x * s, y * s}; }
    constexpr bool operator==(const Vec2&) const = default;
};

struct Size {
    float width = 0;
    float height = 0;
    constexpr Size() = default;
    constexpr Size(float w, float h) : width(w), height(h) {}
    constexpr bool operator==(const Size&) const = default;
};

struct Rect {
    Vec2 origin;
    Size size;
    constexpr Rect() = default;
    constexpr Rect(float x, float y, float w, float h) : origin(x, y), size(w, h) {}
    [[nodiscard]] constexpr float minX() const { return origin.x; }
    [[nodiscard]] constexpr float minY() const { return origin.y; }
    [[nodiscard]] constexpr float maxX() const { return origin.x + size.width; }
    [[nodiscard]] constexpr float maxY() const { return origin.y + size.height; }
    [[nodiscard]] constexpr float midX() const { return origin.x + size.width / 2; }
    [[nodiscard]] constexpr float midY() const { return origin.y + size.height / 2; }
    [[nodiscard]] constexpr bool empty() const { return size.width <= 0 || size.height <= 0; }
    // Half-open: a point on the right or top edge belongs to the neighbour.
    [[nodiscard]] constexpr bool containsPoint(Vec2 p) const {
        return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
    }
    [[nodiscard]] Rect intersection(const Rect& o) const {
        float x0 = std::max(minX(), o.minX()), y0 = std::max(minY(), o.minY());
        float x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
        if (x1 <= x0 || y1 <= y0) {
            return {};
        }
        return {x0, y0, x1 - x0, y1 - y0};
    }
    constexpr bool operator==(const Rect&) const = default;
};

// Node transforms have no rotation: a scale per axis and a translation.
struct Affine {
    float sx = 1;
    float sy = 1;
    float tx = 0;
    float ty = 0;
    [[nodiscard]] constexpr Vec2 apply(Vec2 p) const { return {p.x * sx + tx, p.y * sy + ty}; }
    // this after inner: apply(inner.apply(p)).
    [[nodiscard]] constexpr Affine after(const Affine& inner) const {
        return {sx * inner.sx, sy * inner.sy, sx * inner.tx + tx, sy * inner.ty + ty};
    }
    [[nodiscard]] constexpr Affine inverse() const {
        float ix = sx != 0 ? 1 / sx : 0, iy = sy != 0 ? 1 / sy : 0;
        return {ix, iy, -tx * ix, -ty * iy};
    }
    // The rectangle covered by the local rectangle r, with a positive size.
    [[nodiscard]] Rect applyRect(const Rect& r) const {
        Vec2 a = apply(r.origin), b = apply({r.maxX(), r.maxY()});
        return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x) - std::min(a.x, b.x),
                std::max(a.y, b.y) - std::min(a.y, b.y)};
    }
};

struct Color3B {
    uint8_t r = 255;
    uint8_t g = 255;
    uint8_t b = 255;
    constexpr bool operator==(const Color3B&) const = default;
};

struct Color4B {
    uint8_t r = 255;
    uint8_t g = 255;
    uint8_t b = 255;
    uint8_t a = 255;
    constexpr bool operator==(const Color4B&) const = default;
};

// Colours on a 0..1 scale; converted to bytes when drawn.
struct Color4F {
    float r = 1;
    float g = 1;
    float b = 1;
    float a = 1;
    [[nodiscard]] static constexpr uint8_t toByte(float v) {
        return static_cast<uint8_t>(v <= 0 ? 0 : v >= 1 ? 255 : v * 255.0f + 0.5f);
    }
    [[nodiscard]] constexpr Color4B toBytes() const { return {toByte(r), toByte(g), toByte(b), toByte(a)}; }
};

} // namespace engine
