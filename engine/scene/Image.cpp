/*
 * Provides pictures from files and from text. An Image made from a PNG or JPEG keeps the encoded
 * bytes and takes its size from the header; the pixels are decoded at first use and can be
 * released and decoded again. TextureCache shares images by full path and keeps recently used ones
 * within a byte limit. Its worker thread only loads files: jobs pass through two queues under the
 * mutex, and deliver() runs the callbacks from the scheduler, where the cache maps are also
 * changed. The fonts part picks one face, opens it per size and caches rendered texts.
 */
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
// Atomic because images are created on the worker thread as well as on the caller's thread.
std::atomic<uint64_t> g_nextImageId{1};

// Reads the given number of bytes, at most four, with the most significant first: 00 00 02 D0
// gives 2 * 256 + 208 = 720. The caller checks that they lie within the string; the cast keeps
// bytes above 127 from turning negative.
uint32_t bigEndian(const std::string& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
    }
    return v;
}

// Pictures larger than this on a side are refused from the header on: their pixels alone
// would take gigabytes.
constexpr uint32_t kMaxSide = 16384;
} // namespace

// Finds the size from the header alone, without decoding. On false the outputs are left untouched;
// that covers an unknown kind, a truncated header, a zero side and one above kMaxSide.
bool pictureSize(const std::string& b, int& width, int& height) {
    uint32_t w = 0, h = 0;
    static const char kPng[] = "\x89PNG\r\n\x1a\n";
    // Width and height fill bytes 16 to 23, so 24 bytes must be there before they are read.
    if (b.size() >= 24 && b.compare(0, 8, kPng, 8) == 0 && b.compare(12, 4, "IHDR") == 0) {
        w = bigEndian(b, 16, 4);
        h = bigEndian(b, 20, 4);
    } else if (b.size() >= 4 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xD8) {
        // Markers up to the first start of frame (SOF0..SOF15 but DHT, JPG and DAC).
        size_t at = 2;
        // Each round needs four bytes, the marker and its length. Running out of data leaves w and
        // h at 0, which the check at the end rejects.
        while (at + 4 <= b.size()) {
            if (static_cast<unsigned char>(b[at]) != 0xFF) {
                return false;
            }
            const unsigned marker = static_cast<unsigned char>(b[at + 1]);
            if (marker == 0xFF) {
                ++at; // fill byte
                continue;
            }
            if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
                at += 2; // no length
                continue;
            }
            const uint32_t length = bigEndian(b, at + 2, 2);
            // The length counts its own two bytes, so a smaller value is malformed.
            if (length < 2) {
                return false;
            }
            if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
                // The frame header holds one byte of precision after the length, then the height,
                // then the width, so the last byte read is at + 8.
                if (at + 9 > b.size()) {
                    return false;
                }
                h = bigEndian(b, at + 5, 2);
                w = bigEndian(b, at + 7, 2);
                break;
            }
            // Steps over the two marker bytes and the segment: a segment at 2 with length 16 puts
            // the next marker at 20.
            at += 2 + length;
        }
    }
    if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) {
        return false;
    }
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

// Takes ownership of the surface. An image built this way has no encoded bytes, so releasePixels()
// leaves its pixels alone: they could not be made again.
Image::Image(SDL_Surface* surface) : m_id(g_nextImageId++) {
    adopt(surface);
    if (m_surface != nullptr) {
        m_width = m_surface->w;
        m_height = m_surface->h;
    }
}

