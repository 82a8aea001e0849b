/*
 * Carries one ranking request and its answer over a browser WebSocket, making an event-driven
 * socket look like a blocking call. exchange() frames the request, has open() create the socket on
 * the main thread when none is usable, and lets request() send and wait; drop() closes a socket
 * that failed. The Connection is shared between the waiting thread and the event handlers under
 * its own mutex, while m_exchangeMutex guards which Connection is current. Each exchange has one
 * deadline, fixed before the first attempt and shared by both.
 */
#include "RankSocket.h"

#include "DBTClient.h"
#include "DBTDeploySettings.h"
#include "DBTFrame.h"
#include "Log.h"

#include <emscripten/threading.h>
#include <emscripten/websocket.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <vector>

using DBT_CLIENT_LIB::DBTClient;
using Clock = std::chrono::steady_clock;

// What the socket's events tell the waiting exchange. The events run on the browser's main
// thread; the exchange reads the state under the mutex.
struct RankSocket::Connection {
    enum class State { Connecting, Open, Closed };

    std::mutex mutex;
    std::condition_variable changed;
    EMSCRIPTEN_WEBSOCKET_T handle = 0;
    State state = State::Connecting;
    bool waiting = false;    // a request is out and its answer not yet in
    bool answered = false;   // the answer is in `answer`
    bool unexpected = false; // a text message, or a message no request asked for
    std::vector<char> answer;

    static EM_BOOL onOpen(int, const EmscriptenWebSocketOpenEvent*, void* self) {
        auto* c = static_cast<Connection*>(self);
        std::lock_guard<std::mutex> lock(c->mutex);
        // Only Connecting may become Open, so a close or error already recorded is never
        // overwritten.
        if (c->state == State::Connecting) {
            c->state = State::Open;
        }
        c->changed.notify_all();
        return EM_TRUE;
    }

    static EM_BOOL onMessage(int, const EmscriptenWebSocketMessageEvent* e, void* self) {
        auto* c = static_cast<Connection*>(self);
        std::lock_guard<std::mutex> lock(c->mutex);
        // Takes only the first binary message after a request. Anything else, such as a second
        // message before the waiter wakes, sets unexpected and leaves the stored answer as it is.
        if (!e->isText && c->waiting && !c->answered) {
            c->answer.assign(reinterpret_cast<const char*>(e->data),
                             reinterpret_cast<const char*>(e->data) + e->numBytes);
            c->answered = true;
        } else {
            c->unexpected = true;
        }
        c->changed.notify_all();
        return EM_TRUE;
    }

    static EM_BOOL onError(int, const EmscriptenWebSocketErrorEvent*, void* self) {
        closed(static_cast<Connection*>(self));
        return EM_TRUE;
    }

    static EM_BOOL onClose(int, const EmscriptenWebSocketCloseEvent*, void* self) {
        closed(static_cast<Connection*>(self));
        return EM_TRUE;
    }

    // Errors and closes end in the same state, and Closed is final for a Connection: going on
    // needs a new one.
    static void closed(Connection* c) {
        std::lock_guard<std::mutex> lock(c->mutex);
        c->state = State::Closed;
        c->changed.notify_all();
    }
};

RankSocket::RankSocket(std::string url) : m_url(std::move(url)) {}

RankSocket::~RankSocket() {
    // Waits for an exchange in progress to finish, since that exchange is still using the
    // connection that drop() releases.
    std::lock_guard<std::mutex> one(m_exchangeMutex);
    drop();
}

namespace {
struct Opening {
    const char* url;
    void* connection;
    EMSCRIPTEN_WEBSOCKET_T handle;
};
} // namespace

