// Reads our JSON layout files (docs/layout-format.md) into a widget tree. Problems (an unknown
// widget type, a missing picture, a field of the wrong kind) are logged with the file and the
// widget's name, and the rest of the tree still builds. A file is refused whole when it is not a
// layout, when its parsed form needs more than kMaxDocumentBytes, or when its labels' text would
// take the pictures of text past their bound (TextPictures.h).
#pragma once
#include "Widget.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace engine::ui {

class LayoutLoader {
public:
    static constexpr int kMaxDepth = 64;
    // The parsed document's memory (a real layout needs a few kilobytes); also the largest file.
    static constexpr size_t kMaxDocumentBytes = size_t{64} << 20;

    // By file name through the search paths ("MainLayer.json"); nullptr when the file is
    // missing, is not JSON or has no root widget, and then *why (when given) says so, naming the
    // file: "MainLayer.json: not a layout file: ...".
    static std::shared_ptr<Widget> load(const std::string& fileName, std::string* why = nullptr);
    // sourceName names the text in log lines.
    static std::shared_ptr<Widget> loadFromString(const std::string& json, const std::string& sourceName,
                                                  std::string* why = nullptr);
    // Tests: another bound on the parsed document's memory (0 restores kMaxDocumentBytes).
    static void setDocumentLimitForTests(size_t bytes);
};

} // namespace engine::ui
