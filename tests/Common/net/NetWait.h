// Bounded waits on the network worker for tests.
#pragma once
#include "CNetOper.h"
#include "Wait.h"

namespace nettest {

using ::waitUntil;

inline bool waitIdle(CNetOper& worker) {
    return waitUntil([&] { return worker.IsIdle(); });
}

} // namespace nettest
