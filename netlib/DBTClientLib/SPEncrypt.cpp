/*
 * Rewrites a frame in place with a word-wise XOR and a byte inversion. Each step undoes itself, so
 * decoding restores the input only when it uses the mask that encoded it.
 */
#include "SPEncrypt.h"

#include "DBTDeploySettings.h"
#include "PubCore.h"

namespace DBT_CLIENT_LIB {
namespace {
constexpr int kWord = 4;

// A tail shorter than one word is left unmasked: with length 10 the words at 0 and 4 are masked,
// while bytes 8 and 9 are changed by the inversion alone.
void maskWords(unsigned char* p, int length, uint32_t mask) {
    for (int i = 0; i + kWord <= length; i += kWord) {
        pubcore::putLe32(p + i, pubcore::getLe32(p + i) ^ mask);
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
