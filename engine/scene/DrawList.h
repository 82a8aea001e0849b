// What a frame draws, in design units: the scene tree emits these commands in drawing order and
// a renderer of the backend executes them. Clip commands nest.
#pragma once
#include "Image.h"
#include "Types.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace engine {

struct DrawCommand {
    enum class Kind { Picture, FillRect, FillCircle, PushClip, PopClip };
    Kind kind = Kind::Picture;
    std::shared_ptr<const Image> image; // Picture
    Rect source;                        // Picture: pixels of the image, origin at its top left
    Rect dest;                          // Picture, FillRect, PushClip: world rectangle
    Vec2 center;                        // FillCircle
    Vec2 radius;                        // FillCircle: per axis after scaling
    Color4B color;                      // tint and opacity (alpha)
    bool flipX = false;
    bool flipY = false;
    bool inverted = false; // PushClip: draw everywhere except dest

    // The same picture (the same image object) drawn the same way.
    bool operator==(const DrawCommand&) const = default;
};

// An opacity on a 0..1 scale as the alpha of a command.
[[nodiscard]] inline uint8_t alphaOf(float opacity) {
    return static_cast<uint8_t>(std::lround(std::clamp(opacity, 0.0f, 1.0f) * 255.0f));
}

// A picture's size in pixels; nothing for no picture.
[[nodiscard]] inline Size sizeOf(const Image* image) {
    return image != nullptr ? Size(static_cast<float>(image->width()), static_cast<float>(image->height()))
                            : Size();
}

// Draws the whole of image over dest, tinted, at an opacity on a 0..1 scale.
[[nodiscard]] inline DrawCommand pictureCommand(std::shared_ptr<const Image> image, const Rect& dest,
                                                Color3B tint, float opacity) {
    DrawCommand c;
    c.kind = DrawCommand::Kind::Picture;
    c.source = {0, 0, static_cast<float>(image->width()), static_cast<float>(image->height())};
    c.image = std::move(image);
    c.dest = dest;
    c.color = {tint.r, tint.g, tint.b, alphaOf(opacity)};
    return c;
}

class DrawList {
public:
    void clear() { m_commands.clear(); }
    void add(DrawCommand c) { m_commands.push_back(std::move(c)); }
    [[nodiscard]] const std::vector<DrawCommand>& commands() const { return m_commands; }
    // Equal lists draw the same pixels: a frame equal to the one on screen need not be drawn.
    bool operator==(const DrawList&) const = default;
    void swap(DrawList& other) noexcept { m_commands.swap(other.m_commands); }

private:
    std::vector<DrawCommand> m_commands;
};

} // namespace engine
