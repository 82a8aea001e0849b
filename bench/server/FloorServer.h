// The bare-connection floor for the ranking service's throughput: a few epoll threads on one
// listening socket, each taking every pending connection, reading one length-prefixed request
// and answering the same fixed bytes, then closing. No parsing, no store, no deadline: what a
// fresh-connection exchange costs the kernel and a minimal server on this machine.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace rankdbench {

class FloorServer {
public:
    // `reply`: the exact bytes every connection gets once its request is complete.
    FloorServer(std::vector<char> reply, int threads);
    ~FloorServer();
    FloorServer(const FloorServer&) = delete;
    FloorServer& operator=(const FloorServer&) = delete;

    // Listens on a free port of 127.0.0.1; false and *error otherwise.
    bool start(std::string* error);
    void stop();
    [[nodiscard]] uint16_t port() const { return m_port; }

private:
    void run(int epollFd);

    std::vector<char> m_reply;
    int m_threadCount;
    int m_listenFd = -1;
    int m_stopFd = -1; // an eventfd every thread watches
    uint16_t m_port = 0;
    std::vector<int> m_epollFds;
    std::vector<std::thread> m_threads;
};

} // namespace rankdbench
