// A bounded wait for the network worker in the service's tests.
#pragma once
#include "CNetOper.h"
#include "Wait.h"

namespace rankdtest {

inline bool waitWorkerIdle(CNetOper& worker) {
    return waitUntil([&] { return worker.IsIdle(); });
}

} // namespace rankdtest
