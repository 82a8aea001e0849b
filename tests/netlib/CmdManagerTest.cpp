/*
 * Runs the command manager against a loopback peer in the same process, which records each request
 * and answers with a prepared reply. A test installs the reply first, then calls a command, which
 * blocks until the answer is decoded, and finally compares the return value and the recorded bytes
 * with the expected layout. Good replies, service error bytes and malformed frames are all
 * covered. The last two tests need no peer: they check how names are cut to a fixed field and how
 * the shared instance is created.
 */
#include "CCmdManager.h"
#include "FrameExchange.h"

#include "NetTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace DBT_CLIENT_LIB;
using peer::Bytes;
using peer::Reply;
using peer::Request;

namespace {

// The peer is declared before the manager, so its port exists when SetUp runs and it is destroyed
// after the manager.
class Commands : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_mgr.init("127.0.0.1", m_peer.port())); }
    void answer(peer::LoopbackPeer::Handler h) { m_peer.setHandler(std::move(h)); }
    // The lambda copies its captures because it runs later, when a command arrives. The default
    // kind marks a reply; passing 1, the kind of a request, makes a frame the manager must refuse.
    void answerFrame(uint32_t cmd, Bytes body, uint16_t kind = 0x1001) {
        answer([=](const Request&) { return Reply::frame(cmd, body, kind); });
    }

    static SPointSearchMyPostion searchParam() {
        SPointSearchMyPostion p;
        p.gameId = 7;
        CopyField(p.deviceId, DEVICE_ID_SIZE, "dev-1");
        p.userId = 1001;
        CopyField(p.key, SEARCH_KEY_SIZE, "7_0_0_rank");
        return p;
    }

    peer::LoopbackPeer m_peer{nettest::mask()};
    CCmdManager m_mgr;
};

TEST_F(Commands, CreateUserFrameOnTheWire) {
    answerFrame(1, nettest::le32(4242));
    SUserCreateParam p;
    p.gameId = 7;
    CopyField(p.deviceId, DEVICE_ID_SIZE, "device-abc");
    EXPECT_EQ(m_mgr.CreateUser(p), 4242);

    auto reqs = m_peer.requests();
    ASSERT_EQ(reqs.size(), 1u);
    // The prefix counts the frame without itself: a 12-byte header plus a 52-byte body (4 for the
    // game id, 48 for the device id) is 64, or 0x40.
    EXPECT_EQ(reqs[0].prefix, 0x40u); // 40 00 00 00
    Bytes expect = {0x00, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00,
                    0x34, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00};
    peer::putText(expect, "device-abc", 48);
    EXPECT_EQ(reqs[0].frame, expect);
}

// A transport of the platform's own (the browser's) carries the same plain frames as the TCP one
// and hands back the plain reply; without one, TCP again.
TEST_F(Commands, AnInstalledTransportCarriesTheFramesInsteadOfTcp) {
    struct Recording : FrameExchange {
        std::vector<Bytes> frames;
        Bytes reply;
        // An empty reply plays the failing transport. On success the buffer comes from new[] and
        // no pointer to it is kept, so the caller takes it over. The frame is recorded before
        // either outcome.
        bool exchange(const char*, uint16_t, char* frame, int length, char** out, int* outLength) override {
            frames.emplace_back(frame, frame + length);
            if (reply.empty()) {
                return false;
            }
            *out = new char[reply.size()];
            std::memcpy(*out, reply.data(), reply.size());
            *outLength = static_cast<int>(reply.size());
            return true;
        }
    };
    // Shared ownership lets the test still read the recorded frames after the transport has been
    // uninstalled.
    auto transport = std::make_shared<Recording>();
    transport->reply = Reply::frame(1, nettest::le32(4242)).bytes;
    SetFrameExchange(transport);
    SUserCreateParam p;
    p.gameId = 7;
    CopyField(p.deviceId, DEVICE_ID_SIZE, "device-abc");
    EXPECT_EQ(m_mgr.CreateUser(p), 4242);
    Bytes expect = {0x00, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00,
                    0x34, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00};
    peer::putText(expect, "device-abc", 48);
    ASSERT_EQ(transport->frames.size(), 1u);
    EXPECT_EQ(transport->frames[0], expect);

    transport->reply.clear(); // the transport fails: the command fails as on a dead connection
    EXPECT_EQ(m_mgr.CreateUser(p), 0);
    // A failed transport does not fall back to TCP: the peer has seen nothing so far.
    EXPECT_TRUE(m_peer.requests().empty());

    // The transport is installed for the whole process, not for one manager, so it has to be
    // removed before other tests run.
    SetFrameExchange(nullptr);
    answerFrame(1, nettest::le32(77));
    EXPECT_EQ(m_mgr.CreateUser(p), 77);
    EXPECT_EQ(m_peer.requests().size(), 1u);
    EXPECT_EQ(transport->frames.size(), 2u);
}