// On the main thread, in one go: the socket and its handlers. Made one call at a time from the
// worker, the browser could deliver the socket's first event between two of them, unhandled.
void RankSocket::openOnMainThread(int opening) {
    // The proxied call's signature carries an int, so the Opening's address travels as one. The
    // struct sits on the stack of open(), which stays blocked until this function returns.
    auto* o = reinterpret_cast<Opening*>(static_cast<uintptr_t>(opening));
    EmscriptenWebSocketCreateAttributes attributes;
    emscripten_websocket_init_create_attributes(&attributes);
    attributes.url = o->url;
    attributes.protocols = nullptr;
    attributes.createOnMainThread = EM_TRUE;
    o->handle = emscripten_websocket_new(&attributes);
    // No handler is installed for a failed socket; open() sees the same handle value, logs it and
    // frees the Connection.
    if (o->handle <= 0) {
        return;
    }
    emscripten_websocket_set_onopen_callback_on_thread(o->handle, o->connection, &Connection::onOpen,
                                                       EM_CALLBACK_THREAD_CONTEXT_MAIN_BROWSER_THREAD);
    emscripten_websocket_set_onmessage_callback_on_thread(o->handle, o->connection, &Connection::onMessage,
                                                          EM_CALLBACK_THREAD_CONTEXT_MAIN_BROWSER_THREAD);
    emscripten_websocket_set_onerror_callback_on_thread(o->handle, o->connection, &Connection::onError,
                                                        EM_CALLBACK_THREAD_CONTEXT_MAIN_BROWSER_THREAD);
    emscripten_websocket_set_onclose_callback_on_thread(o->handle, o->connection, &Connection::onClose,
                                                        EM_CALLBACK_THREAD_CONTEXT_MAIN_BROWSER_THREAD);
}

std::unique_ptr<RankSocket::Connection> RankSocket::open() {
    auto c = std::make_unique<Connection>();
    Opening o{m_url.c_str(), c.get(), 0};
    emscripten_sync_run_in_main_runtime_thread(EM_FUNC_SIG_VI, &RankSocket::openOnMainThread,
                                               static_cast<int>(reinterpret_cast<uintptr_t>(&o)));
    if (o.handle <= 0) {
        logPrint("ranking: cannot open a WebSocket to %s (%d)", m_url.c_str(), static_cast<int>(o.handle));
        return nullptr;
    }
    // Set after the handlers are live, which is fine without the lock because no handler reads
    // handle; request() and drop() do, and they run later.
    c->handle = o.handle;
    return c;
}

void RankSocket::drop() {
    // Nothing to do without a connection, so exchange() can call this before every open, the first
    // included.
    if (!m_connection) {
        return;
    }
    // Deleting the socket takes its event handlers away on the main thread, so no event can
    // reach the connection's state once it is released.
    emscripten_websocket_close(m_connection->handle, 1000, nullptr);
    emscripten_websocket_delete(m_connection->handle);
    m_connection.reset();
}