// Takes ownership of the surface and brings it to RGBA32, so that code reading the pixels can rely
// on four bytes each with alpha last. A null surface, or a failed conversion, leaves the image
// without pixels. It is const because decoding on demand happens behind const calls.
void Image::adopt(SDL_Surface* surface) const {
    if (surface == nullptr) {
        return;
    }
    if (surface->format->format != SDL_PIXELFORMAT_RGBA32) {
        SDL_Surface* converted = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_RGBA32, 0);
        // The source is freed whether or not the conversion worked, since ownership passed to this
        // method.
        SDL_FreeSurface(surface);
        surface = converted;
    }
    m_surface = surface;
    if (m_surface == nullptr) {
        return;
    }
    m_everDecoded = true;
    // Assumed opaque until a pixel with alpha below 255 turns up; the first one ends both loops.
    // Rows are reached through the pitch, which may be larger than width * 4.
    m_opaque = true;
    SDL_LockSurface(m_surface);
    for (int y = 0; y < m_surface->h && m_opaque; ++y) {
        const uint8_t* row = static_cast<const uint8_t*>(m_surface->pixels) + y * m_surface->pitch;
        for (int x = 0; x < m_surface->w; ++x) {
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
    std::string bytes;
    if (!FileUtils::readFile(path, bytes)) {
        return nullptr;
    }
    return fromBytes(std::move(bytes), path);
}

// For a header that can be read, this returns an image without decoding it, so damage further on
// in the data shows only when surface() is first called.
std::shared_ptr<Image> Image::fromBytes(std::string bytes, const std::string& path) {
    int w = 0, h = 0;
    if (!pictureSize(bytes, w, h)) {
        // Not a kind whose size the header tells: decoded now, and nothing kept to decode again.
        SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
        // The 1 makes IMG_Load_RW close the stream itself, also on failure.
        SDL_Surface* s = rw != nullptr ? IMG_Load_RW(rw, 1) : nullptr;
        if (s == nullptr) {
            return nullptr;
        }
        auto image = std::make_shared<Image>(s);
        // The conversion in adopt() can still fail, and such an image has nothing to decode again
        // from.
        return image->surface() != nullptr ? image : nullptr;
    }
    std::shared_ptr<Image> image(new Image());
    // Set by hand because this path does not go through the constructor that takes a surface.
    image->m_id = g_nextImageId++;
    image->m_encoded = std::move(bytes);
    image->m_path = path;
    image->m_width = w;
    image->m_height = h;
    return image;
}

// Returns the pixels, decoding them on first use or after releasePixels(). The image keeps
// ownership of the result. Null means that it has no pixels and cannot get them.
SDL_Surface* Image::surface() const {
    if (m_surface != nullptr || m_encoded.empty() || m_failed) {
        return m_surface;
    }
    SDL_RWops* rw = SDL_RWFromConstMem(m_encoded.data(), static_cast<int>(m_encoded.size()));
    SDL_Surface* s = rw != nullptr ? IMG_Load_RW(rw, 1) : nullptr;
    // Width and height were given out before decoding, and layouts or source rectangles may
    // already rest on them, so a picture of another size counts as a failure.
    if (s != nullptr && (s->w != m_width || s->h != m_height)) {
        SDL_FreeSurface(s); // not the picture its header announced
        s = nullptr;
    }
    adopt(s);
    if (m_surface == nullptr) {
        // Remembered so that a broken picture is tried, logged and recorded once and not on every
        // call.
        m_failed = true;
        logPrint("picture cannot be decoded: %s (%s)", m_path.c_str(), IMG_GetError());
        MissingAssets::getInstance()->record(MissingAssets::Kind::Picture, m_path);
    }
    return m_surface;
}

bool Image::opaque() const {
    // The answer outlives the pixels: after releasePixels() the flag is still known and nothing is
    // decoded again just to ask.
    if (!m_everDecoded) {
        (void)surface();
    }
    return m_opaque;
}

void Image::releasePixels() const {
    // Pixels are dropped only when the encoded bytes are there to restore them. Surface pointers
    // obtained earlier are invalid afterwards.
    if (m_surface != nullptr && !m_encoded.empty()) {
        SDL_FreeSurface(m_surface);
        m_surface = nullptr;
    }
}

TextureCache* TextureCache::getInstance() {
    static TextureCache instance;
    return &instance;
}

TextureCache::~TextureCache() {
    {
        // The flag is set under the mutex so the worker cannot miss the wake-up between testing
        // its condition and going to sleep. The lock must be released before the join, because the
        // worker needs it to leave its wait.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_worker.joinable()) {
        m_worker.join();
    }
}

// Loads at once on the calling thread, or returns the shared image. Null means an empty name, a
// file that was not found, or one that could not be read or recognised; the last two cases are
// logged and recorded under the name asked for.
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
    // The key is the resolved path, so two names that lead to the same file share one image.
    if (auto cached = find(path)) {
        return cached;
    }
    auto image = Image::fromFile(path);
    if (!image) {
        logPrint("picture cannot be decoded: %s (%s)", path.c_str(), IMG_GetError());
        MissingAssets::getInstance()->record(MissingAssets::Kind::Picture, name);
        return nullptr;
    }
    insert(path, image);
    return image;
}