TEST_F(Commands, SetMissionPointsSendsEveryEntryAndTakesOneCodePerEntry) {
    // One signed byte per entry: 0xfd is 253 - 256 = -3.
    answerFrame(3, Bytes{0x00, 0xfd, 0x02});
    SPointSetParam p;
    p.gameId = 7;
    CopyField(p.deviceId, DEVICE_ID_SIZE, "dev-1");
    p.userId = 1001;
    const char* keys[] = {"7_0_0_rank", "7_1_0_rank", "0123456789abcdefXYZ"};
    for (int i = 0; i < 3; ++i) {
        // The copy below leaves out the terminator, so the shorter keys rely on the entry starting
        // zero-filled.
        SPointPerTab t;
        t.value = 500 + i;
        // The third key fills the whole field without a terminator: only 15 characters go out.
        std::memcpy(t.key, keys[i], std::min<size_t>(std::strlen(keys[i]), POINT_KEY_SIZE));
        t.flag = i == 1 ? '0' : '1';
        p.points.push_back(t);
    }
    std::list<eErrCode> codes = {ERR_EXCHANGE_FAILED}; // appended to, not cleared
    EXPECT_EQ(m_mgr.SetMissionPoints(p, codes), ERR_SUCCESS);
    EXPECT_EQ(codes, (std::list<eErrCode>{ERR_EXCHANGE_FAILED, eErrCode(0), eErrCode(-3), eErrCode(2)}));

    auto reqs = m_peer.requests();
    ASSERT_EQ(reqs.size(), 1u);
    const Request& r = reqs[0];
    EXPECT_EQ(r.cmdId, 3u);
    // 56 bytes of game id, device id and user id, then three entries of 24 bytes: 56 + 72 = 128.
    EXPECT_EQ(r.bodyLength, 128u);
    ASSERT_EQ(r.body.size(), 128u);
    EXPECT_EQ(r.intAt(0), 7);
    EXPECT_EQ(r.textAt(4, 48), "dev-1");
    EXPECT_EQ(r.intAt(52), 1001);
    const char* sentKeys[] = {"7_0_0_rank", "7_1_0_rank", "0123456789abcde"};
    for (int i = 0; i < 3; ++i) {
        // Entries start at 56, 80 and 104. Each holds a 4-byte value, a 16-byte key, the flag and
        // three zero bytes.
        size_t at = 56 + 24 * static_cast<size_t>(i);
        EXPECT_EQ(r.intAt(at), 500 + i);
        EXPECT_EQ(r.textAt(at + 4, 16), sentKeys[i]);
        // The last key byte is forced to zero, which is where the third key loses its "f".
        EXPECT_EQ(r.body[at + 19], 0);
        EXPECT_EQ(r.body[at + 20], i == 1 ? '0' : '1');
        EXPECT_EQ(r.body[at + 21] | r.body[at + 22] | r.body[at + 23], 0);
    }

    // Three entries need exactly three codes. Even a single byte is not read as an overall result
    // here, and a wrong count must leave the list untouched.
    for (size_t wrong : {0u, 1u, 2u, 4u}) {
        answerFrame(3, Bytes(wrong, 0));
        codes.clear();
        EXPECT_EQ(m_mgr.SetMissionPoints(p, codes), ERR_EXCHANGE_FAILED) << wrong << " bytes";
        EXPECT_TRUE(codes.empty());
    }
}

TEST_F(Commands, SetMissionPointsWithoutEntriesSendsNothing) {
    SPointSetParam p;
    p.gameId = 7;
    std::list<eErrCode> codes;
    EXPECT_EQ(m_mgr.SetMissionPoints(p, codes), ERR_INVALID_PARAM);
    // The empty list is turned down before any traffic, and init in SetUp has not opened a
    // connection either.
    EXPECT_EQ(m_peer.connections(), 0);
}

