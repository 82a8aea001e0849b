/* Loaded into the game by the window benchmark (LD_PRELOAD): counts the frames the program
 * presents, in a memory-mapped file that the benchmark reads while the game runs. Works on any
 * build of the game, since it only wraps SDL's present call. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

typedef struct SDL_Renderer SDL_Renderer;

static volatile uint64_t* counter(void) {
    static volatile uint64_t* mapped = NULL;
    static int tried = 0;
    if (!tried) {
        tried = 1;
        const char* path = getenv("TAPFOLD_BENCH_PRESENTS");
        int fd = path != NULL ? open(path, O_RDWR | O_CREAT, 0600) : -1;
        if (fd >= 0 && ftruncate(fd, sizeof(uint64_t)) == 0) {
            void* p = mmap(NULL, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED) {
                mapped = (volatile uint64_t*)p;
            }
        }
        if (fd >= 0) {
            close(fd);
        }
    }
    return mapped;
}

void SDL_RenderPresent(SDL_Renderer* renderer) {
    static void (*real)(SDL_Renderer*) = NULL;
    if (real == NULL) {
        real = (void (*)(SDL_Renderer*))dlsym(RTLD_NEXT, "SDL_RenderPresent");
    }
    volatile uint64_t* c = counter();
    if (c != NULL) {
        __atomic_add_fetch(c, 1, __ATOMIC_RELAXED);
    }
    if (real != NULL) {
        real(renderer);
    }
}
