// The ranking's transport in the browser: each exchange of the command set travels over a
// WebSocket to the service's "/rank" path. The request goes out as one binary message holding
// exactly the bytes a TCP exchange sends (the 4-byte length prefix and the encoded frame), and
// the answer is the next binary message, in the same form. One deadline covers the whole
// exchange, the desktop's (DBTClient::ExchangeLimitFor), the connection's opening included.
//
// The connection stays open between exchanges; one that the service closed in the meantime (it
// drops idle ones) is opened afresh, and an exchange that found its reused connection gone before
// an answer is tried once more on a fresh one within the same deadline (every command the
// service knows can be repeated without effect).
//
// The socket lives on the browser's main thread (emscripten's WebSocket calls are proxied
// there and its events arrive there); the exchange runs on the network worker's thread and
// waits for those events on a condition variable, never holding a lock across a proxied call.
#pragma once
#include "FrameExchange.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

class RankSocket : public DBT_CLIENT_LIB::FrameExchange {
public:
    explicit RankSocket(std::string url);
    ~RankSocket() override;
    RankSocket(const RankSocket&) = delete;
    RankSocket& operator=(const RankSocket&) = delete;

    // host and port are the desktop's service address; the socket goes to url instead.
    bool exchange(const char* host, uint16_t port, char* frame, int length, char** reply,
                  int* replyLength) override;

    [[nodiscard]] const std::string& url() const { return m_url; }

private:
    struct Connection;
    enum class Outcome { Answered, ClosedBeforeAnswer, Failed };

    Outcome request(Connection& c, const std::string& message, std::chrono::steady_clock::time_point deadline,
                    char** reply, int* replyLength);
    std::unique_ptr<Connection> open();
    static void openOnMainThread(int opening);
    void drop();

    const std::string m_url;
    std::mutex m_exchangeMutex; // one exchange at a time on the one connection
    std::unique_ptr<Connection> m_connection;
    bool m_saidFailure = false;
};
