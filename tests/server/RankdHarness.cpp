/*
 * Gives each test case a store, a service over it and a client aimed at that service. SetUp
 * settles on a store URL by the case's parameter, openStore turns it into m_store, and
 * startService builds the server on that store and points m_mgr at its port. Teardown runs the
 * other way, since the server works on the store and the store on its Redis. The command helpers
 * fill fixed-size structs for game 7 and send them through m_mgr.
 */
#include "RankdHarness.h"

#include "DBTDeploySettings.h"

#include <cstring>

using namespace DBT_CLIENT_LIB;

namespace rankdtest {

rankdkit::RedisClusterProcess* sharedCluster(std::string* error) {
    static std::unique_ptr<rankdkit::RedisClusterProcess> cluster;
    static std::string startError;
    // A failed start leaves its message in the static startError, so later calls skip the attempt
    // and return null with the same text.
    if (!cluster && startError.empty()) {
        auto c = std::make_unique<rankdkit::RedisClusterProcess>();
        if (c->start(&startError)) {
            cluster = std::move(c);
        }
    }
    *error = startError;
    return cluster.get();
}

void Rankd::SetUp() {
    TestEnv::SetUp();
    if (GetParam() == StoreKind::RedisCluster) {
        std::string error;
        m_cluster = sharedCluster(&error);
        ASSERT_TRUE(m_cluster) << error;
        // Cases before may have failed a master over: wait until it is whole again.
        ASSERT_TRUE(m_cluster->waitHealthy(std::chrono::seconds(20)));
        // The cluster outlives the case, so users and scores of earlier cases would otherwise
        // still be there.
        ASSERT_TRUE(m_cluster->flushAll());
        m_storeUrl = m_cluster->url();
    } else if (GetParam() == StoreKind::Redis) {
        std::string error;
        if (!m_redis.start(&error)) {
            // The skip returns from SetUp, but TearDown still runs, with m_server and m_store
            // null.
            GTEST_SKIP() << "Redis cases skipped: " << error;
        }
        m_storeUrl = m_redis.url();
    } else {
        m_storeUrl = "sqlite:" + dir() + "rankd.db";
    }
    openStore();
    // A failed ASSERT inside openStore leaves only openStore, so this check keeps startService
    // from dereferencing a null store.
    ASSERT_TRUE(m_store);
    startService();
}

void Rankd::TearDown() {
    stopService();
    m_store.reset();
    m_redis.stop();
    TestEnv::TearDown();
}

void Rankd::openStore() {
    rankd::StoreUrl url;
    std::string error;
    ASSERT_TRUE(rankd::StoreUrl::parse(m_storeUrl, &url, &error)) << error;
    m_store = rankd::openStore(url, &error);
    ASSERT_TRUE(m_store) << error;
}

void Rankd::startService(void (*tweak)(rankd::RankServerOptions&)) {
    rankd::RankServerOptions o;
    o.port = 0;
    o.mask = GetDeployMask();
    o.threads = 4;
    o.deadlineMs = kTestDeadlineMs;
    // The callback uses m_log and m_logMutex, which are destroyed before m_server, being declared
    // after it; hence the server is stopped in TearDown and not left to the destructor.
    o.log = [this](const std::string& line) {
        std::lock_guard<std::mutex> lock(m_logMutex);
        m_log.push_back(line);
    };
    if (tweak) {
        tweak(o);
    }
    // A store set by serveFrom wins and stays set through restart(), which replaces m_store
    // beneath it.
    m_server = std::make_unique<rankd::RankServer>(m_serveStore ? *m_serveStore : *m_store, o);
    std::string error;
    ASSERT_TRUE(m_server->start(&error)) << error;
    // Port 0 let the system choose, so the client is pointed anew after each start.
    ASSERT_TRUE(m_mgr.init("127.0.0.1", m_server->port()));
}

void Rankd::stopService() {
    if (m_server) {
        m_server->stop();
        m_server.reset();
    }
}

void Rankd::restart() {
    stopService();
    m_store.reset();
    openStore();
    startService();
}

std::vector<std::string> Rankd::serviceLog() {
    std::lock_guard<std::mutex> lock(m_logMutex);
    return m_log;
}

bool Rankd::serviceLogContains(const std::string& text) {
    for (const std::string& line : serviceLog()) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

int Rankd::create(const std::string& device) {
    SUserCreateParam p;
    p.gameId = 7;
    CopyField(p.deviceId, DEVICE_ID_SIZE, device.c_str());
    return m_mgr.CreateUser(p);
}

eErrCode Rankd::rename(const std::string& device, int32_t userId, const std::string& name) {
    SUserInfo p;
    p.gameId = 7;
    CopyField(p.deviceId, DEVICE_ID_SIZE, device.c_str());
    p.userId = userId;
    // Bytes exactly as given (the field is 32 bytes with a terminator).
    std::memset(p.userName, 0, sizeof(p.userName));
    // At most 31 bytes are copied, so the zeroed last byte ends the name: 40 bytes given, the
    // first 31 sent.
    std::memcpy(p.userName, name.data(), std::min(name.size(), sizeof(p.userName) - 1));
    return m_mgr.ModifyUserName(p);
}

eErrCode uploadThrough(CCmdManager& mgr, const std::string& device, int32_t userId,
                       const std::vector<Entry>& entries, std::vector<int>* codes) {
    SPointSetParam p;
    p.gameId = 7;
    CopyField(p.deviceId, DEVICE_ID_SIZE, device.c_str());
    p.userId = userId;
    for (const Entry& e : entries) {
        SPointPerTab t;
        t.value = e.value;
        CopyField(t.key, POINT_KEY_SIZE, e.key.c_str());
        t.flag = e.flag;
        p.points.push_back(t);
    }
    std::list<eErrCode> out;
    eErrCode rc = mgr.SetMissionPoints(p, out);
    if (codes) {
        codes->assign(out.begin(), out.end());
    }
    return rc;
}

eErrCode Rankd::upload(const std::string& device, int32_t userId, const std::vector<Entry>& entries,
                       std::vector<int>* codes) {
    return uploadThrough(m_mgr, device, userId, entries, codes);
}

eErrCode Rankd::ranking(const std::string& device, int32_t userId, const std::string& key,
                        std::vector<SPointSearchMyPostionResult>* rows) {
    SPointSearchMyPostion p;
    p.gameId = 7;
    CopyField(p.deviceId, DEVICE_ID_SIZE, device.c_str());
    p.userId = userId;
    CopyField(p.key, SEARCH_KEY_SIZE, key.c_str());
    std::list<SPointSearchMyPostionResult> out;
    eErrCode rc = m_mgr.SearchMyPostion(p, out);
    // Replaces the old rows even when rc is an error; unlike codes in upload, rows must not be
    // null.
    rows->assign(out.begin(), out.end());
    return rc;
}

} // namespace rankdtest
