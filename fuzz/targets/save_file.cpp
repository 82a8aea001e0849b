// The save file read: any bytes as the file on disk, read back by the save-file object.
#include "CFileRD.h"
#include "FuzzSupport.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::writableDir();
    fuzzsupport::writeFile("fuzz.data", data, size);
    CFileRD file("fuzz.data");
    char* buffer = nullptr;
    int length = 0;
    const bool ok = file.Read(&buffer, &length);
    constexpr size_t kFrameOverhead = 8; // length prefix and end marker
    if (buffer != nullptr) {
        // A payload never claims more than the file holds, and it is zero-terminated.
        if (length <= 0 || static_cast<size_t>(length) + 4 > size || buffer[length] != '\0') {
            std::abort();
        }
    } else if (ok) {
        std::abort();
    }
    if (ok && static_cast<size_t>(length) + kFrameOverhead > size) {
        std::abort();
    }
    CFileRD::ReleaseBuff(buffer);
    return 0;
}