TEST_F(Commands, RepliesThatAreNotTheAnswerAreMalformed) {
    struct Case {
        const char* what;
        Reply reply;
    };
    // One valid 44-byte row: id, score, 32 bytes of name and position. The first two cases can
    // therefore fail only on their header.
    Bytes twoRows = peer::rankRow(1, 10, "a", 1);
    Bytes headerOnly = {0, 1, 0x01, 0x10, 12, 0, 0, 0}; // 8 bytes: no room for a header
    // The length field reads 0xfffffff0. Taken as signed it would be -16 and could slip past a
    // check against the received size.
    Bytes hugeBody = {0, 1, 0x01, 0x10, 12, 0, 0, 0, 0xf0, 0xff, 0xff, 0xff};
    // Claims one whole row, sends all of it but its last byte.
    Bytes oneShort = {0, 1, 0x01, 0x10, 12, 0, 0, 0, 44, 0, 0, 0};
    oneShort.insert(oneShort.end(), twoRows.begin(), twoRows.end() - 1);
    // Builds the reply by hand so that header and content can disagree. The length prefix stays
    // plain and only the frame is encoded, on a by-value copy.
    auto wire = [](Bytes frame) {
        Bytes w = nettest::le32(static_cast<uint32_t>(frame.size()));
        peer::encodeFrame(frame, nettest::mask());
        w.insert(w.end(), frame.begin(), frame.end());
        return w;
    };
    const Case cases[] = {
        {"request kind", Reply::frame(12, twoRows, 1)},
        {"other command id", Reply::frame(3, twoRows)},
        {"shorter than a header", Reply::raw(wire(headerOnly))},
        {"body longer than sent", Reply::raw(wire(hugeBody))},
        {"body one byte longer than sent", Reply::raw(wire(oneShort))},
        {"empty reply", Reply::raw(nettest::le32(0))},
        {"45-byte body", Reply::frame(12, Bytes(45, 0))},
        {"connection closed", Reply::close()},
    };
    for (const auto& c : cases) {
        answer([&](const Request&) { return c.reply; });
        std::list<SPointSearchMyPostionResult> rows;
        EXPECT_EQ(m_mgr.SearchMyPostion(searchParam(), rows), ERR_EXCHANGE_FAILED) << c.what;
        EXPECT_TRUE(rows.empty()) << c.what;
    }
    // Both replies carry command id 2 while CreateUser sends 1. The second is otherwise a valid
    // 4-byte id, so the id check alone must reject it.
    answerFrame(2, Bytes{0}, 1);
    EXPECT_EQ(m_mgr.CreateUser(SUserCreateParam{}), 0);
    answerFrame(2, nettest::le32(99));
    EXPECT_EQ(m_mgr.CreateUser(SUserCreateParam{}), 0);
}

TEST_F(Commands, SearchMyPostionRows) {
    std::list<SPointSearchMyPostionResult> rows;
    // An empty body is a valid answer with no rows, not a failure.
    answerFrame(12, Bytes{});
    EXPECT_EQ(m_mgr.SearchMyPostion(searchParam(), rows), ERR_SUCCESS);
    EXPECT_TRUE(rows.empty());

    Bytes body = peer::rankRow(1001, 900, "me", 3);
    Bytes second = peer::rankRow(-5, 12, std::string(32, 'n'), 0); // name without terminator
    body.insert(body.end(), second.begin(), second.end());
    answerFrame(12, body);
    EXPECT_EQ(m_mgr.SearchMyPostion(searchParam(), rows), ERR_SUCCESS);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows.front().userId, 1001);
    EXPECT_EQ(rows.front().score, 900);
    EXPECT_STREQ(rows.front().name, "me");
    EXPECT_EQ(rows.front().position, 3);
    EXPECT_EQ(rows.back().userId, -5);
    // The field has no terminator, so the last of its 32 bytes is given up for one.
    EXPECT_EQ(std::string(rows.back().name), std::string(31, 'n'));

    // Names are repaired where the rows are decoded, and cut at a whole character to fit.
    struct NameCase {
        std::string wire; // the 32-byte field as sent, zero-padded
        std::string name;
    };
    std::string chinese; // "ab" and ten three-byte characters: 32 bytes, no terminator
    for (int i = 0; i < 10; ++i) {
        chinese += "中";
    }
    // With 31 usable bytes, "ab" and nine characters take 2 + 27 = 29, and a tenth would end at
    // 32. A bad byte grows to the three-byte U+FFFD, so after 31 letters it is dropped instead of
    // being split.
    const NameCase names[] = {
        {"bad \xFF name", "bad \xEF\xBF\xBD name"},
        {"ab" + chinese, "ab" + chinese.substr(0, 27)},
        {std::string(31, 'x') + "\xFF", std::string(31, 'x')}, // the replacement does not fit
        {"\xC3", "\xEF\xBF\xBD"},                              // a cut-off character
    };
    for (const auto& c : names) {
        answerFrame(12, peer::rankRow(1, 1, c.wire, 1));
        rows.clear();
        EXPECT_EQ(m_mgr.SearchMyPostion(searchParam(), rows), ERR_SUCCESS);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(std::string(rows.front().name), c.name) << c.wire;
    }
    rows.clear();

    // The peer keeps every request since the test began, so index 0 is the first search, whose
    // body is 4 + 48 + 4 + 32 = 88 bytes.
    auto reqs = m_peer.requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs[0].cmdId, 12u);
    EXPECT_EQ(reqs[0].body.size(), 88u);
    EXPECT_EQ(reqs[0].intAt(52), 1001);
    EXPECT_EQ(reqs[0].textAt(56, 32), "7_0_0_rank");

    answerFrame(12, Bytes{0xfd}); // a service error byte passes through, widened
    // One byte cannot be confused with rows, which come in multiples of 44.
    EXPECT_EQ(m_mgr.SearchMyPostion(searchParam(), rows), eErrCode(-3));
}

