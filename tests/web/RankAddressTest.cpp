#include "RankAddress.h"

#include <gtest/gtest.h>

// The address the page's ranking socket opens, from the configured "RankUrl" and the page.
TEST(RankAddress, TheConfiguredAddressWhenThePageCanOpenItElseThePagesOwnHost) {
    struct Case {
        const char* configured;
        const char* protocol;
        const char* expected;
        bool refused; // a reason is given
    };
    const Case cases[] = {
        {"", "http:", "ws://play.example.org:8080/rank", false},
        {"", "https:", "wss://play.example.org:8080/rank", false},
        {"ws://127.0.0.1:6601/rank", "http:", "ws://127.0.0.1:6601/rank", false},
        {"wss://rank.example.org/rank", "https:", "wss://rank.example.org/rank", false},
        {"wss://[::1]:6601/rank", "http:", "wss://[::1]:6601/rank", false},
        {"ws://rank.example.org", "http:", "ws://rank.example.org", false},
        // The browser refuses ws:// from a page served over https.
        {"ws://rank.example.org/rank", "https:", "wss://play.example.org:8080/rank", true},
        // new WebSocket() throws at these; the page's own host stands in.
        {"https://rank.example.org/rank", "http:", "ws://play.example.org:8080/rank", true},
        {"ws://127.0.0.1:6601/rank#x", "http:", "ws://play.example.org:8080/rank", true},
        {"ws://rank example.org/rank", "http:", "ws://play.example.org:8080/rank", true},
        {"ws:///rank", "http:", "ws://play.example.org:8080/rank", true},
        {"ws://", "http:", "ws://play.example.org:8080/rank", true},
        {"ws://host:port/rank", "http:", "ws://play.example.org:8080/rank", true},
        {"ws://host:123456/rank", "http:", "ws://play.example.org:8080/rank", true},
        {"ws://[::1/rank", "http:", "ws://play.example.org:8080/rank", true},
        {"ws://user@host/rank", "http:", "ws://play.example.org:8080/rank", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured);
        std::string why = "stale";
        EXPECT_EQ(ChooseRankUrl(c.configured, c.protocol, "play.example.org:8080", &why), c.expected);
        EXPECT_EQ(!why.empty(), c.refused) << why;
    }
}
