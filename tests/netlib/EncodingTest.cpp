/*
 * Checks the in-place frame encoding against the test peer's own encoder and against bytes worked
 * out by hand, and checks that decoding restores the input.
 */
#include "SPEncrypt.h"

#include "LoopbackPeer.h"

#include <gtest/gtest.h>

#include <vector>

using namespace DBT_CLIENT_LIB;

namespace {
constexpr uint32_t kMask = 0x12345678u;

TEST(Encoding, MatchesThePeerAndRoundTripsForEveryShortLength) {
    // Lengths 0 to 9 cover an empty buffer, zero, one and two whole words, and tails of up to
    // three bytes.
    for (int len = 0; len <= 9; ++len) {
        std::vector<char> original(len);
        for (int i = 0; i < len; ++i) {
            original[i] = static_cast<char>(i * 37 + 11);
        }
        std::vector<char> bytes = original;
        SPEncrypt2_0_EncryptWith(bytes.data(), len, kMask);

        peer::Bytes viaPeer(original.begin(), original.end());
        peer::encodeFrame(viaPeer, kMask);
        EXPECT_EQ(peer::Bytes(bytes.begin(), bytes.end()), viaPeer) << "length " << len;

        SPEncrypt2_0_DecodeWith(bytes.data(), len, kMask);
        EXPECT_EQ(bytes, original) << "length " << len;
    }
}

TEST(Encoding, TrailingBytesAreOnlyInverted) {
    // Three bytes make no whole word, so the mask is not applied: 0x0f simply becomes 0xf0.
    char three[3] = {0x00, 0x0f, static_cast<char>(0xf0)};
    SPEncrypt2_0_EncryptWith(three, 3, kMask);
    EXPECT_EQ(static_cast<uint8_t>(three[0]), 0xff);
    EXPECT_EQ(static_cast<uint8_t>(three[1]), 0xf0);
    EXPECT_EQ(static_cast<uint8_t>(three[2]), 0x0f);

    // The word is masked little-endian: the mask's low byte lands on the first byte.
    char word[4] = {0, 0, 0, 0};
    SPEncrypt2_0_EncryptWith(word, 4, kMask);
    // A zero word shows the inverted mask itself: 0x87 first, 0xed last.
    EXPECT_EQ(static_cast<uint8_t>(word[0]), static_cast<uint8_t>(~0x78));
    EXPECT_EQ(static_cast<uint8_t>(word[3]), static_cast<uint8_t>(~0x12));
}
} // namespace
