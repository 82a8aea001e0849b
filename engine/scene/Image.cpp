#include "Image.h"

#include "Director.h"
#include "FileUtils.h"
#include "Log.h"
#include "MissingAssets.h"
#include "TextPictures.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

namespace engine {

namespace {
std::atomic<uint64_t> g_nextImageId{1};
}

Image::Image(SDL_Surface* surface) : m_id(g_nextImageId++) {
    if (surface == nullptr) {
        return;
    }
    if (surface->format->format != SDL_PIXELFORMAT_RGBA32) {
        SDL_Surface* converted = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_RGBA32, 0);
        SDL_FreeSurface(surface);
        surface = converted;
    }
    m_surface = surface;
    if (m_surface == nullptr) {
        return;
    }
    m_width = m_surface->w;
    m_height = m_surface->h;
    m_opaque = true;
    SDL_LockSurface(m_surface);
    for (int y = 0; y < m_height && m_opaque; ++y) {
        const uint8_t* row = static_cast<const uint8_t*>(m_surface->pixels) + y * m_surface->pitch;
        for (int x = 0; x < m_width; ++x) {
            if (row[x * 4 + 3] != 255) {
                m_opaque = false;
                break;
            }
        }
    }
    SDL_UnlockSurface(m_surface);
}

Image::~Image() {
    if (m_surface != nullptr) {
        SDL_FreeSurface(m_surface);
    }
}

std::shared_ptr<Image> Image::fromFile(const std::string& path) {
    SDL_Surface* s = IMG_Load(path.c_str());
    if (s == nullptr) {
        return nullptr;
    }
    auto image = std::make_shared<Image>(s);
    return image->surface() != nullptr ? image : nullptr;
}

TextureCache* TextureCache::getInstance() {
    static TextureCache instance;
    return &instance;
}

TextureCache::~TextureCache() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_worker.joinable()) {
        m_worker.join();
    }
}

std::shared_ptr<Image> TextureCache::addImage(const std::string& name) {
    if (name.empty()) {
        return nullptr;
    }
    std::string path = FileUtils::getInstance()->fullPathForFilename(name);
    if (path.empty()) {
        logPrint("picture not found: %s", name.c_str());
        MissingAssets::getInstance()->record(MissingAssets::Kind::Picture, name);
        return nullptr;
    }
    auto it = m_images.find(path);
    if (it != m_images.end()) {
        return it->second;
    }
    auto image = Image::fromFile(path);
    if (!image) {
        logPrint("picture cannot be decoded: %s (%s)", path.c_str(), IMG_GetError());
        MissingAssets::getInstance()->record(MissingAssets::Kind::Picture, name);
        return nullptr;
    }
    m_images.emplace(path, image);
    return image;
}

bool TextureCache::hasImage(const std::string& name) const {
    std::string path = FileUtils::getInstance()->fullPathForFilename(name);
    return !path.empty() && m_images.count(path) != 0;
}

size_t TextureCache::pendingAsync() const {
    return m_inFlight;
}

void TextureCache::removeAll() {
    m_images.clear();
}

void TextureCache::addImageAsync(const std::string& name, std::function<void(std::shared_ptr<Image>)> done) {
    std::string path = FileUtils::getInstance()->fullPathForFilename(name);
    Job job;
    job.name = name;
    job.path = path;
    job.done = std::move(done);
    if (!path.empty() && m_images.count(path) != 0) {
        job.result = m_images[path];
    }
    ++m_inFlight;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (path.empty() || job.result) {
            m_doneJobs.push_back(std::move(job)); // nothing to decode: answer on the next frame
        } else {
            m_todo.push_back(std::move(job));
            if (!m_worker.joinable()) {
                m_worker = std::thread([this] { workerLoop(); });
            }
        }
    }
    m_wake.notify_one();
    Scheduler& s = Director::getInstance()->getScheduler();
    if (m_deliveryTimer == Scheduler::kNoTimer || !s.isScheduled(m_deliveryTimer)) {
        m_deliveryTimer = s.scheduleUpdate(this, [this](double) { deliver(); });
    }
}

void TextureCache::workerLoop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_todo.empty(); });
        if (m_stop) {
            return;
        }
        Job job = std::move(m_todo.front());
        m_todo.pop_front();
        lock.unlock();
        job.result = Image::fromFile(job.path);
        lock.lock();
        m_doneJobs.push_back(std::move(job));
    }
}

void TextureCache::deliver() {
    std::deque<Job> done;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        done.swap(m_doneJobs);
    }
    for (Job& job : done) {
        --m_inFlight;
        if (job.result) {
            auto [it, inserted] = m_images.emplace(job.path, job.result);
            job.result = it->second; // an earlier synchronous load wins
        } else {
            logPrint("picture not loaded: %s", job.path.c_str());
            if (!job.name.empty()) {
                MissingAssets::getInstance()->record(MissingAssets::Kind::Picture, job.name);
            }
        }
        if (job.done) {
            job.done(job.result);
        }
    }
    if (m_inFlight == 0) {
        Director::getInstance()->getScheduler().cancel(m_deliveryTimer);
        m_deliveryTimer = Scheduler::kNoTimer;
    }
}

