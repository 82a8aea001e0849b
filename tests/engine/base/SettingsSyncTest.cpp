// The settings file is durable only once its folder is synced after the rename: fsync is wrapped
// at link time to see which files and folders reach storage, and in what order.
#include "SettingsStore.h"
#include "TestEnv.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <utility>
#include <vector>

namespace {
std::mutex g_syncedMutex;
std::vector<std::pair<dev_t, ino_t>> g_syncedFolders;
} // namespace

extern "C" int __real_fsync(int fd);
extern "C" int __wrap_fsync(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        std::lock_guard<std::mutex> lock(g_syncedMutex);
        g_syncedFolders.emplace_back(info.st_dev, info.st_ino);
    }
    return __real_fsync(fd);
}

using SettingsSyncTest = TestEnv;

TEST_F(SettingsSyncTest, TheFolderIsSyncedAfterEveryReplacement) {
    struct stat folder {};
    ASSERT_EQ(::stat(dir().c_str(), &folder), 0);
    auto syncsOfFolder = [&] {
        std::lock_guard<std::mutex> lock(g_syncedMutex);
        int count = 0;
        for (const auto& [dev, ino] : g_syncedFolders) {
            count += dev == folder.st_dev && ino == folder.st_ino ? 1 : 0;
        }
        return count;
    };
    auto* s = SettingsStore::getInstance();
    s->setInt("User_Gold", 300);
    s->flush();
    const int afterFirst = syncsOfFolder();
    EXPECT_GE(afterFirst, 1);
    s->setInt("User_Gold", 250);
    s->flush();
    EXPECT_GT(syncsOfFolder(), afterFirst);
}
