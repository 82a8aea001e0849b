/*
 * Builds and reads service frames as plain bytes. On the way out a header and body become one
 * frame, which is then encoded and put behind its length prefix; on the way in a decoded frame's
 * header is checked before its body is handed out. Multi-byte fields are written little-endian
 * byte by byte, so the layout does not depend on the host's byte order or struct padding.
 */
#include "DBTFrame.h"

#include "PubCore.h"
#include "SPEncrypt.h"

#include <cstring>

namespace DBT_CLIENT_LIB {
namespace {
constexpr int kKindOffset = 2;
constexpr int kCmdOffset = 4;
constexpr int kLengthOffset = 8;

auto* bytes(char* p) {
    return reinterpret_cast<unsigned char*>(p);
}
auto* bytes(const char* p) {
    return reinterpret_cast<const unsigned char*>(p);
}
} // namespace

void DBTFramePutPrefix(unsigned char* prefix, uint32_t frameLength) {
    pubcore::putLe32(prefix, frameLength);
}

// The bytes FF FF FF FF come back as -1, which lets the caller refuse them with a sign test.
int32_t DBTFrameGetPrefix(const unsigned char* prefix) {
    return static_cast<int32_t>(pubcore::getLe32(prefix));
}

void DBTFrameEncode(char* frame, int length, uint32_t mask) {
    SPEncrypt2_0_EncryptWith(frame, length, mask);
}

void DBTFrameDecode(char* frame, int length, uint32_t mask) {
    SPEncrypt2_0_DecodeWith(frame, length, mask);
}

void DBTFramePutHeader(char* frame, const SProtoData& head) {
    frame[0] = static_cast<char>(head.byte0);
    frame[1] = static_cast<char>(head.byte1);
    // Low byte first: kind 4097 (0x1001) is stored as 01 10.
    frame[kKindOffset] = static_cast<char>(head.kind & 0xff);
    frame[kKindOffset + 1] = static_cast<char>(head.kind >> 8);
    pubcore::putLe32(frame + kCmdOffset, head.cmdId);
    pubcore::putLe32(frame + kLengthOffset, head.bodyLength);
}

SProtoData DBTFrameGetHeader(const char* frame) {
    SProtoData head;
    head.byte0 = static_cast<uint8_t>(frame[0]);
    head.byte1 = static_cast<uint8_t>(frame[1]);
    // Read through unsigned bytes, because a plain char of 0x80 or more could sign-extend and
    // spoil the other half.
    head.kind = static_cast<uint16_t>(bytes(frame)[kKindOffset] | bytes(frame)[kKindOffset + 1] << 8);
    head.cmdId = pubcore::getLe32(frame + kCmdOffset);
    head.bodyLength = pubcore::getLe32(frame + kLengthOffset);
    return head;
}

std::vector<char> DBTFrameBuild(uint16_t kind, uint32_t cmdId, const char* body, int bodyLength) {
    const int n = bodyLength > 0 ? bodyLength : 0;
    // The vector starts zero-filled, so a null body with a positive length yields a body of zeros.
    std::vector<char> frame(static_cast<size_t>(PROTO_HEADER_SIZE + n));
    SProtoData head;
    head.kind = kind;
    head.cmdId = cmdId;
    head.bodyLength = static_cast<uint32_t>(n);
    DBTFramePutHeader(frame.data(), head);
    if (n > 0 && body) {
        std::memcpy(frame.data() + PROTO_HEADER_SIZE, body, static_cast<size_t>(n));
    }
    return frame;
}

// Encodes a copy, leaving the input decoded. The prefix stays unencoded, so the receiver can read
// the length first: a 20-byte body makes a 32-byte frame and 36 bytes on the wire.
std::vector<char> DBTFrameToWire(const std::vector<char>& frame, uint32_t mask) {
    std::vector<char> wire(FRAME_PREFIX_SIZE + frame.size());
    DBTFramePutPrefix(bytes(wire.data()), static_cast<uint32_t>(frame.size()));
    if (!frame.empty()) {
        std::memcpy(wire.data() + FRAME_PREFIX_SIZE, frame.data(), frame.size());
    }
    DBTFrameEncode(wire.data() + FRAME_PREFIX_SIZE, static_cast<int>(frame.size()), mask);
    return wire;
}

// The result points into `frame` and lives only as long as it does. *bodyLength is written only on
// success.
const char* DBTFrameReplyBody(const char* frame, int length, uint32_t cmdId, int* bodyLength) {
    if (!frame || length < PROTO_HEADER_SIZE) {
        return nullptr;
    }
    SProtoData head = DBTFrameGetHeader(frame);
    if (head.kind != PROTO_KIND_REPLY || head.cmdId != cmdId) {
        return nullptr;
    }
    // Added in 64 bits, since in 32 bits a body length of 0xFFFFFFF8 plus 12 would wrap to 4 and
    // pass. Bytes after the body are allowed.
    if (PROTO_HEADER_SIZE + static_cast<uint64_t>(head.bodyLength) > static_cast<uint64_t>(length)) {
        return nullptr;
    }
    *bodyLength = static_cast<int>(head.bodyLength);
    return frame + PROTO_HEADER_SIZE;
}

} // namespace DBT_CLIENT_LIB
