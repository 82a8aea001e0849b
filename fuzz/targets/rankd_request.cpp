// The ranking service's request decoder: any bytes as one request, read as the service reads a
// connection (prefix, masked frame) or, when the first byte says so, as an already decoded frame
// whose header is made to fit, so that the fuzzer reaches the command bodies quickly. Every
// answer must be a well-formed reply to the request's command.
#include "DBTDeploySettings.h"
#include "DBTFrame.h"
#include "FuzzSupport.h"
#include "RankProtocol.h"
#include "SqliteRankStore.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace DBT_CLIENT_LIB;

namespace {

constexpr int32_t kGameId = DBTDeploySettings::kDefaultGameId;
constexpr int kMaxFrameBytes = 4096; // the service's frame cap
constexpr int kRunsPerStore = 4096;  // a fresh store now and then keeps the tables small

rankd::RankStore& store() {
    static std::unique_ptr<rankd::SqliteRankStore> s;
    static int runs = 0;
    if (s == nullptr || ++runs % kRunsPerStore == 0) {
        s.reset();
        const std::string path = fuzzsupport::writableDir() + "rank.db";
        std::remove(path.c_str());
        std::remove((path + "-wal").c_str());
        std::remove((path + "-shm").c_str());
        std::string error;
        s = rankd::SqliteRankStore::open(path, &error);
        if (s == nullptr) {
            std::fprintf(stderr, "rank store: %s\n", error.c_str());
            std::abort();
        }
    }
    return *s;
}

void checkReply(const std::vector<char>& frame, const rankd::Handled& handled) {
    if (handled.reply.empty()) {
        return;
    }
    if (frame.size() < static_cast<size_t>(PROTO_HEADER_SIZE)) {
        std::abort(); // nothing to answer to
    }
    const uint32_t cmd = DBTFrameGetHeader(frame.data()).cmdId;
    int bodyLength = -1;
    if (DBTFrameReplyBody(handled.reply.data(), static_cast<int>(handled.reply.size()), cmd, &bodyLength) ==
        nullptr) {
        std::abort(); // an answer the client would take as malformed
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    std::vector<char> frame;
    if ((data[0] & 1) == 0) {
        // As from a connection: the prefix, then the masked frame.
        if (size < 1 + FRAME_PREFIX_SIZE) {
            return 0;
        }
        const int32_t length = DBTFrameGetPrefix(data + 1);
        const size_t rest = size - 1 - FRAME_PREFIX_SIZE;
        if (length < PROTO_HEADER_SIZE || length > kMaxFrameBytes || static_cast<size_t>(length) > rest) {
            return 0; // the service closes such a connection without reading on
        }
        frame.assign(data + 1 + FRAME_PREFIX_SIZE, data + 1 + FRAME_PREFIX_SIZE + length);
        DBTFrameDecode(frame.data(), length, DBTDeploySettings::kDefaultMask);
    } else {
        // A decoded frame of command (byte 1) with a header that fits the body.
        if (size < 2) {
            return 0;
        }
        static constexpr uint32_t kCommands[] = {CMD_CREATE_USER, CMD_MODIFY_USER_NAME, CMD_SET_MISSION_POINTS,
                                                 CMD_SEARCH_MY_POSITION};
        const uint32_t cmd = kCommands[data[1] % 4];
        const size_t body = std::min<size_t>(size - 2, kMaxFrameBytes - PROTO_HEADER_SIZE);
        frame = DBTFrameBuild(PROTO_KIND_REQUEST, cmd, reinterpret_cast<const char*>(data + 2),
                              static_cast<int>(body));
    }
    rankd::RankProtocol protocol(store(), kGameId);
    const int n = static_cast<int>(frame.size());
    // The service first answers what needs no store on its network thread; what it leaves to
    // the store, and the "storage failed" answer of a late store call, must be well-formed too.
    const rankd::Handled early = protocol.answerWithoutStore(frame.data(), n);
    if (!early.needsStore) {
        checkReply(frame, early);
    } else if (!early.reply.empty()) {
        std::abort(); // an answer and a store call at once
    }
    const rankd::Handled handled = protocol.handle(frame.data(), n);
    checkReply(frame, handled);
    if (early.needsStore) {
        checkReply(frame, rankd::RankProtocol::storeFailed(frame.data(), n, "late"));
    } else if (handled.reply != early.reply) {
        std::abort(); // the early answer differs from the full one
    }
    return 0;
}
