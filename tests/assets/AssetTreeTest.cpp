// The built asset tree against the manifest, the guide folders and the layout files.
#include "AssetTestSupport.h"
#include "EngineTestEnv.h"
#include "FileUtils.h"
#include "LayoutLoader.h"
#include "MissingAssets.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_mixer.h>

#include <filesystem>
#include <set>

namespace fs = std::filesystem;
using namespace assettest;

namespace {

// FileUtils is shared by the whole process, so the asset root set through useBuiltTree is cleared
// here; otherwise later tests would look for their files in the built tree.
class AssetTreeTest : public EngineTestEnv {
protected:
    void TearDown() override {
        FileUtils::getInstance()->setAssetRoot("");
        EngineTestEnv::TearDown();
    }
};

// Decides by the ending alone and is case-sensitive.
bool isPicture(const std::string& name) {
    return name.ends_with(".png") || name.ends_with(".jpg");
}

// Decodes a sound with the mixer the game plays through, on SDL's silent audio driver.
class SoundDecoder {
public:
    SoundDecoder() {
        // Has to come before the audio subsystem starts, because SDL picks its driver then. The 1
        // overrides a driver already set in the environment.
        SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
        m_open =
            SDL_InitSubSystem(SDL_INIT_AUDIO) == 0 && Mix_OpenAudio(44100, MIX_DEFAULT_FORMAT, 2, 1024) == 0;
    }
    // Closes in the reverse order of opening, and the mixer only if it was opened.
    ~SoundDecoder() {
        if (m_open) {
            Mix_CloseAudio();
        }
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    [[nodiscard]] bool open() const { return m_open; }
    // Milliseconds of sound, 0 when the file does not decode.
    [[nodiscard]] int decodedMs(const std::string& path) const {
        // The mixer converts what it loads to the format of the opened device, so the length below
        // is in that format whatever the file holds. This requires open() to be true.
        Mix_Chunk* chunk = Mix_LoadWAV(path.c_str());
        if (chunk == nullptr) {
            return 0;
        }
        // Integer division makes this 176 instead of 176.4, so one second, 176400 bytes, counts as
        // 1002 ms; that is close enough for the limits it is used with.
        constexpr int kBytesPerMs = 44100 * 2 * 2 / 1000; // 16-bit stereo at 44.1 kHz
        int ms = static_cast<int>(chunk->alen) / kBytesPerMs;
        Mix_FreeChunk(chunk);
        return ms;
    }

private:
    bool m_open = false;
};

} // namespace

// Collects the faults in one list, together with the lines readManifest could not parse, so one
// run names every bad entry instead of stopping at the first.
TEST_F(AssetTreeTest, EveryManifestEntryIsBuiltInEachLanguageAtItsSize) {
    std::vector<std::string> problems;
    auto entries = readManifest(problems);
    ASSERT_FALSE(entries.empty());
    SoundDecoder sounds;
    ASSERT_TRUE(sounds.open()) << Mix_GetError();
    constexpr int kShortestSoundMs = 50, kLongestSoundMs = 3000; // effects, not music
    for (const auto& e : entries) {
        for (const auto& rel : e.files()) {
            std::string path = builtDir() + rel;
            std::string where = "manifest.txt:" + std::to_string(e.line) + ": " + rel;
            std::error_code ec;
            // The overloads that take an error code report a missing file without throwing. An
            // empty file counts as not built.
            if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) == 0) {
                problems.push_back(where + " was not built");
                continue;
            }
            if (isPicture(rel)) {
                SDL_Surface* s = IMG_Load(path.c_str());
                if (s == nullptr) {
                    problems.push_back(where + " does not decode");
                    continue;
                }
                // An entry with "-" as its size has 0 for both sides, so a picture listed that way
                // is reported: pictures must state their size.
                if (s->w != e.width || s->h != e.height) {
                    problems.push_back(where + " is " + std::to_string(s->w) + "x" + std::to_string(s->h));
                }
                SDL_FreeSurface(s);
            } else if (rel.find("/sounds/") != std::string::npos) {
                // A sound that does not decode gives 0 ms, which is below the lower limit and so
                // needs no case of its own.
                int ms = sounds.decodedMs(path);
                if (ms < kShortestSoundMs || ms > kLongestSoundMs) {
                    problems.push_back(where + " decodes to " + std::to_string(ms) + " ms of sound");
                }
            }
        }
    }
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
}

