/*
 * Checks what failed lookups of pictures and sounds leave in the MissingAssets list, and which
 * font file text is drawn with. The list, the asset root and the font choice are shared beyond one
 * test, so the tests clear or restore them.
 */
#include "Audio.h"
#include "EngineTestEnv.h"
#include "FileUtils.h"
#include "Image.h"
#include "MissingAssets.h"
#include "Wait.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace engine;

using AssetLookupTest = EngineTestEnv;

namespace {
std::vector<std::string> missed(MissingAssets::Kind kind) {
    std::vector<std::string> names;
    for (const auto& m : MissingAssets::getInstance()->list()) {
        if (m.kind == kind) {
            names.push_back(m.name);
        }
    }
    return names;
}
} // namespace

TEST_F(AssetLookupTest, FailedLookupsAreRecordedOnceByKindAndFoundNamesNever) {
    MissingAssets::getInstance()->clear();
    {
        // The block closes the stream, so the bytes are in the file before the cache reads it.
        std::ofstream broken(dir() + "broken.png");
        broken << "not a picture";
    }
    auto* cache = TextureCache::getInstance();
    EXPECT_NE(cache->addImage("tile_b.png"), nullptr);
    EXPECT_EQ(cache->addImage("nowhere.png"), nullptr);
    // Asked for twice, but expected in the list once.
    EXPECT_EQ(cache->addImage("nowhere.png"), nullptr);
    EXPECT_EQ(cache->addImage("broken.png"), nullptr);
    EXPECT_EQ(cache->addImage(""), nullptr);
    cache->addImageAsync("tile_g.png");
    cache->addImageAsync("later.png");
    runEmptyScene();
    // The asynchronous miss can be counted on once loading is over, so frames are run until
    // nothing is pending and the list is compared after that.
    EXPECT_TRUE(waitUntil([&] {
        m_driver->frame(); // the worker thread decodes meanwhile
        return cache->pendingAsync() == 0;
    }));
    Audio::getInstance()->playEffect("sounds/nowhere.mp3");
    // Playing and preloading the same name make one entry between them.
    Audio::getInstance()->preloadEffect("sounds/nowhere.mp3");

    EXPECT_EQ(missed(MissingAssets::Kind::Picture),
              (std::vector<std::string>{"nowhere.png", "broken.png", "later.png"}));
    EXPECT_EQ(missed(MissingAssets::Kind::Sound), (std::vector<std::string>{"sounds/nowhere.mp3"}));
    MissingAssets::getInstance()->clear();
    EXPECT_TRUE(MissingAssets::getInstance()->list().empty());
}

TEST_F(AssetLookupTest, TextUsesTheAssetTreesFontThenTheSystemsAndAPinnedFile) {
    namespace fs = std::filesystem;
    const std::string system = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
    // The test needs this font on the machine; the link made below would otherwise lead nowhere.
    ASSERT_TRUE(fs::exists(system));
    const std::string withFonts = dir() + "with/", without = dir() + "without/";
    fs::create_directories(withFonts + "fonts");
    fs::create_directories(without);
    fs::create_symlink(system, withFonts + "fonts/wqy-microhei.ttc");
    const std::string oldRoot = FileUtils::getInstance()->getAssetRoot();
    fonts::setFontFile("");

    FileUtils::getInstance()->setAssetRoot(withFonts);
    EXPECT_EQ(fonts::fontFile(), withFonts + "fonts/wqy-microhei.ttc");
    EXPECT_NE(fonts::renderText("Score 分数", 30), nullptr);
    FileUtils::getInstance()->setAssetRoot(without); // a new root is searched again
    EXPECT_EQ(fonts::fontFile().rfind("/usr/", 0), 0u) << fonts::fontFile();
    EXPECT_NE(fonts::renderText("Score 分数", 30), nullptr);
    // A pinned file goes before the tree's own font, though withFonts has one.
    fonts::setFontFile(system);
    FileUtils::getInstance()->setAssetRoot(withFonts);
    EXPECT_EQ(fonts::fontFile(), system);

    fonts::setFontFile("");
    // The root outlives this test, so later ones get back the one set before.
    FileUtils::getInstance()->setAssetRoot(oldRoot);
}