TEST_F(Commands, ErrorBytes) {
    // CreateUser takes no error byte: any reply but 4 bytes is no id.
    const Bytes notAnId[] = {{0x03}, {0x2a, 0, 0, 0, 0}};
    // Neither 1 nor 5 bytes make an id. The 0x03 must come back as 0, not as user 3.
    for (const Bytes& body : notAnId) {
        answerFrame(1, body);
        EXPECT_EQ(m_mgr.CreateUser(SUserCreateParam{}), 0) << body.size() << " bytes";
    }

    SUserInfo u;
    u.gameId = 7;
    u.userId = 1001;
    CopyField(u.userName, USER_NAME_SIZE, std::string(40, 'q').c_str());
    struct Case {
        Bytes body;
        eErrCode rc;
    };
    // Exactly one byte is the result, read as signed: 0x81 is 129 - 256 = -127. Two bytes fail
    // even though the first one says success.
    const Case cases[] = {{{0x00}, ERR_SUCCESS},
                          {{0x03}, eErrCode(3)},
                          {{0x81}, eErrCode(-127)},
                          {{0x00, 0x00}, ERR_EXCHANGE_FAILED},
                          {{}, ERR_EXCHANGE_FAILED}};
    for (const auto& c : cases) {
        answerFrame(2, c.body);
        EXPECT_EQ(m_mgr.ModifyUserName(u), c.rc);
    }
    auto reqs = m_peer.requests();
    // Two CreateUser calls and five ModifyUserName calls, so index 2 is the first rename.
    ASSERT_EQ(reqs.size(), 7u);
    EXPECT_EQ(reqs[2].body.size(), 88u);
    EXPECT_EQ(reqs[2].textAt(56, 32), std::string(31, 'q'));
}

TEST(CommandFields, NamesAreCutAtAWholeCharacter) {
    struct Case {
        std::string text;
        std::string field;
    };
    const std::string han = "中";                 // three bytes
    const std::string emoji = "\xF0\x9F\x90\xB1"; // four bytes
    std::string tenHan, elevenHan, eightEmoji;
    for (int i = 0; i < 11; ++i) {
        elevenHan += han;
        tenHan += i < 10 ? han : "";
        eightEmoji += i < 8 ? emoji : "";
    }
    // The field has 31 bytes for text. "a" and ten three-byte characters fill it exactly; seven
    // four-byte ones end at 28 and the eighth would need 32.
    const Case cases[] = {
        {"Neo", "Neo"},
        {std::string(31, 'a'), std::string(31, 'a')},
        {std::string(40, 'a'), std::string(31, 'a')},
        {"a" + elevenHan, "a" + tenHan},              // 34 bytes: the eleventh would end at 34
        {"ab" + tenHan, "ab" + tenHan.substr(0, 27)}, // 32 bytes: the tenth would end at 32
        {eightEmoji, eightEmoji.substr(0, 28)},
        {std::string(40, '\xFF'), std::string(31, '\xFF')}, // not UTF-8: cut by bytes
        {"", ""},
    };
    for (const auto& c : cases) {
        char field[USER_NAME_SIZE];
        // Filling with 'z' proves that the terminator and the final zero byte are written by the
        // call, even for short names.
        std::memset(field, 'z', sizeof(field));
        CopyNameField(field, USER_NAME_SIZE, c.text.c_str());
        EXPECT_EQ(std::string(field), c.field) << c.text;
        EXPECT_EQ(field[USER_NAME_SIZE - 1], '\0');
    }
}

TEST(CommandInstance, EmptyHostMakesNoInstance) {
    // The instance is shared by the whole process, so one left by an earlier test would be
    // returned here.
    CCmdManager::DestroyInstanceForTests();
    EXPECT_EQ(ICmdManager::GetInterfaceInstance("", 6600), nullptr);
    EXPECT_EQ(ICmdManager::GetInterfaceInstance(nullptr, 6600), nullptr);
    ICmdManager* first = ICmdManager::GetInterfaceInstance("127.0.0.1", 6601);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ICmdManager::GetInterfaceInstance("10.1.1.1", 1), first);
    // Port 6601 shows that the refused calls created nothing, and that the later call with another
    // host and port got the existing instance unchanged.
    EXPECT_EQ(static_cast<CCmdManager*>(first)->GetPort(), 6601);
    CCmdManager::DestroyInstanceForTests();
}

} // namespace
