/*
 * Parses the one text line that precedes a connection's own bytes, from a buffer that may still be
 * incomplete. The prefix is compared on as many bytes as have arrived, then the line end is looked
 * for, and only then are the fields split and validated. NeedMore asks for another call with the
 * longer buffer, again from its start. The outputs count only on Ok, since *consumed may already
 * be set when a field turns out Bad.
 */
#include "ProxyHeader.h"

#include "PubCore.h"

#include <arpa/inet.h>
#include <cstring>
#include <string_view>
#include <vector>

namespace rankd {
namespace {

std::vector<std::string_view> splitSpaces(std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i <= s.size()) {
        size_t j = s.find(' ', i);
        if (j == std::string_view::npos) {
            j = s.size();
        }
        // Two spaces in a row yield an empty field, so a TCP4 or TCP6 line with them fails the
        // count of five.
        out.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

bool isAddress(std::string_view text, bool v6) {
    std::string t(text);
    unsigned char buf[16];
    return inet_pton(v6 ? AF_INET6 : AF_INET, t.c_str(), buf) == 1;
}

} // namespace

ProxyHeader::Result ProxyHeader::parse(const char* data, size_t size, std::string* address, uint16_t* port,
                                       size_t* consumed) {
    static constexpr char kStart[] = "PROXY ";
    const size_t startLen = sizeof(kStart) - 1;
    if (std::memcmp(data, kStart, std::min(size, startLen)) != 0) {
        return Result::Bad;
    }
    const char* end = static_cast<const char*>(std::memchr(data, '\n', std::min(size, kMaxLength)));
    if (!end) {
        return size >= kMaxLength ? Result::Bad : Result::NeedMore;
    }
    if (end == data || end[-1] != '\r') {
        return Result::Bad;
    }
    // The prefix matched, so the newline lies past it and this length cannot wrap below zero.
    std::string_view line(data + startLen, static_cast<size_t>(end - 1 - data) - startLen);
    *consumed = static_cast<size_t>(end - data) + 1;
    std::vector<std::string_view> f = splitSpaces(line);
    if (!f.empty() && f[0] == "UNKNOWN") {
        address->clear();
        *port = 0;
        return Result::Ok;
    }
    if (f.size() != 5 || (f[0] != "TCP4" && f[0] != "TCP6")) {
        return Result::Bad;
    }
    const bool v6 = f[0] == "TCP6";
    long long sport = 0;
    long long dport = 0;
    if (!isAddress(f[1], v6) || !isAddress(f[2], v6) || !pubcore::parseIntStrict(f[3], 0, 65535, sport) ||
        !pubcore::parseIntStrict(f[4], 0, 65535, dport)) {
        return Result::Bad;
    }
    address->assign(f[1]);
    *port = static_cast<uint16_t>(sport);
    return Result::Ok;
}

} // namespace rankd
