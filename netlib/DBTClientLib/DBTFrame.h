// The service frame in one place, for the client and the service alike: the 4-byte length
// prefix, the in-place payload encoding and the 12-byte header. No sockets here.
#pragma once
#include "ICmdManager.h"

#include <cstdint>
#include <vector>

namespace DBT_CLIENT_LIB {

inline constexpr int FRAME_PREFIX_SIZE = 4;

// The length prefix: the frame's length, counting only the bytes after the prefix. Read back
// as a signed value, so a negative announcement can be told apart.
void DBTFramePutPrefix(unsigned char* prefix, uint32_t frameLength);
[[nodiscard]] int32_t DBTFrameGetPrefix(const unsigned char* prefix);

// The version 2.0 payload encoding of a whole frame (header and body), in place.
void DBTFrameEncode(char* frame, int length, uint32_t mask);
void DBTFrameDecode(char* frame, int length, uint32_t mask);

// Writes the 12-byte header at the start of `frame`.
void DBTFramePutHeader(char* frame, const SProtoData& head);
// Reads the header of a frame of at least PROTO_HEADER_SIZE bytes.
[[nodiscard]] SProtoData DBTFrameGetHeader(const char* frame);

// A whole decoded frame: header of the given kind and command, then the body.
[[nodiscard]] std::vector<char> DBTFrameBuild(uint16_t kind, uint32_t cmdId, const char* body,
                                              int bodyLength);
// The bytes that travel for a decoded frame: prefix, then the frame encoded with `mask`.
[[nodiscard]] std::vector<char> DBTFrameToWire(const std::vector<char>& frame, uint32_t mask);

// The body of a decoded reply to `cmdId`, or null when the header is not that reply (kind 4097,
// the same command id, and a body that fits in `length`).
[[nodiscard]] const char* DBTFrameReplyBody(const char* frame, int length, uint32_t cmdId, int* bodyLength);

} // namespace DBT_CLIENT_LIB
