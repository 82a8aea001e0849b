// A WebSocket client for the service's tests (Boost.Beast, blocking, with a bounded wait on
// every step): the upgrade to a path with an optional Origin, then binary messages.
#pragma once
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace rankdtest {

class WsClient {
public:
    static constexpr auto kStepLimit = std::chrono::seconds(3);

    // Opens the connection and upgrades; false with *status the HTTP status of a refusal (0 when
    // the connection itself failed or the service closed it).
    bool open(uint16_t port, const std::string& path = "/rank", const std::string& origin = "",
              int* status = nullptr, const std::string& forwardedFor = "", const std::string& source = "") {
        namespace beast = boost::beast;
        namespace http = beast::http;
        beast::error_code ec;
        if (!source.empty()) {
            auto& s = m_ws.next_layer().socket();
            s.open(boost::asio::ip::tcp::v4(), ec);
            s.bind(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address(source), 0), ec);
            if (ec) {
                return false;
            }
        }
        m_ws.next_layer().expires_after(kStepLimit);
        m_ws.next_layer().connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port),
                                  ec);
        if (ec) {
            return false;
        }
        m_ws.set_option(beast::websocket::stream_base::decorator([origin, forwardedFor](beast::websocket::request_type& r) {
            if (!origin.empty()) {
                r.set(http::field::origin, origin);
            }
            if (!forwardedFor.empty()) {
                r.set("X-Forwarded-For", forwardedFor);
            }
        }));
        beast::websocket::response_type res;
        m_ws.handshake(res, "127.0.0.1:" + std::to_string(port), path, ec);
        if (status) {
            *status = static_cast<int>(res.result_int());
        }
        if (ec) {
            return false;
        }
        m_ws.binary(true);
        return true;
    }

    // Sends one message and reads one answer; false when the service closed instead.
    bool exchange(const std::vector<uint8_t>& message, std::vector<uint8_t>* answer, bool binary = true) {
        boost::beast::error_code ec;
        m_ws.binary(binary);
        m_ws.next_layer().expires_after(kStepLimit);
        m_ws.write(boost::asio::buffer(message), ec);
        if (ec) {
            return false;
        }
        boost::beast::flat_buffer in;
        m_ws.next_layer().expires_after(kStepLimit);
        m_ws.read(in, ec);
        if (ec) {
            return false;
        }
        const auto* p = static_cast<const uint8_t*>(in.cdata().data());
        answer->assign(p, p + in.size());
        return m_ws.got_binary();
    }

    // True when the service ends the connection (a close frame or the socket) within the limit.
    bool closedByService() {
        boost::beast::error_code ec;
        boost::beast::flat_buffer in;
        m_ws.next_layer().expires_after(kStepLimit);
        m_ws.read(in, ec);
        return ec && ec != boost::beast::error::timeout;
    }

private:
    boost::asio::io_context m_io;
    boost::beast::websocket::stream<boost::beast::tcp_stream> m_ws{m_io};
};

} // namespace rankdtest
