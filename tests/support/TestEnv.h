// Test fixture: every case gets its own temporary writable directory, fresh settings, a reset
// main scheduler at time 0, an empty host bridge and English as the system language.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

class TestEnv : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The case's writable directory, ending in "/".
    [[nodiscard]] const std::string& dir() const { return m_dir; }
    // Log lines written since SetUp (or the last clearLog).
    [[nodiscard]] const std::vector<std::string>& logLines() const { return m_log; }
    [[nodiscard]] bool logContains(const std::string& text) const;
    void clearLog() { m_log.clear(); }

private:
    std::string m_dir;
    std::vector<std::string> m_log;
};

// A fresh temporary directory (ending in "/"), removed by removeTempDir.
std::string makeTempDir();
void removeTempDir(const std::string& dir);
