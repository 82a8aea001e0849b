// The error bytes the ranking service answers with (signed bytes in a reply body). 5 and 7 are
// never sent: the client keeps them for its own failures.
#pragma once
#include <cstdint>

namespace rankd {

enum RankError : int8_t {
    RANK_OK = 0,
    RANK_ERR_BAD_FRAME = 1,       // not a request header, or the body length differs from the frame's
    RANK_ERR_BAD_LENGTH = 2,      // the body length is not one this command takes
    RANK_ERR_WRONG_GAME = 3,      // another game id than the one this service serves
    RANK_ERR_BAD_DEVICE = 4,      // the device id is empty or not terminated in its field
    RANK_ERR_NOT_OWNER = 6,       // the user id is unknown or belongs to another device
    RANK_ERR_BAD_NAME = 8,        // not valid UTF-8 of 1 to 31 bytes without control characters
    RANK_ERR_BAD_KEY = 9,         // not this game's "%d_%d_%d_%s" score-table key
    RANK_ERR_BAD_FLAG = 10,       // the comparison flag is neither '1' nor '0'
    RANK_ERR_ORDER_MISMATCH = 11, // the table keeps the other order
    RANK_ERR_UNKNOWN_COMMAND = 12,
    RANK_ERR_STORE_FAILED = 13, // the storage did not answer; try again later
    RANK_ERR_BUSY = 14, // this address made too many registrations or new tables lately; try again later
    RANK_ERR_TOO_MANY_TABLES = 15, // a new table, and the game has as many as the service allows
};

} // namespace rankd
