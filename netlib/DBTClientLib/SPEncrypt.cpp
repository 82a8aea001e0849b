#include "SPEncrypt.h"

#include "DBTDeploySettings.h"

namespace DBT_CLIENT_LIB {
namespace {
constexpr int kWord = 4;

void maskWords(unsigned char* p, int length, uint32_t mask) {
    for (int i = 0; i + kWord <= length; i += kWord) {
        uint32_t w = static_cast<uint32_t>(p[i]) | static_cast<uint32_t>(p[i + 1]) << 8 |
                     static_cast<uint32_t>(p[i + 2]) << 16 | static_cast<uint32_t>(p[i + 3]) << 24;
        w ^= mask;
        p[i] = static_cast<unsigned char>(w);
        p[i + 1] = static_cast<unsigned char>(w >> 8);
        p[i + 2] = static_cast<unsigned char>(w >> 16);
        p[i + 3] = static_cast<unsigned char>(w >> 24);
    }
}

void invert(unsigned char* p, int length) {
    for (int i = 0; i < length; ++i) {
        p[i] = static_cast<unsigned char>(~p[i]);
    }
}
} // namespace

void SPEncrypt2_0_EncryptWith(char* bytes, int length, uint32_t mask) {
    if (!bytes || length <= 0) {
        return;
    }
    auto* p = reinterpret_cast<unsigned char*>(bytes);
    maskWords(p, length, mask);
    invert(p, length);
}

void SPEncrypt2_0_DecodeWith(char* bytes, int length, uint32_t mask) {
    if (!bytes || length <= 0) {
        return;
    }
    auto* p = reinterpret_cast<unsigned char*>(bytes);
    invert(p, length);
    maskWords(p, length, mask);
}

int SPEncrypt2_0_Encrypt(char* bytes, int length) {
    SPEncrypt2_0_EncryptWith(bytes, length, GetDeployMask());
    return 0;
}

int SPEncrypt2_0_Decode(char* bytes, int length) {
    SPEncrypt2_0_DecodeWith(bytes, length, GetDeployMask());
    return 0;
}

} // namespace DBT_CLIENT_LIB
