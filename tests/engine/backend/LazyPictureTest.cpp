// Pictures cost memory only while something shows them: decoded when first drawn, one copy once
// the renderer holds a texture, and the cache of unused pictures bounded by bytes.
#include "EngineTestEnv.h"
#include "FileUtils.h"
#include "Image.h"
#include "MissingAssets.h"

#include <SDL.h>
#include <SDL_image.h>

#include <fstream>
#include <memory>
#include <string>

using namespace engine;

using LazyPictureTest = EngineTestEnv;

namespace {
// A file that cannot be read marks the test as failed, but the test goes on with whatever was
// read, so the path is added to the message.
std::string bytesOf(const std::string& path) {
    std::string out;
    EXPECT_TRUE(FileUtils::readFile(path, out)) << path;
    return out;
}
// The stream is a temporary, so the file is flushed and closed when the statement ends and the
// next line of a test can load it.
void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}
} // namespace

TEST_F(LazyPictureTest, TheHeaderGivesTheSizeOfPngAndJpegFilesAndNothingElse) {
    const std::string png = bytesOf(dir() + "tile_r.png");
    SDL_Surface* s = IMG_Load((dir() + "sample_bg.png").c_str());
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(IMG_SaveJPG(s, (dir() + "bg.jpg").c_str(), 80), 0);
    // The size is taken while the surface still exists; the JPEG cases below compare with it.
    const int bgW = s->w, bgH = s->h;
    SDL_FreeSurface(s);
    const std::string jpeg = bytesOf(dir() + "bg.jpg");
    std::string huge = png;
    // A PNG has an 8-byte signature, then a 4-byte length and a 4-byte type, so the width starts
    // at byte 16 with its highest byte. The width 68 (0x44) becomes 0x7f000044, which is
    // 2130706500.
    huge[16] = '\x7f'; // a width of two thousand million pixels

    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
        int w, h;
    };
    // Cutting the PNG at 20 bytes keeps the width (bytes 16 to 19) but loses the height (20 to
    // 23), so a half-read size must be refused too.
    const Case cases[] = {
        {"png", png, true, 68, 68},
        {"jpeg", jpeg, true, bgW, bgH},
        {"png cut in its header", png.substr(0, 20), false, 0, 0},
        {"jpeg cut before its frame", jpeg.substr(0, 30), false, 0, 0},
        {"png of an absurd size", huge, false, 0, 0},
        {"text", "not a picture", false, 0, 0},
        {"nothing", "", false, 0, 0},
    };
    for (const Case& c : cases) {
        // Both start at zero for each case, so a size left from the case before cannot pass for an
        // answer.
        int w = 0, h = 0;
        EXPECT_EQ(pictureSize(c.bytes, w, h), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(w, c.w) << c.what;
            EXPECT_EQ(h, c.h) << c.what;
        }
    }
}

TEST_F(LazyPictureTest, APictureIsDecodedWhenFirstDrawnAndKeptOnceInTheRenderer) {
    Scene* scene = runEmptyScene();
    // The reference is a picture of its own: asking it for its surface here must leave the
    // sprite's picture undecoded, as is checked below.
    auto reference = Image::fromFile(dir() + "tile_r.png");
    ASSERT_NE(reference->surface(), nullptr);
    auto sprite = Sprite::create("tile_r.png");
    const auto& image = sprite->getImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(sprite->getContentSize(), Size(68, 68)) << "the size comes from the header";
    EXPECT_FALSE(image->wasDecoded());
    auto hidden = Sprite::create("tile_g.png");
    // The tile is 68 wide, so wherever its anchor lies its right edge stays at -132 or less.
    hidden->setPosition(-200, -200); // wholly outside the design area
    scene->addChild(hidden);
    auto clipped = ClippingNode::create({0, 0, 10, 10});
    auto behind = Sprite::create("tile_b.png");
    // This point lies inside the design area, so only the clipping can keep the tile from being
    // drawn.
    behind->setPosition(300, 300); // outside its clipping
    clipped->addChild(behind);
    scene->addChild(clipped);

    sprite->setPosition(200, 200);
    scene->addChild(sprite);
    m_driver->frame();
    // wasDecoded tells that pixels were made at some time, isDecoded whether they are still held;
    // after the first draw the two differ.
    EXPECT_TRUE(image->wasDecoded());
    EXPECT_FALSE(image->isDecoded()) << "the texture holds the only copy";
    EXPECT_FALSE(hidden->getImage()->wasDecoded()) << "never shown, never decoded";
    EXPECT_FALSE(behind->getImage()->wasDecoded()) << "clipped away, never decoded";

    // The same pixels as the file's, also drawn again and stretched (from pixels decoded again).
    auto expected = [&](int x, int y) {
        // Rows are stepped by pitch, which may be more than the width times four bytes.
        const auto* p = static_cast<const uint8_t*>(reference->surface()->pixels) + y * reference->surface()->pitch +
                        x * 4;
        return Color4B{p[0], p[1], p[2], p[3]};
    };
    const Vec2 corner = sprite->getWorldBoundingBox().origin;
    // Design units run upwards and picture rows downwards: 34 units above the lower edge of a
    // 68-row tile is row 67 - 34 = 33.
    EXPECT_EQ(m_backend->pixelAt(corner + Vec2(34, 34)), expected(34, 33));
    sprite->setScale(2);
    m_driver->frame();
    const Vec2 stretched = sprite->getWorldBoundingBox().origin;
    // At scale 2 the tile covers 136 pixels: column 68 comes from 68 / 2 = 34, and row 135 - 68 =
    // 67 from the top comes from row 33, so the same source pixel is expected.
    EXPECT_EQ(m_backend->pixelAt(stretched + Vec2(68, 68)), expected(34, 33));
}

