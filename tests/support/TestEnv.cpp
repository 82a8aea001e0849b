/*
 * Resets process-wide state around each test case. The singletons outlive a fixture, so SetUp()
 * resets them before the case and TearDown() does it again afterwards, which keeps settings,
 * scheduled work and host methods from reaching the next one. Log lines are collected in the
 * fixture under a mutex.
 */
#include "TestEnv.h"

#include "FileUtils.h"
#include "JavaBridge.h"
#include "Language.h"
#include "Log.h"
#include "Scheduler.h"
#include "SettingsStore.h"
#include "StorageAlarm.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace {
std::mutex g_logMutex; // log lines may come from worker threads
}

std::string makeTempDir() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/tapfold-test-XXXXXX";
    // mkdtemp overwrites the X characters in place, so it needs a writable buffer ending in NUL.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    char* made = ::mkdtemp(buf.data());
    return std::string(made ? made : "/tmp") + "/";
}

void removeTempDir(const std::string& dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

void TestEnv::SetUp() {
    m_dir = makeTempDir();
    FileUtils::getInstance()->setWritablePath(m_dir);
    SettingsStore::getInstance()->reload();
    storage::resetForTests();
    Scheduler::main().reset();
    JavaBridge::getInstance()->unregisterAll();
    syslang::set("en");
    // Setting the variable to any value, even an empty one, turns quiet mode off.
    tflog::setQuiet(std::getenv("TAPFOLD_TEST_LOG") == nullptr);
    tflog::setSink([this](const std::string& line) {
        std::lock_guard<std::mutex> lock(g_logMutex);
        m_log.push_back(line);
    });
}

void TestEnv::TearDown() {
    // The sink captures this fixture, so it is removed before the fixture goes away.
    tflog::setSink({});
    Scheduler::main().reset();
    JavaBridge::getInstance()->unregisterAll();
    SettingsStore::getInstance()->reload();
    removeTempDir(m_dir);
}

bool TestEnv::logContains(const std::string& text) const {
    std::lock_guard<std::mutex> lock(g_logMutex);
    for (const auto& line : m_log) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}
