// Build tool: turns a PNG drawn by the asset pipeline into a JPEG (SDL2_image), flattening any
// transparency onto white. Usage: tapfold-png2jpg IN.png OUT.jpg [QUALITY]
#include <SDL.h>
#include <SDL_image.h>

#include <cstdio>
#include <cstdlib>

// The picture goes from the loaded surface through an opaque white one of the same size to the
// JPEG writer; the exit status is 0 once saved, 1 when loading, blending or saving fails, and 2
// when arguments are missing.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s IN.png OUT.jpg [QUALITY]\n", argv[0]);
        return 2;
    }
    constexpr int kDefaultQuality = 90;
    int quality = argc > 3 ? std::atoi(argv[3]) : kDefaultQuality;
    // atoi gives 0 for text that is not a number, so "abc" becomes 90 here, as do 0 and 101.
    if (quality < 1 || quality > 100) {
        quality = kDefaultQuality;
    }
    SDL_Surface* in = IMG_Load(argv[1]);
    if (in == nullptr) {
        std::fprintf(stderr, "%s: cannot read %s: %s\n", argv[0], argv[1], IMG_GetError());
        return 1;
    }
    SDL_Surface* flat = SDL_CreateRGBSurfaceWithFormat(0, in->w, in->h, 24, SDL_PIXELFORMAT_RGB24);
    int rc = 1;
    if (flat != nullptr) {
        SDL_FillRect(flat, nullptr, SDL_MapRGB(flat->format, 255, 255, 255));
        // With blending on, alpha 0 leaves the white and alpha 255 replaces it.
        SDL_SetSurfaceBlendMode(in, SDL_BLENDMODE_BLEND);
        if (SDL_BlitSurface(in, nullptr, flat, nullptr) == 0 && IMG_SaveJPG(flat, argv[2], quality) == 0) {
            rc = 0;
        } else {
            std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], argv[2], IMG_GetError());
        }
        SDL_FreeSurface(flat);
    }
    SDL_FreeSurface(in);
    return rc;
}