// Looks up a live image and marks it as the most recently used by moving it to the front of
// m_kept. An entry whose image has died is removed on the way. This changes the maps without the
// mutex, so it must stay off the worker thread.
std::shared_ptr<Image> TextureCache::find(const std::string& path) {
    auto it = m_images.find(path);
    if (it == m_images.end()) {
        return nullptr;
    }
    std::shared_ptr<Image> image = it->second.lock();
    if (!image) {
        m_images.erase(it);
        return nullptr;
    }
    auto kept = std::find_if(m_kept.begin(), m_kept.end(), [&](const auto& e) { return e.first == path; });
    if (kept != m_kept.end()) {
        m_kept.splice(m_kept.begin(), m_kept, kept);
    } else {
        m_kept.emplace_front(path, image);
    }
    // The local pointer raises the use count, so the image being returned cannot be dropped by
    // this call.
    trim();
    return image;
}

void TextureCache::insert(const std::string& path, const std::shared_ptr<Image>& image) {
    m_images[path] = image;
    m_kept.remove_if([&](const auto& e) { return e.first == path; });
    m_kept.emplace_front(path, image);
    trim();
}

// Walks from the most recently used to the oldest and drops unused images that do not fit. With a
// limit of 100 and unused images of 60, 50 and 30, the 60 stays, the 50 would make 110 and goes,
// and the 30 still fits at 90. The front entry stays even if it alone exceeds the limit.
void TextureCache::trim() {
    // Only pictures that nothing else holds cost anything by being kept.
    size_t bytes = 0;
    for (auto it = m_kept.begin(); it != m_kept.end();) {
        // A count of 1 means that only m_kept holds the image; m_images has weak pointers, which
        // do not count.
        if (it->second.use_count() == 1) {
            bytes += it->second->costBytes();
            if (bytes > m_maxKeptBytes && it != m_kept.begin()) {
                bytes -= it->second->costBytes();
                // The map entry goes first because its key is read from the list entry that the
                // next line destroys.
                m_images.erase(it->first);
                it = m_kept.erase(it);
                continue;
            }
        }
        ++it;
    }
}

void TextureCache::setMaxKeptBytes(size_t bytes) {
    m_maxKeptBytes = bytes;
    trim();
}

// Adds up every kept image, including those still in use elsewhere, so the sum can exceed the
// limit that trim() applies to unused ones.
size_t TextureCache::keptBytes() const {
    size_t bytes = 0;
    for (const auto& [path, image] : m_kept) {
        bytes += image->costBytes();
    }
    return bytes;
}

// Only looks: it does not load, and unlike find() it does not change the order of use.
bool TextureCache::hasImage(const std::string& name) const {
    std::string path = FileUtils::getInstance()->fullPathForFilename(name);
    auto it = path.empty() ? m_images.end() : m_images.find(path);
    return it != m_images.end() && !it->second.expired();
}

size_t TextureCache::pendingAsync() const {
    return m_inFlight;
}

void TextureCache::removeAll() {
    // Images held elsewhere live on, but the cache no longer knows them, so the next request loads
    // a separate copy.
    m_kept.clear();
    m_images.clear();
}

// The callback runs later from deliver(), even when the image is already cached or the file was
// not found, so callers get the same order of events in each case. It receives null on failure.
void TextureCache::addImageAsync(const std::string& name, std::function<void(std::shared_ptr<Image>)> done) {
    std::string path = FileUtils::getInstance()->fullPathForFilename(name);
    Job job;
    job.name = name;
    job.path = path;
    job.done = std::move(done);
    if (!path.empty()) {
        job.result = find(path);
    }
    // Counted outside the lock because the worker does not touch it; deliver() counts it down
    // again.
    ++m_inFlight;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (path.empty() || job.result) {
            m_doneJobs.push_back(std::move(job)); // nothing to decode: answer on the next frame
        } else {
            m_todo.push_back(std::move(job));
            // The thread is started by the first job that needs loading and then serves all later
            // ones.
            if (!m_worker.joinable()) {
                m_worker = std::thread([this] { workerLoop(); });
            }
        }
    }
    m_wake.notify_one();
    Scheduler& s = Director::getInstance()->getScheduler();
    // The stored id alone is not enough: the scheduler may have dropped the timer, and without it
    // finished jobs would not be delivered.
    if (m_deliveryTimer == Scheduler::kNoTimer || !s.isScheduled(m_deliveryTimer)) {
        m_deliveryTimer = s.scheduleUpdate(this, [this](double) { deliver(); });
    }
}

