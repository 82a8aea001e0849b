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

TEST_F(TextCacheTest, AnOutlinedLabelHasADarkRimAndLeavesThePlainTextAlone) {
    if (fonts::fontFile().empty()) {
        GTEST_SKIP() << "no system font installed";
    }
    auto plain = fonts::renderText("88", 40);
    auto outlined = fonts::renderText("88", 40, 3);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(outlined, nullptr);
    EXPECT_EQ(outlined->width(), plain->width() + 6);
    EXPECT_EQ(outlined->height(), plain->height() + 6);
    EXPECT_EQ(fonts::renderText("88", 40), plain); // the shared face is back to plain glyphs

    // White text on white: only an outline shows.
    auto dark = [this](const Rect& r) {
        int n = 0;
        for (float y = r.minY() - 4; y < r.maxY() + 4; y += 1) {
            for (float x = r.minX() - 4; x < r.maxX() + 4; x += 1) {
                const Color4B c = m_backend->pixelAt({x, y});
                n += c.r + c.g + c.b < 200 ? 1 : 0;
            }
        }
        return n;
    };
    Scene* scene = runEmptyScene();
    scene->addChild(LayerColor::create({255, 255, 255, 255}, 720, 1280));
    auto label = Label::create("88", "", 40);
    label->setPosition(360, 640);
    scene->addChild(label, 1);
    m_backend->render();
    const Rect box = label->getWorldBoundingBox();
    EXPECT_EQ(dark(box), 0);
    label->enableOutline({20, 20, 60}, 3);
    EXPECT_EQ(label->getWorldBoundingBox().size, box.size); // the size stays the text's
    m_backend->render();
    EXPECT_GT(dark(box), 100);
}
