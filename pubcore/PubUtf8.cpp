#include "PubUtf8.h"

namespace pubcore {
namespace {

// Reads the sequence at i: returns its length in bytes and whether it is a whole valid character.
// An invalid one covers the maximal invalid subpart (at least one byte), as the Unicode
// replacement practice counts them.
size_t sequenceAt(const std::string& s, size_t i, bool& valid) {
    const unsigned char b0 = static_cast<unsigned char>(s[i]);
    valid = false;
    if (b0 < 0x80) {
        valid = true;
        return 1;
    }
    size_t len = 0;
    unsigned char lo = 0x80; // bounds of the second byte; later bytes are 0x80..0xBF
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        lo = b0 == 0xE0 ? 0xA0 : 0x80; // no overlong forms
        hi = b0 == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        lo = b0 == 0xF0 ? 0x90 : 0x80;
        hi = b0 == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    } else {
        return 1;
    }
    size_t k = 1;
    while (k < len && i + k < s.size()) {
        const unsigned char b = static_cast<unsigned char>(s[i + k]);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) {
            break;
        }
        ++k;
    }
    valid = k == len;
    return k;
}

} // namespace

std::string utf8Sanitize(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        bool valid = false;
        const size_t len = sequenceAt(text, i, valid);
        if (valid) {
            out.append(text, i, len);
        } else {
            out += "\xEF\xBF\xBD";
        }
        i += len;
    }
    return out;
}

std::string utf8CutToBytes(const std::string& text, size_t maxBytes) {
    size_t end = 0;
    while (end < text.size()) {
        bool valid = false;
        const size_t len = sequenceAt(text, end, valid);
        if (!valid || end + len > maxBytes) {
            break;
        }
        end += len;
    }
    return text.substr(0, end);
}

bool utf8IsValid(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        bool valid = false;
        i += sequenceAt(text, i, valid);
        if (!valid) {
            return false;
        }
    }
    return true;
}

} // namespace pubcore
