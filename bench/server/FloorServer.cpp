/*
 * Each thread started by start() runs run() on an epoll set of its own, which holds the shared
 * listening socket, the shared stop eventfd and the connections that thread accepted. A connection
 * stays with its thread until it is closed, so its bytes need no lock, and the reply is only read
 * once the threads run. stop() ends the threads through the eventfd, and the destructor calls it
 * too.
 */
#include "FloorServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>

namespace rankdbench {
namespace {
constexpr int kMaxEvents = 256;
constexpr size_t kMaxRequest = 4096;
} // namespace

FloorServer::FloorServer(std::vector<char> reply, int threads)
    : m_reply(std::move(reply)), m_threadCount(threads > 0 ? threads : 1) {}

FloorServer::~FloorServer() {
    stop();
}

bool FloorServer::start(std::string* error) {
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // The port stays zero, so bind picks a free one and getsockname writes it back into this
    // struct.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        ::listen(m_listenFd, SOMAXCONN) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        *error = std::string("floor server: ") + std::strerror(errno);
        return false;
    }
    m_port = ntohs(a.sin_port);
    m_stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    for (int i = 0; i < m_threadCount; ++i) {
        int ep = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event ev{};
        // One listening socket sits in every thread's set; the exclusive flag keeps a new
        // connection from waking all of them.
        ev.events = EPOLLIN | EPOLLEXCLUSIVE;
        ev.data.fd = m_listenFd;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, m_listenFd, &ev);
        // Not exclusive and never read, so a single write stays visible until every thread has
        // seen it.
        ev.events = EPOLLIN;
        ev.data.fd = m_stopFd;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, m_stopFd, &ev);
        m_epollFds.push_back(ep);
        m_threads.emplace_back([this, ep] { run(ep); });
    }
    return true;
}

void FloorServer::run(int ep) {
    std::unordered_map<int, std::vector<char>> pending; // connection -> bytes read so far
    epoll_event events[kMaxEvents];
    for (;;) {
        // An interrupted wait gives -1, which skips the loop below and waits again.
        int n = ::epoll_wait(ep, events, kMaxEvents, -1);
        for (int i = 0; i < n; ++i) {
            int fd = events[i].data.fd;
            if (fd == m_stopFd) {
                for (auto& [c, bytes] : pending) {
                    ::close(c);
                }
                return;
            }
            if (fd == m_listenFd) {
                for (;;) {
                    // Another thread may have taken the connection first; the non-blocking socket
                    // then fails here instead of hanging the thread.
                    int c = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (c < 0) {
                        break;
                    }
                    epoll_event ev{};
                    ev.events = EPOLLIN | EPOLLRDHUP;
                    ev.data.fd = c;
                    ::epoll_ctl(ep, EPOLL_CTL_ADD, c, &ev);
                    // The empty entry lets a stop close connections that have sent nothing yet.
                    pending[c];
                }
                continue;
            }
            std::vector<char>& got = pending[fd];
            char buf[kMaxRequest];
            ssize_t k = ::recv(fd, buf, sizeof(buf), 0);
            bool done = k <= 0;
            if (k > 0) {
                got.insert(got.end(), buf, buf + k);
                if (got.size() >= 4) {
                    // Little-endian length, not counting its own 4 bytes: 2C 01 00 00 means 300,
                    // so the reply goes out at 304 bytes. Past kMaxRequest it goes out regardless,
                    // which bounds the buffer.
                    uint32_t want = static_cast<unsigned char>(got[0]) | static_cast<unsigned char>(got[1]) << 8 |
                                    static_cast<unsigned char>(got[2]) << 16 |
                                    static_cast<uint32_t>(static_cast<unsigned char>(got[3])) << 24;
                    if (got.size() >= 4 + static_cast<size_t>(want) || got.size() > kMaxRequest) {
                        (void)!::send(fd, m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
                        done = true;
                    }
                }
            }
            if (done) {
                pending.erase(fd);
                ::close(fd); // closing drops it from the epoll set
            }
        }
    }
}

void FloorServer::stop() {
    // Covers a start that failed and a second call, such as the destructor's after an explicit
    // stop.
    if (m_threads.empty()) {
        return;
    }
    uint64_t one = 1;
    (void)!::write(m_stopFd, &one, sizeof(one));
    for (auto& t : m_threads) {
        // The threads still use the descriptors closed below, so they must end first.
        t.join();
    }
    m_threads.clear();
    for (int ep : m_epollFds) {
        ::close(ep);
    }
    m_epollFds.clear();
    ::close(m_listenFd);
    ::close(m_stopFd);
}

} // namespace rankdbench