RankSocket::Outcome RankSocket::request(Connection& c, const std::string& message, Clock::time_point deadline,
                                        char** reply, int* replyLength) {
    using State = Connection::State;
    {
        std::unique_lock<std::mutex> lock(c.mutex);
        // The wait returns at once on a reused connection that is already Open. If the deadline
        // passes while still Connecting the result is Failed; a socket that closed first gives
        // ClosedBeforeAnswer.
        if (!c.changed.wait_until(lock, deadline, [&] { return c.state != State::Connecting; }) ||
            c.state != State::Open) {
            return c.state == State::Closed ? Outcome::ClosedBeforeAnswer : Outcome::Failed;
        }
        // Set before sending, because the answer may arrive before the send call returns, and
        // onMessage would count it as unexpected if waiting were still false. Clearing the other
        // fields discards what an earlier exchange left.
        c.waiting = true;
        c.answered = false;
        c.unexpected = false;
        c.answer.clear();
    }
    // Sent with the mutex released: the call is proxied to the main thread, where a handler may be
    // waiting for that same mutex, and holding it here could block both threads.
    if (emscripten_websocket_send_binary(c.handle, const_cast<char*>(message.data()),
                                         static_cast<uint32_t>(message.size())) != EMSCRIPTEN_RESULT_SUCCESS) {
        return Outcome::ClosedBeforeAnswer;
    }
    std::vector<char> answer;
    {
        std::unique_lock<std::mutex> lock(c.mutex);
        // On a timeout this returns with none of the three conditions met, and the test of
        // answered below treats that as Failed.
        c.changed.wait_until(lock, deadline, [&] { return c.answered || c.unexpected || c.state == State::Closed; });
        c.waiting = false;
        // An answer counts even if the socket closed right after it, as answered is tested before
        // the state.
        if (!c.answered) {
            // A connection that closed before any answer may have been one the service had
            // already dropped; a deadline or a stray message fails the exchange.
            return c.state == State::Closed && !c.unexpected ? Outcome::ClosedBeforeAnswer : Outcome::Failed;
        }
        answer.swap(c.answer);
        c.answered = false;
    }
    // The answer as TCP carries it: the prefix announces exactly the rest of the message.
    if (answer.size() < static_cast<size_t>(DBTClient::kPrefixSize)) {
        return Outcome::Failed;
    }
    const int32_t announced = DBT_CLIENT_LIB::DBTFrameGetPrefix(reinterpret_cast<const unsigned char*>(answer.data()));
    // Checked before the length is used for allocating and copying. With the 4-byte prefix, a
    // 14-byte message must announce exactly 10; a negative, too large or differing number fails
    // the exchange.
    if (announced < 0 || announced > DBTClient::kMaxReplyLength ||
        static_cast<size_t>(announced) != answer.size() - DBTClient::kPrefixSize) {
        return Outcome::Failed;
    }
    // Allocated with new[] and handed to the caller through *reply, which is written only on the
    // way to Answered. On every failure it keeps the null that exchange() put there.
    auto* buf = new char[static_cast<size_t>(announced) + 1];
    std::memcpy(buf, answer.data() + DBTClient::kPrefixSize, static_cast<size_t>(announced));
    DBT_CLIENT_LIB::DBTFrameDecode(buf, announced, DBT_CLIENT_LIB::GetDeployMask());
    *reply = buf;
    *replyLength = announced;
    return Outcome::Answered;
}

bool RankSocket::exchange(const char*, uint16_t, char* frame, int length, char** reply, int* replyLength) {
    *reply = nullptr;
    *replyLength = 0;
    if (frame == nullptr || length < 0) {
        return false;
    }
    std::lock_guard<std::mutex> one(m_exchangeMutex);
    // Taken after the mutex, so time spent waiting for another thread's exchange does not use up
    // this one's limit.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(DBTClient::ExchangeLimitFor(length));
    // Encodes in place, so the caller's buffer is changed. It happens once, ahead of the loop, and
    // a second attempt sends the same message bytes.
    DBT_CLIENT_LIB::DBTFrameEncode(frame, length, DBT_CLIENT_LIB::GetDeployMask());
    std::string message(static_cast<size_t>(DBTClient::kPrefixSize) + static_cast<size_t>(length), '\0');
    DBT_CLIENT_LIB::DBTFramePutPrefix(reinterpret_cast<unsigned char*>(message.data()), static_cast<uint32_t>(length));
    std::memcpy(message.data() + DBTClient::kPrefixSize, frame, static_cast<size_t>(length));

    // A reused connection that closes before answering leaves fresh false, so a second pass opens
    // a new socket. If that one closes too, fresh is true and the loop ends.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool fresh = false;
        if (m_connection) {
            std::lock_guard<std::mutex> lock(m_connection->mutex);
            if (m_connection->state == Connection::State::Closed) {
                fresh = true; // dropped below, outside its lock
            }
        }
        if (fresh || !m_connection) {
            drop();
            m_connection = open();
            fresh = true;
            if (!m_connection) {
                return false;
            }
        }
        const Outcome outcome = request(*m_connection, message, deadline, reply, replyLength);
        if (outcome == Outcome::Answered) {
            m_saidFailure = false;
            return true;
        }
        // Dropped after every failure, not only a close: a late answer on a kept socket could be
        // taken for the answer to the next request.
        drop();
        if (outcome == Outcome::Failed || fresh || Clock::now() >= deadline) {
            break;
        }
    }
    // Logs the first failure of a run only; the next answered exchange clears the flag.
    if (!m_saidFailure) {
        m_saidFailure = true;
        logPrint("ranking: no answer from %s", m_url.c_str());
    }
    return false;
}
