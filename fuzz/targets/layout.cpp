// The layout loader: any text as a layout file, built into a widget tree.
#include "FuzzSupport.h"
#include "LayoutLoader.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::writableDir();
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto root = engine::ui::LayoutLoader::loadFromString(text, "fuzz.json");
    (void)root;
    return 0;
}
