/*
 * Runs one child server by fork and exec, and counts it as started once PING gets a status reply.
 * start() sets the directory, then the port, then the pid. stop() handles the process and the
 * directory separately, so it also cleans up after a start that failed partway. A positive m_pid
 * means a child that has not been reaped yet.
 */
#include "RedisProcess.h"

#include "LoopbackPeer.h"

#include <hiredis/hiredis.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace rankdkit {
namespace {
constexpr int kStartAttempts = 250; // 20 ms apart: 5 s
constexpr auto kStartPoll = std::chrono::milliseconds(20);
constexpr int kStopAttempts = 250;

bool answersPing(uint16_t port) {
    timeval tv{0, 200000};
    redisContext* c = redisConnectWithTimeout("127.0.0.1", port, tv);
    bool ok = false;
    if (c && !c->err) {
        auto* r = static_cast<redisReply*>(redisCommand(c, "PING"));
        // An error reply, such as the one Redis sends while it loads data, counts as not ready.
        ok = r && r->type == REDIS_REPLY_STATUS;
        if (r) {
            freeReplyObject(r);
        }
    }
    // hiredis returns a context even when the connection failed, so it is freed on that path too.
    if (c) {
        redisFree(c);
    }
    return ok;
}
} // namespace

std::string RedisProcess::findBinary() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    dirs += ":/usr/bin:/usr/sbin:/usr/local/bin";
    size_t begin = 0;
    while (begin <= dirs.size()) {
        size_t end = dirs.find(':', begin);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        std::string candidate = dirs.substr(begin, end - begin) + "/redis-server";
        // Empty PATH entries are skipped: in "/a::/b" the second pass has begin = end = 3.
        if (end > begin && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        begin = end + 1;
    }
    return {};
}

RedisProcess::~RedisProcess() {
    stop();
}

bool RedisProcess::start(std::string* error) {
    std::string binary = findBinary();
    if (binary.empty()) {
        *error = "redis-server is not installed";
        return false;
    }
    char dirTemplate[] = "/tmp/rankd-redis-XXXXXX";
    if (!::mkdtemp(dirTemplate)) {
        *error = "cannot make a directory for redis-server";
        return false;
    }
    m_dir = dirTemplate;
    m_port = peer::freeLoopbackPort();
    std::string port = std::to_string(m_port);
    std::string logFile = m_dir + "/redis.log";
    m_pid = ::fork();
    if (m_pid == 0) {
        ::execl(binary.c_str(), binary.c_str(), "--port", port.c_str(), "--bind", "127.0.0.1", "--save", "",
                "--appendonly", "no", "--dir", m_dir.c_str(), "--logfile", logFile.c_str(), "--daemonize",
                "no", "--loglevel", "warning", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (m_pid < 0) {
        *error = "fork failed";
        return false;
    }
    for (int i = 0; i < kStartAttempts; ++i) {
        if (answersPing(m_port)) {
            return true;
        }
        int status = 0;
        // A child that died early is reaped here, which ends the wait at once. With m_pid at -1,
        // stop() cannot signal a pid the system may have reused.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            *error = "redis-server exited at start";
            return false;
        }
        std::this_thread::sleep_for(kStartPoll);
    }
    *error = "redis-server did not answer on port " + port;
    stop();
    return false;
}

void RedisProcess::stop() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        // waitpid gives 0 while the child still runs, so it gets up to 250 * 20 ms = 5 s to exit.
        for (int i = 0; i < kStopAttempts && ::waitpid(m_pid, &status, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(kStartPoll);
        }
        // If the loop already reaped the child, this returns -1 and the forced kill is skipped.
        if (::waitpid(m_pid, &status, WNOHANG) == 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }
    if (!m_dir.empty()) {
        std::error_code ec;
        // The error_code form does not throw on a failed removal, which matters because the
        // destructor calls stop().
        std::filesystem::remove_all(m_dir, ec);
        m_dir.clear();
    }
}

} // namespace rankdkit
