// What a frame draws, in design units: the scene tree emits these commands in drawing order and
// a renderer of the backend executes them. Clip commands nest.
#pragma once
#include "Image.h"
#include "Types.h"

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
};

class DrawList {
public:
    void clear() { m_commands.clear(); }
    void add(DrawCommand c) { m_commands.push_back(std::move(c)); }
    [[nodiscard]] const std::vector<DrawCommand>& commands() const { return m_commands; }

private:
    std::vector<DrawCommand> m_commands;
};

} // namespace engine