void TextureCache::workerLoop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_todo.empty(); });
        // Stopping is tested before the queue, so jobs still waiting at shutdown are abandoned.
        if (m_stop) {
            return;
        }
        Job job = std::move(m_todo.front());
        m_todo.pop_front();
        // The lock is released while the file is read, so addImageAsync() and deliver() do not
        // wait for the disk.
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
        // The finished jobs are swapped out so the callbacks run without the mutex; one that calls
        // addImageAsync() would otherwise lock it twice.
        done.swap(m_doneJobs);
    }
    for (Job& job : done) {
        --m_inFlight;
        if (job.result) {
            // Two requests for one path made before either is delivered are both loaded. The first
            // delivered is inserted, the second finds it here and drops its own copy, so both
            // callers share one image.
            if (auto earlier = find(job.path)) {
                job.result = earlier; // an earlier synchronous load wins
            } else {
                insert(job.path, job.result);
            }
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
    // Checked after the callbacks, so a request made by one of them keeps the timer running.
    if (m_inFlight == 0) {
        Director::getInstance()->getScheduler().cancel(m_deliveryTimer);
        m_deliveryTimer = Scheduler::kNoTimer;
    }
}

namespace fonts {
namespace {
constexpr size_t kBytesPerPixel = 4;

// State shared by all text rendering. The fonts and the texts belong to the current file, so both
// are dropped whenever the face may change; that is why the text key holds no font name.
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

// The root is joined to the name as it stands, so it must end with a separator. Empty means that
// no listed face is there.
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
        // The error code forms are used so that an absent or unreadable directory ends the walk
        // instead of throwing.
        for (; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            for (const char* w : kWanted) {
                // The first path met for a name is kept. The choice is made afterwards in the
                // order of kWanted, so a preferred face in the second directory beats a lesser one
                // in the first.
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

// Returns the shared font of that size, opening it if needed. The state keeps ownership, and the
// pointer is valid only until the fonts are next closed, so callers must not store it.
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
        // All sizes are closed together and reopened as they are asked for again; pictures already
        // rendered do not need them.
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

// Returns the face in use, or an empty string if none was found. An empty result is remembered
// too, so the directories are not walked again for each text until the root changes.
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

// Pins the given face. An empty path lifts the pin and clears the searched flag, so the next
// fontFile() searches afresh.
void setFontFile(const std::string& path) {
    FontState& s = state();
    s.closeFonts();
    s.clearTexts();
    s.file = path;
    s.pinned = !path.empty();
    s.searched = s.pinned;
}

// Returns a picture of the text, shared with equal requests while it is cached. Null means an
// empty text, a size of 0 or less, no usable font, or a picture that could not be made.
std::shared_ptr<Image> renderText(const std::string& utf8, int size, int outline) {
    if (utf8.empty() || size <= 0) {
        return nullptr;
    }
    // Clamped before the key is built, so sizes beyond a bound share the picture of that bound.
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
    // Clearing helps only with pictures that nothing but the cache holds, so the second attempt
    // can be refused as well. With an empty cache there is nothing to give up and no retry.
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
    // Four bytes per pixel: a text of 200 by 40 counts as 32000 bytes.
    const size_t bytes =
        static_cast<size_t>(image->width()) * static_cast<size_t>(image->height()) * kBytesPerPixel;
    if (bytes > kMaxCachedTextBytes) {
        return image; // not shared: it alone would fill the cache
    }
    // Either bound, the number of texts or their bytes, empties the whole cache. The new picture
    // then goes in alone, and it fits because larger ones have already returned above.
    if (s.texts.size() >= kMaxCachedTexts || s.textBytes + bytes > kMaxCachedTextBytes) {
        s.clearTexts(); // labels keep their own pictures; only the sharing is lost
    }
    s.texts.emplace(std::move(key), image);
    // Kept in step with texts by hand: this is the only place that adds, and clearTexts() sets
    // both back.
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
