// A whole exchange of the client over a real connection on 127.0.0.1: a peer thread in this
// process reads the request and answers with the input, then closes; the client runs one command
// through its transport and decoder. The first byte picks the command and whether the rest goes
// out as raw wire bytes (a hostile length prefix, a cut reply) or as a frame the peer prefixes and
// encodes. The peer always closes after writing, so no input makes the client wait for a limit.
#include "CCmdManager.h"
#include "DBTDeploySettings.h"
#include "PubCore.h"
#include "SPEncrypt.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

using namespace DBT_CLIENT_LIB;

namespace {

bool readExact(int fd, char* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t k = ::recv(fd, out + got, n - got, 0);
        if (k <= 0) {
            return false;
        }
        got += static_cast<size_t>(k);
    }
    return true;
}

class Peer {
public:
    Peer() {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
            ::listen(m_listen, 16) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            std::abort();
        }
        m_port = ntohs(a.sin_port);
        std::thread([this] { run(); }).detach(); // lives as long as the fuzzing process
    }
    [[nodiscard]] uint16_t port() const { return m_port; }
    // The bytes the next connection gets as its answer.
    void setAnswer(std::vector<char> wire) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answer = std::move(wire);
    }

private:
    void run() {
        for (;;) {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0) {
                continue;
            }
            serve(fd);
            // The client has closed by now: a reset leaves no TIME_WAIT behind on either side.
            linger off{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof(off));
            ::close(fd);
        }
    }
    void serve(int fd) {
        char prefix[4];
        if (!readExact(fd, prefix, sizeof(prefix))) {
            return;
        }
        std::vector<char> request(pubcore::getLe32(prefix));
        if (request.size() > (1u << 16) || !readExact(fd, request.data(), request.size())) {
            return;
        }
        std::vector<char> answer;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            answer = m_answer;
        }
        size_t sent = 0;
        while (sent < answer.size()) {
            const ssize_t k = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
            if (k <= 0) {
                return;
            }
            sent += static_cast<size_t>(k);
        }
        ::shutdown(fd, SHUT_WR);
        char drain[256];
        while (::recv(fd, drain, sizeof(drain), 0) > 0) {
        }
    }

    int m_listen = -1;
    uint16_t m_port = 0;
    std::mutex m_mutex; // guards m_answer
    std::vector<char> m_answer;
};

Peer& peer() {
    static Peer* p = new Peer();
    return *p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) {
        return 0;
    }
    const uint8_t pick = data[0];
    std::vector<char> wire;
    if (pick & 4) {
        wire.assign(data + 1, data + size);
    } else {
        std::vector<char> frame(data + 1, data + size);
        SPEncrypt2_0_Encrypt(frame.data(), static_cast<int>(frame.size()));
        wire.resize(4);
        pubcore::putLe32(wire.data(), static_cast<uint32_t>(frame.size()));
        wire.insert(wire.end(), frame.begin(), frame.end());
    }
    peer().setAnswer(std::move(wire));

    static CCmdManager* mgr = [] {
        auto* m = new CCmdManager();
        m->init("127.0.0.1", peer().port());
        return m;
    }();
    switch (pick & 3) {
    case 0:
        (void)mgr->CreateUser(SUserCreateParam{});
        break;
    case 1:
        (void)mgr->ModifyUserName(SUserInfo{});
        break;
    case 2: {
        SPointSetParam p;
        p.points.resize(1 + (pick >> 5));
        std::list<eErrCode> codes;
        (void)mgr->SetMissionPoints(p, codes);
        break;
    }
    default: {
        std::list<SPointSearchMyPostionResult> rows;
        (void)mgr->SearchMyPostion(SPointSearchMyPostion{}, rows);
        break;
    }
    }
    return 0;
}
