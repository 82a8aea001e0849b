// A private redis-server for tests and benchmarks: started on a free port of 127.0.0.1 with no
// persistence, in its own directory, and stopped (its own pid only) when the object goes.
#pragma once
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace rankdkit {

class RedisProcess {
public:
    // The redis-server program, or empty when it is not installed.
    [[nodiscard]] static std::string findBinary();

    RedisProcess() = default;
    ~RedisProcess();
    RedisProcess(const RedisProcess&) = delete;
    RedisProcess& operator=(const RedisProcess&) = delete;

    // Starts it and waits (bounded) until it answers; false and *error otherwise.
    bool start(std::string* error);
    void stop();
    [[nodiscard]] uint16_t port() const { return m_port; }
    [[nodiscard]] pid_t pid() const { return m_pid; }
    [[nodiscard]] std::string url() const { return "redis://127.0.0.1:" + std::to_string(m_port) + "/0"; }

private:
    pid_t m_pid = -1;
    uint16_t m_port = 0;
    std::string m_dir;
};

} // namespace rankdkit
