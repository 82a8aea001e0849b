/*
 * Makes pictures of text while keeping the bytes of all living ones within one process-wide bound.
 * makeTextPicture reserves an estimate, renders, then swaps the estimate for the real size, which
 * the shared pointer's deleter gives back. The counters are atomic, so threads share one total
 * without a lock. A refusal is only reported through *refused; counting it is left to the caller,
 * through noteTextPictureRefused.
 */
#include "TextPictures.h"

#include "Image.h"
#include "Log.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <atomic>

namespace engine::fonts {

namespace {
constexpr size_t kBytesPerPixel = 4;

std::atomic<size_t> g_liveBytes{0};
std::atomic<uint64_t> g_refused{0};
std::atomic<size_t> g_limit{0}; // 0: kMaxTextPictureBytes

bool reserve(size_t bytes) {
    const size_t limit = textPictureLimit();
    size_t live = g_liveBytes.load();
    do {
        // Subtracts instead of adding so that a huge size cannot wrap. With a limit of 100 and 90
        // live, 10 bytes pass (90 > 90 is false) and 15 do not (90 > 85). A failed exchange
        // reloads live, and the check runs again.
        if (bytes > limit || live > limit - bytes) {
            return false;
        }
    } while (!g_liveBytes.compare_exchange_weak(live, live + bytes));
    return true;
}

void release(size_t bytes) {
    g_liveBytes.fetch_sub(bytes);
}

// The picture's bytes before it is drawn: the widest line by the line count (what the wrapped
// renderer makes, give or take a pixel's rounding). 0 when the font cannot measure the text.
size_t estimateBytes(TTF_Font* font, const std::string& utf8) {
    size_t widest = 0;
    size_t lines = 0;
    size_t start = 0;
    for (;;) {
        const size_t end = utf8.find('\n', start);
        const std::string line = utf8.substr(start, end == std::string::npos ? std::string::npos : end - start);
        int w = 0;
        int h = 0;
        if (!line.empty() && TTF_SizeUTF8(font, line.c_str(), &w, &h) != 0) {
            return 0;
        }
        widest = std::max(widest, static_cast<size_t>(std::max(w, 0)));
        // Empty lines count too: "ab\n" is two lines as wide as "ab".
        ++lines;
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    const size_t lineHeight = static_cast<size_t>(std::max(TTF_FontLineSkip(font), TTF_FontHeight(font)));
    return widest * lineHeight * lines * kBytesPerPixel;
}
} // namespace

size_t textPictureBytes() {
    return g_liveBytes.load();
}

uint64_t refusedTextPictures() {
    return g_refused.load();
}

size_t textPictureLimit() {
    const size_t set = g_limit.load();
    return set != 0 ? set : kMaxTextPictureBytes;
}

void noteTextPictureRefused() {
    g_refused.fetch_add(1);
}

void setTextPictureLimitForTests(size_t bytes) {
    g_limit.store(bytes);
}

std::shared_ptr<Image> makeTextPicture(TTF_Font* font, const std::string& utf8, bool* refused) {
    *refused = false;
    // Measured first: a picture that cannot fit is never allocated.
    const size_t estimate = estimateBytes(font, utf8);
    if (!reserve(estimate)) {
        *refused = true;
        return nullptr;
    }
    SDL_Surface* surface = TTF_RenderUTF8_Blended_Wrapped(font, utf8.c_str(), SDL_Color{255, 255, 255, 255}, 0);
    // Given back before the real size is reserved, or the picture would count twice. Another
    // thread may take the room in between, so the second reserve can still refuse.
    release(estimate);
    if (surface == nullptr) {
        return nullptr;
    }
    const size_t bytes = static_cast<size_t>(surface->w) * static_cast<size_t>(surface->h) * kBytesPerPixel;
    if (!reserve(bytes)) {
        SDL_FreeSurface(surface);
        *refused = true;
        return nullptr;
    }
    Image* image = new (std::nothrow) Image(surface);
    if (image == nullptr) {
        SDL_FreeSurface(surface);
        release(bytes);
        return nullptr;
    }
    return std::shared_ptr<Image>(image, [bytes](Image* p) {
        delete p;
        release(bytes);
    });
}

} // namespace engine::fonts