namespace fonts {
namespace {
constexpr size_t kBytesPerPixel = 4;

struct FontState {
    bool searched = false;
    bool pinned = false;      // set by setFontFile: no search
    std::string searchedRoot; // the asset root the search looked in
    std::string file;
    std::map<int, TTF_Font*> bySize;
    std::map<std::tuple<int, int, std::string>, std::shared_ptr<Image>> texts; // size, outline, text
    size_t textBytes = 0; // pixels of the pictures in texts
    void clearTexts() {
        texts.clear();
        textBytes = 0;
    }
    ~FontState() {
        texts.clear();
        closeFonts();
    }
    void closeFonts() {
        for (auto& [size, font] : bySize) {
            TTF_CloseFont(font);
        }
        bySize.clear();
    }
};

FontState& state() {
    static FontState s;
    return s;
}

// The faces the build copies into the asset tree, in order of preference. Every family name the
// game uses ("Arial", the system font, "") maps to the first one present.
constexpr const char* kAssetFonts[] = {"fonts/wqy-microhei.ttc", "fonts/DejaVuSans.ttf"};

std::string assetFontFile(const std::string& root) {
    if (root.empty()) {
        return "";
    }
    for (const char* f : kAssetFonts) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(root + f, ec)) {
            return root + f;
        }
    }
    return "";
}

std::string searchFontFile() {
    // In order of preference: faces with Chinese glyphs first.
    static const char* const kWanted[] = {"wqy-microhei.ttc", "DroidSansFallbackFull.ttf",
                                          "NotoSansCJK-Regular.ttc", "DejaVuSans.ttf"};
    static const char* const kDirs[] = {"/usr/share/fonts", "/usr/local/share/fonts"};
    std::map<std::string, std::string> found;
    for (const char* dir : kDirs) {
        std::error_code ec;
        std::filesystem::recursive_directory_iterator it(dir, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            for (const char* w : kWanted) {
                if (name == w && found.count(w) == 0) {
                    found[w] = it->path().string();
                }
            }
        }
    }
    for (const char* w : kWanted) {
        if (found.count(w) != 0) {
            return found[w];
        }
    }
    return "";
}

TTF_Font* fontOfSize(int size) {
    FontState& s = state();
    auto it = s.bySize.find(size);
    if (it != s.bySize.end()) {
        return it->second;
    }
    std::string file = fontFile();
    if (file.empty()) {
        return nullptr;
    }
    if (s.bySize.size() >= kMaxOpenFonts) {
        s.closeFonts(); // sizes come from code and layout files: their number is not bounded
    }
    if (TTF_WasInit() == 0 && TTF_Init() != 0) {
        logPrint("font engine unavailable: %s", TTF_GetError());
        return nullptr;
    }
    TTF_Font* font = TTF_OpenFont(file.c_str(), size);
    if (font == nullptr) {
        logPrint("font cannot be opened: %s (%s)", file.c_str(), TTF_GetError());
        return nullptr;
    }
    s.bySize[size] = font;
    return font;
}
} // namespace

std::string fontFile() {
    FontState& s = state();
    if (s.pinned) {
        return s.file;
    }
    // The asset tree's fonts first, so text looks the same on every machine; searched again
    // when the asset root changes.
    std::string root = FileUtils::getInstance()->getAssetRoot();
    if (!s.searched || s.searchedRoot != root) {
        s.closeFonts();
        s.clearTexts();
        s.searched = true;
        s.searchedRoot = root;
        s.file = assetFontFile(root);
        if (s.file.empty()) {
            s.file = searchFontFile();
        }
        if (s.file.empty()) {
            logPrint("no font in the assets' fonts/ nor under /usr/share/fonts");
        }
    }
    return s.file;
}

void setFontFile(const std::string& path) {
    FontState& s = state();
    s.closeFonts();
    s.clearTexts();
    s.file = path;
    s.pinned = !path.empty();
    s.searched = s.pinned;
}

std::shared_ptr<Image> renderText(const std::string& utf8, int size, int outline) {
    if (utf8.empty() || size <= 0) {
        return nullptr;
    }
    size = std::clamp(size, kMinFontSize, kMaxFontSize);
    outline = std::clamp(outline, 0, kMaxOutline);
    FontState& s = state();
    (void)fontFile(); // settles the face (and drops the cache) before the cache is used
    auto key = std::make_tuple(size, outline, utf8);
    auto it = s.texts.find(key);
    if (it != s.texts.end()) {
        return it->second;
    }
    TTF_Font* font = fontOfSize(size);
    if (font == nullptr) {
        return nullptr;
    }
    // The outline is the glyphs grown by that many pixels on every side; the font goes back to
    // plain glyphs at once, since it is shared with every other text of its size. The picture
    // stays within the bound of all text pictures; the cache's own share goes first when full.
    auto draw = [&](bool* refused) {
        if (outline > 0) {
            TTF_SetFontOutline(font, outline);
        }
        std::shared_ptr<Image> made = makeTextPicture(font, utf8, refused);
        if (outline > 0) {
            TTF_SetFontOutline(font, 0);
        }
        return made;
    };
    bool refused = false;
    std::shared_ptr<Image> image = draw(&refused);
    if (refused && !s.texts.empty()) {
        s.clearTexts();
        image = draw(&refused);
    }
    if (refused) {
        noteTextPictureRefused();
        logPrint("text of %zu bytes at size %d not drawn: the pictures of text would pass %zu MiB", utf8.size(),
                 size, textPictureLimit() >> 20);
    }
    if (!image) {
        return nullptr;
    }
    const size_t bytes =
        static_cast<size_t>(image->width()) * static_cast<size_t>(image->height()) * kBytesPerPixel;
    if (bytes > kMaxCachedTextBytes) {
        return image; // not shared: it alone would fill the cache
    }
    if (s.texts.size() >= kMaxCachedTexts || s.textBytes + bytes > kMaxCachedTextBytes) {
        s.clearTexts(); // labels keep their own pictures; only the sharing is lost
    }
    s.texts.emplace(std::move(key), image);
    s.textBytes += bytes;
    return image;
}

size_t openFontCount() {
    return state().bySize.size();
}

size_t cachedTextCount() {
    return state().texts.size();
}

size_t cachedTextBytes() {
    return state().textBytes;
}
} // namespace fonts

} // namespace engine
