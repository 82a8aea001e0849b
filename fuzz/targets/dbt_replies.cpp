// The reply decoders of the command set: any decoded reply frame handed to the decoder of any of
// the four commands. The first byte picks the decoder (and, for an upload, the entry count); the
// rest is the frame, header included. Every decoded name must come out valid UTF-8.
#include "CCmdManager.h"
#include "PubUtf8.h"

#include <cstdlib>
#include <cstring>
#include <list>
#include <string>

using namespace DBT_CLIENT_LIB;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const uint8_t pick = data[0];
    const int length = static_cast<int>(size - 1);
    // The decoders own the reply and release it with array delete.
    char* reply = new char[size];
    std::memcpy(reply, data + 1, size - 1);
    CCmdManager mgr;
    switch (pick & 3) {
    case 0:
        (void)mgr.DecodeCreateUser(reply, length);
        break;
    case 1:
        (void)mgr.DecodeEditUserName(reply, length);
        break;
    case 2: {
        std::list<eErrCode> codes;
        const int entries = pick >> 2;
        if (mgr.DecodeSetPoints(reply, length, entries, codes) == ERR_SUCCESS &&
            codes.size() != static_cast<size_t>(entries)) {
            std::abort();
        }
        break;
    }
    default: {
        std::list<SPointSearchMyPostionResult> rows;
        (void)mgr.DecodeSearchMyPostion(reply, length, rows);
        for (const auto& r : rows) {
            const size_t n = strnlen(r.name, sizeof(r.name));
            if (n == sizeof(r.name) || !pubcore::utf8IsValid(std::string(r.name, n))) {
                std::abort(); // an unterminated or broken name would reach the screen
            }
        }
        break;
    }
    }
    return 0;
}
