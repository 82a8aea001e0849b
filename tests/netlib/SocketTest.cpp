#include "SWL_Public.h"

#include "NetTestUtil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace DBT_CLIENT_LIB;

namespace {

// A TCP connection on 127.0.0.1: our end is owned by a handle, the other end is a plain socket.
struct HandlePair {
    HandlePair() {
        SWL_Init();
        int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        EXPECT_EQ(::listen(listener, 1), 0);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        handle.reset(SWL_TCP_Connect(ntohs(a.sin_port), a.sin_addr.s_addr, 0, 1000));
        other = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        EXPECT_NE(handle, nullptr);
        EXPECT_GE(other, 0);
    }
    ~HandlePair() {
        if (other >= 0) {
            ::close(other);
        }
    }
    SWL_TCP_HandlePtr handle;
    int other = -1;
};

TEST(SwlAddress, StrictDottedQuad) {
    struct Case {
        const char* text;
        bool ok;
        uint8_t octets[4];
    };
    const Case cases[] = {
        {"10.0.0.1", true, {10, 0, 0, 1}},
        {"10.0.0.1 and more", true, {10, 0, 0, 1}},
        {"255.255.255.255", true, {255, 255, 255, 255}},
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"10.0.0", false, {}},
        {"10.0.0.256", false, {}},
        {"10.0.0.1.5", false, {}},
        {"1a.0.0.1", false, {}},
        {"-1.0.0.1", false, {}},
        {"+1.0.0.1", false, {}},
        {"10..0.1", false, {}},
        {"10.0.0.1x", false, {}},
        {"", false, {}},
        {nullptr, false, {}},
    };
    for (const auto& c : cases) {
        uint32_t addr = 0xdeadbeef;
        int rc = SWL_inet_aton(c.text, &addr);
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(rc, c.ok ? 0 : -1);
        if (c.ok) {
            uint32_t expect;
            std::memcpy(&expect, c.octets, 4);
            EXPECT_EQ(addr, expect);
        }
    }
}

TEST(SwlAddress, DottedTextFirstOctetFirst) {
    char text[SWL_ADDR_TEXT_SIZE];
    EXPECT_EQ(SWL_inet_ntoa_r(inet_addr("1.2.3.4"), text), 7);
    EXPECT_STREQ(text, "1.2.3.4");
    EXPECT_EQ(SWL_inet_ntoa_r(inet_addr("255.255.255.255"), text), 15);
    EXPECT_STREQ(text, "255.255.255.255");
}

TEST(SwlConnect, ZeroTimeLimitNeverYieldsAHandle) {
    peer::LoopbackPeer listener(0);
    EXPECT_EQ(SWL_TCP_Connect1(listener.port(), "127.0.0.1", 0, 0), nullptr);
    SWL_TCP_HandlePtr h(SWL_TCP_Connect1(listener.port(), "127.0.0.1", 0, 1000));
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(SWL_TCP_Connect1(listener.port(), "localhost", 0, 1000), nullptr); // not dotted
}

TEST(SwlConnect, RefusedConnectionYieldsNoHandle) {
    // Nothing listens: the attempt ends at once with the refusal, which the connect must see.
    EXPECT_EQ(SWL_TCP_Connect1(nettest::closedPort(), "127.0.0.1", 0, 1000), nullptr);
}

TEST(SwlRecvAll, InactivityLimitReturnsWhatArrived) {
    HandlePair p;
    ASSERT_EQ(::send(p.other, "ab", 2, 0), 2);
    char buf[4];
    EXPECT_EQ(p.handle->RecvAll(buf, 4, 100), 2);
    EXPECT_FALSE(p.handle->IsBroken());
    // A limit of 0 returns as soon as nothing is waiting.
    EXPECT_EQ(p.handle->RecvAll(buf, 4, 0), 0);
    // End of stream stops at once with what came.
    ASSERT_EQ(::send(p.other, "c", 1, 0), 1);
    ::close(p.other);
    p.other = -1;
    EXPECT_EQ(p.handle->RecvAll(buf, 4, 60000), 1);
}