TEST_F(LazyPictureTest, APictureWhoseBodyDoesNotDecodeDrawsNothingAndIsReported) {
    const std::string png = bytesOf(dir() + "tile_r.png");
    // The signature and the header chunk end at byte 33, so the first 40 bytes still give the
    // size; the filler after them cannot be decoded.
    writeBytes(dir() + "torn.png", png.substr(0, 40) + std::string(200, '\x5a'));
    Scene* scene = runEmptyScene();
    m_driver->frame();
    // Taken before the sprite exists, so that drawing nothing can be told from drawing something.
    const Color4B background = m_backend->pixelAt({200, 200});
    // Reports from earlier are dropped, so that the count at the end is this picture's alone.
    MissingAssets::getInstance()->clear();
    auto sprite = Sprite::create("torn.png");
    ASSERT_NE(sprite->getImage(), nullptr);
    EXPECT_EQ(sprite->getContentSize(), Size(68, 68));
    sprite->setPosition(200, 200);
    scene->addChild(sprite);
    m_driver->frame();
    // The second frame would add a second report if a failed decode were tried and reported again.
    m_driver->frame();
    EXPECT_EQ(m_backend->pixelAt({200, 200}), background);
    EXPECT_TRUE(logContains("picture cannot be decoded: " + dir() + "torn.png"));
    ASSERT_EQ(MissingAssets::getInstance()->list().size(), 1u) << "reported once";
    EXPECT_EQ(MissingAssets::getInstance()->list()[0].kind, MissingAssets::Kind::Picture);
}

TEST_F(LazyPictureTest, UnusedPicturesStayCachedUpToTheBoundInUseOnesAsLongAsTheyLive) {
    TextureCache* cache = TextureCache::getInstance();
    // Room for the two most recent of the unused ones.
    cache->setMaxKeptBytes(bytesOf(dir() + "tile_p.png").size() + bytesOf(dir() + "tile_y.png").size());
    // This pointer keeps the picture in use. The loop below drops each result at once, so those
    // four become unused, oldest first: b, g, p, y.
    auto inUse = cache->addImage("tile_r.png");
    for (const char* name : {"tile_b.png", "tile_g.png", "tile_p.png", "tile_y.png"}) {
        ASSERT_NE(cache->addImage(name), nullptr) << name;
    }
    EXPECT_EQ(cache->addImage("tile_r.png"), inUse) << "one picture per path while it lives";
    EXPECT_TRUE(cache->hasImage("tile_y.png"));
    EXPECT_TRUE(cache->hasImage("tile_p.png"));
    EXPECT_FALSE(cache->hasImage("tile_g.png")) << "the least recently asked for went";
    EXPECT_FALSE(cache->hasImage("tile_b.png"));
    EXPECT_TRUE(cache->hasImage("tile_r.png"));
    // With no room for unused pictures, the one held by inUse must still be handed out as the same
    // object.
    cache->setMaxKeptBytes(0);
    EXPECT_EQ(cache->addImage("tile_r.png"), inUse);
    EXPECT_LE(cache->keptCount(), 2u);
    // The cache is shared through getInstance, so the bound is put back to its default here.
    cache->setMaxKeptBytes(TextureCache::kMaxKeptBytes);
}
