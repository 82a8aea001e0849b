// The shell's storage toasts in process, with write() and pwrite() wrapped at link time so that a
// case can make every write of the game's own files fail as a full disk does.
#include "ApplicationShell.h"
#include "CGameBaseInfo.h"
#include "CNetOper.h"
#include "EconomyTesting.h"
#include "EngineTestEnv.h"
#include "LangDict.h"
#include "Language.h"
#include "RecordingHost.h"
#include "SettingsStore.h"
#include "StorageAlarm.h"
#include "Wait.h"

#include <atomic>
#include <cerrno>
#include <unistd.h>

namespace {
// Atomic because the wrappers read it on whichever thread happens to write, while the test thread
// switches it.
std::atomic<bool> g_diskFull{false};
}

extern "C" {
// With the linker's wrap option, calls to write() go to __wrap_write(), and __real_write() leads
// to the system's own function.
ssize_t __real_write(int fd, const void* data, size_t size);
ssize_t __real_pwrite(int fd, const void* data, size_t size, off_t offset);

// Standard streams stay writable: only files fail.
ssize_t __wrap_write(int fd, const void* data, size_t size) {
    // Descriptors 0 to 2 pass, so test output still appears while the disk is "full". Everything
    // above fails, whatever kind of descriptor it is.
    if (g_diskFull.load() && fd > STDERR_FILENO) {
        errno = ENOSPC;
        return -1;
    }
    return __real_write(fd, data, size);
}
ssize_t __wrap_pwrite(int fd, const void* data, size_t size, off_t offset) {
    if (g_diskFull.load()) {
        errno = ENOSPC;
        return -1;
    }
    return __real_pwrite(fd, data, size, offset);
}
}

namespace {

class StorageNoticeTest : public EngineTestEnv {
protected:
    void SetUp() override {
        EngineTestEnv::SetUp();
        engine::Director::getInstance()->reset();
        resetEconomyForTests();
        resetAppLangDictForTests();
        ::setenv("TAPFOLD_RANK_PORT", "1", 1);
        host = std::make_unique<RecordingHost>();
    }
    void TearDown() override {
        // Comes first: a case stopped by a failed ASSERT leaves the disk "full", and the rest of
        // the teardown and the next case need to write.
        g_diskFull = false;
        CNetOper::GetInstance()->Shutdown();
        CGameBaseInfo::ResetForTests();
        host.reset();
        engine::Director::getInstance()->reset();
        resetEconomyForTests();
        resetAppLangDictForTests();
        ::unsetenv("TAPFOLD_RANK_PORT");
        EngineTestEnv::TearDown();
    }
    std::unique_ptr<RecordingHost> host;
};

TEST_F(StorageNoticeTest, FailingWritesAreToldOnceARunInTheSystemLanguage) {
    const std::pair<const char*, const char*> cases[] = {
        {"zh", "存储空间不足，游戏进度暂时无法保存"},
        {"en", "Storage is full: progress not saved yet"},
    };
    auto* settings = SettingsStore::getInstance();
    for (const auto& [lang, text] : cases) {
        SCOPED_TRACE(lang);
        resetAppLangDictForTests();
        syslang::set(lang);
        // The alarm's state belongs to the process. Without the reset the second language would
        // start from the failures of the first.
        storage::resetForTests();
        ApplicationShell shell;
        ASSERT_TRUE(m_backend->launch(shell));
        // Writes out what the launch left pending while there is room, so from here on only the
        // probe is waiting.
        ASSERT_TRUE(settings->flush());
        host->clear();

        g_diskFull = true;
        settings->setInt("probe", 1);
        EXPECT_FALSE(settings->flush());
        // The failed flush() is not expected to show the toast by itself; the check is made after
        // one full period of the shell's storage check.
        m_backend->advance(ApplicationShell::kStorageCheckSeconds);
        EXPECT_EQ(host->toasts(), std::vector<std::string>{text});
        // Still failing, the writer retrying: no second toast.
        settings->setInt("probe", 2);
        EXPECT_FALSE(settings->flush());
        m_backend->advance(3 * ApplicationShell::kStorageCheckSeconds);
        EXPECT_EQ(host->toasts().size(), 1u);
        // A failed write loses nothing in memory: the store still answers with the latest value,
        // 2.
        EXPECT_EQ(settings->getInt("probe", 0), 2);

        // Room again, then full again: a new run of failures is told again.
        g_diskFull = false;
        // This successful write ends the run of failures. Without it the third failure would
        // belong to the first run and bring no second toast.
        EXPECT_TRUE(settings->flush());
        g_diskFull = true;
        settings->setInt("probe", 3);
        EXPECT_FALSE(settings->flush());
        m_backend->advance(ApplicationShell::kStorageCheckSeconds);
        EXPECT_EQ(host->toasts(), (std::vector<std::string>{text, text}));
        // Room is given back before the end, which writes the pending settings.
        g_diskFull = false;
        shell.applicationWillTerminate();
        host->clear();
    }
}

} // namespace