// Looks in the other direction from the test above: from the files on disk back to the manifest.
// Only the two picture roots are walked, not the fonts.
TEST_F(AssetTreeTest, EveryBuiltPictureIsInTheManifestAndGuideFoldersHoldOnlyNumberedPages) {
    std::vector<std::string> problems;
    std::set<std::string> listed;
    for (const auto& e : readManifest(problems)) {
        for (const auto& rel : e.files()) {
            listed.insert(rel);
        }
    }
    for (const char* root : {"res-animal", "PublicRes"}) {
        for (const auto& f : fs::recursive_directory_iterator(builtDir() + root)) {
            // Made relative to the built tree to have the same form as the paths from
            // Entry::files, such as res-animal/zh/a.png.
            std::string rel = fs::relative(f.path(), builtDir()).string();
            if (f.is_regular_file() && isPicture(rel) && listed.count(rel) == 0) {
                problems.push_back(rel + " is built but not in manifest.txt");
            }
        }
    }
    // The guide overlay makes one page per file of the folder, named 1.jpg .. N.jpg.
    for (const char* lang : {"zh", "en"}) {
        useBuiltTree(lang);
        for (const char* mode : {"guide_standard", "guide_clear"}) {
            std::string folder = std::string("res-animal/") + lang + "/" + mode;
            auto names = FileUtils::getInstance()->listAssetFolder(folder);
            std::set<std::string> want;
            // The wanted names follow from the number of files, so a gap shows up: 1.jpg, 2.jpg
            // and 4.jpg are compared with 1.jpg, 2.jpg and 3.jpg. Comparing sets makes the listing
            // order irrelevant.
            for (size_t i = 1; i <= names.size(); ++i) {
                want.insert(std::to_string(i) + ".jpg");
            }
            if (names.size() < 2 || std::set<std::string>(names.begin(), names.end()) != want) {
                problems.push_back(folder + " holds " + ::testing::PrintToString(names));
            }
        }
    }
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
}

TEST_F(AssetTreeTest, LayoutFilesLoadInBothLanguagesWithEveryPictureTheyName) {
    std::vector<std::string> layouts;
    // The names come from the source folder, but each layout is loaded by its bare name, so it
    // must also be found through the game's search paths.
    for (const auto& f : fs::directory_iterator(sourceDir() + "layouts")) {
        if (f.path().extension() == ".json") {
            layouts.push_back(f.path().filename().string());
        }
    }
    for (const char* lang : {"zh", "en"}) {
        useBuiltTree(lang);
        for (const auto& name : layouts) {
            // The list is shared and keeps growing, so it is emptied before each load; what it
            // holds afterwards belongs to this layout in this language.
            MissingAssets::getInstance()->clear();
            EXPECT_NE(engine::ui::LayoutLoader::load(name), nullptr) << name << " in " << lang;
            for (const auto& m : MissingAssets::getInstance()->list()) {
                ADD_FAILURE() << name << " (" << lang << ") names a picture that is not built: " << m.name;
            }
        }
    }
}

TEST_F(AssetTreeTest, TextIsDrawnWithTheShippedFont) {
    useBuiltTree("zh");
    // The expected path begins with the built tree, so falling back to a font from elsewhere on
    // the machine would fail here.
    EXPECT_EQ(engine::fonts::fontFile(), builtDir() + "fonts/wqy-microhei.ttc");
}
