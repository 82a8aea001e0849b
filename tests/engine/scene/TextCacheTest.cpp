// Text pictures: the sizes drawn, the faces kept open and the cache of pictures stay bounded
// whatever sizes and strings the code or a layout file asks for.
#include "EngineTestEnv.h"
#include "Image.h"

#include <string>

using namespace engine;

using TextCacheTest = EngineTestEnv;

TEST_F(TextCacheTest, SizesFacesAndCachedBytesStayBounded) {
    if (fonts::fontFile().empty()) {
        GTEST_SKIP() << "no system font installed";
    }
    // A size far beyond the bound is drawn at the bound.
    auto huge = fonts::renderText("Ag", 4000);
    ASSERT_NE(huge, nullptr);
    EXPECT_LE(huge->height(), 2 * fonts::kMaxFontSize);
    auto largest = fonts::renderText("Ag", fonts::kMaxFontSize);
    EXPECT_EQ(huge, largest); // the same cached picture
    auto tiny = fonts::renderText("Ag", 1);
    ASSERT_NE(tiny, nullptr);
    EXPECT_EQ(tiny, fonts::renderText("Ag", fonts::kMinFontSize));

    // Every size opens a face of its own; their number is bounded.
    for (int size = fonts::kMinFontSize;
         size < fonts::kMinFontSize + 3 * static_cast<int>(fonts::kMaxOpenFonts); ++size) {
        EXPECT_NE(fonts::renderText("Ag", size), nullptr) << size;
        EXPECT_LE(fonts::openFontCount(), fonts::kMaxOpenFonts) << size;
    }

    // Large labels fill the cache by bytes long before its count bound.
    const std::string label = "abcdefghijklmnopqrstuvwxyz";
    size_t most = 0;
    for (int i = 0; i < 16; ++i) {
        auto picture = fonts::renderText(label + std::to_string(i), fonts::kMaxFontSize);
        ASSERT_NE(picture, nullptr);
        EXPECT_GT(fonts::cachedTextCount(), 0u);
        most = std::max(most, fonts::cachedTextBytes());
    }
    EXPECT_LE(most, fonts::kMaxCachedTextBytes);
    EXPECT_GT(most, fonts::kMaxCachedTextBytes / 4); // the pictures were big enough to matter
}
