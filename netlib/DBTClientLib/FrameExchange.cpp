/*
 * Keeps one process-wide exchange behind a mutex; callers get their own shared pointer, so
 * replacing it cannot destroy one in use.
 */
#include "FrameExchange.h"

#include <mutex>

namespace DBT_CLIENT_LIB {

namespace {
std::mutex g_mutex;
std::shared_ptr<FrameExchange> g_exchange;
} // namespace

void SetFrameExchange(std::shared_ptr<FrameExchange> exchange) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_exchange = std::move(exchange);
}

std::shared_ptr<FrameExchange> GetFrameExchange() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_exchange;
}

} // namespace DBT_CLIENT_LIB