TEST(SwlSendAll, LimitCountsFromTheStartAndBrokenRefuses) {
    HandlePair p;
    // Nobody reads: the buffers fill and the call gives up with a partial count.
    std::vector<char> big(16 << 20, 'x');
    int sent = p.handle->SendAll(big.data(), static_cast<int>(big.size()), 100);
    EXPECT_GE(sent, 0);
    EXPECT_LT(sent, static_cast<int>(big.size()));
    EXPECT_FALSE(p.handle->IsBroken());

    ::close(p.other);
    p.other = -1;
    // The peer is gone: once its reset has arrived, a send fails hard (a signal would end us).
    int rc = 0;
    for (int i = 0; i < 100 && rc != -1; ++i) {
        rc = p.handle->SendAll("abcd", 4, 1000);
        if (rc != -1) {
            ::usleep(10000);
        }
    }
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(p.handle->IsBroken());
    EXPECT_EQ(p.handle->SendAll("abcd", 4, 1000), -1);
    char c;
    EXPECT_EQ(p.handle->Recv(&c, 1), -1);
}

TEST(SwlLimits, SendAllCountsFromTheStartRecvAllFromTheLastByte) {
    using Clock = std::chrono::steady_clock;
    {
        // The reader keeps taking a little, so there is progress all the time; the limit still
        // ends the call about 150 ms after it began.
        HandlePair p;
        std::atomic<bool> stop{false};
        std::thread reader([&] {
            char buf[4096];
            for (auto until = Clock::now() + std::chrono::seconds(3); !stop && Clock::now() < until;) {
                ::recv(p.other, buf, sizeof(buf), MSG_DONTWAIT);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        std::vector<char> big(16 << 20, 'x');
        auto t0 = Clock::now();
        int sent = p.handle->SendAll(big.data(), static_cast<int>(big.size()), 150);
        auto took = Clock::now() - t0;
        stop = true;
        reader.join();
        EXPECT_GT(sent, 0);
        EXPECT_LT(sent, static_cast<int>(big.size()));
        EXPECT_LT(took, std::chrono::milliseconds(1500));
    }
    {
        // One byte every 30 ms: each gap is well under the 150 ms limit, the whole is not.
        HandlePair p;
        std::thread writer([&] {
            for (int i = 0; i < 8; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                ::send(p.other, "z", 1, MSG_NOSIGNAL);
            }
        });
        char buf[8];
        auto t0 = Clock::now();
        EXPECT_EQ(p.handle->RecvAll(buf, 8, 150), 8);
        EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(200));
        writer.join();
    }
    {
        // The same trickle within a deadline: the call ends there, progress or not, and a send
        // likewise stops at the deadline before its own limit.
        HandlePair p;
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            for (int i = 0; i < 40 && !stop; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                ::send(p.other, "z", 1, MSG_NOSIGNAL);
            }
        });
        char buf[40];
        const int got = p.handle->RecvAllWithin(buf, 40, 150, SWL_Deadline::in(200));
        stop = true;
        writer.join();
        EXPECT_GT(got, 0);
        EXPECT_LT(got, 40);
        std::vector<char> big(16 << 20, 'x');
        const int sent =
            p.handle->SendAllWithin(big.data(), static_cast<int>(big.size()), 60000, SWL_Deadline::in(100));
        EXPECT_GE(sent, 0);
        EXPECT_LT(sent, static_cast<int>(big.size()));
    }
}

TEST(SwlPrintError, SourceFunctionLineThenTheSystemText) {
    testing::internal::CaptureStderr();
    errno = ECONNREFUSED;
    SWL_PrintError("SWL_Public.cpp", "SendAll", 42);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, std::string("SWL_Public.cpp SendAll 42 : ") + std::strerror(ECONNREFUSED) + "\n");
}

} // namespace
