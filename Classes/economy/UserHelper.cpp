#include "UserHelper.h"

#include "DbDataOper.h"
#include "EconomyClock.h"
#include "GameKeys.h"
#include "SettingsStore.h"
#include "TanvoliCommon.h"

#include "FileUtils.h"
#include "Log.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <sys/stat.h>

namespace {
// The helper when its init() accepts it; else it is deleted and null is returned.
template <class Helper> Helper* initialisedOrNull(Helper* helper) {
    if (helper->init() == 0) {
        delete helper;
        return nullptr;
    }
    return helper;
}
} // namespace

UserHelper* UserHelper::m_userHelper = nullptr;
MyUserHelper* MyUserHelper::m_myUserHelper = nullptr;

UserHelper::~UserHelper() {
    if (m_userHelper == this) {
        m_userHelper = nullptr;
    }
}

int UserHelper::init() {
    return 1;
}

SettingsStore* UserHelper::getUserSaveData() {
    return SettingsStore::getInstance();
}

int UserHelper::changeUserGold(int delta) {
    if (delta == 0) {
        return 1;
    }
    int64_t balance = getUserSaveData()->getInt(UserGold_Key, 0);
    int64_t next = balance + delta;
    if (delta < 0 && next < 0) {
        return 0;
    }
    // A sum past the 32-bit balance would wrap into a negative one; it is refused like a debit.
    if (next > std::numeric_limits<int32_t>::max() || next < std::numeric_limits<int32_t>::min()) {
        return 0;
    }
    getUserSaveData()->setInt(UserGold_Key, static_cast<int32_t>(next));
    return 1;
}

int UserHelper::getTotalUserGold() {
    return getUserSaveData()->getInt(UserGold_Key, 0);
}

void UserHelper::setTotalUserGold(int gold) {
    getUserSaveData()->setInt(UserGold_Key, gold);
}

UserHelper* UserHelper::Create() {
    return initialisedOrNull(new UserHelper());
}

UserHelper* UserHelper::getInstance() {
    if (!m_userHelper) {
        m_userHelper = Create();
    }
    return m_userHelper;
}

void UserHelper::showGoldGet() {
    if (TanvoliAd::isSupportAdsWall()) {
        TanvoliAd::showAdsWall();
    }
}

MyUserHelper::~MyUserHelper() {
    if (m_myUserHelper == this) {
        m_myUserHelper = nullptr;
    }
}

int MyUserHelper::init() {
    UserHelper* base = UserHelper::getInstance();
    m_totalUserGold = base ? base->getTotalUserGold() : 0;
    return 1;
}

int MyUserHelper::changeUserGold(int delta) {
    CAchievement* record = CAchievement::GetInstance();
    // Gold held before the statistics existed counts as gained, once. Only a record that has read
    // the file can tell: one that could not (locked at first use) holds just this run's changes,
    // and seeding it would count the held gold a second time once it is merged with the file.
    if (!record->IsLoaded()) {
        record->LoadDataFromDb();
    }
    if (record->IsLoaded() && record->GetGainedCoin() == 0 && m_totalUserGold >= 1) {
        record->AddGainedCoin(m_totalUserGold);
    }
    int result = UserHelper::changeUserGold(delta);
    if (result != 1) {
        return result;
    }
    if (delta >= 0) {
        record->AddGainedCoin(delta);
    } else {
        int64_t spent = -static_cast<int64_t>(delta); // INT_MIN has no positive int
        record->AddSpendedCoin(
            static_cast<int>(std::min<int64_t>(spent, std::numeric_limits<int32_t>::max())));
    }
    // A failed write is logged by the record; the gold change stands.
    record->SyscDataToDb();
    int64_t cached = static_cast<int64_t>(m_totalUserGold) + delta;
    m_totalUserGold = static_cast<int>(std::clamp<int64_t>(cached, std::numeric_limits<int32_t>::min(),
                                                           std::numeric_limits<int32_t>::max()));
    return 1;
}

int MyUserHelper::getTotalUserGold() {
    return m_totalUserGold;
}

void MyUserHelper::setTotalUserGold(int gold) {
    m_totalUserGold = gold;
    if (UserHelper* base = UserHelper::getInstance()) {
        base->setTotalUserGold(gold);
    }
}

MyUserHelper* MyUserHelper::Create() {
    return initialisedOrNull(new MyUserHelper());
}

MyUserHelper* MyUserHelper::getInstance() {
    if (!m_myUserHelper) {
        m_myUserHelper = Create();
    }
    return m_myUserHelper;
}

bool earlierLaunchLeftFiles() {
    const std::string dir = FileUtils::getInstance()->getWritablePath();
    struct stat info {};
    if (::stat(GetDbFilePath().c_str(), &info) == 0) {
        return true;
    }
    // A save file holds at least its frame once a game has been saved.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".data") == 0 &&
            entry.is_regular_file(ec) && entry.file_size(ec) > 0) {
            return true;
        }
    }
    return false;
}

bool grantStartingGoldOnFirstLaunch() {
    if (!gamekeys::read(gamekeys::kUserLastPlayDate).empty()) {
        return false;
    }
    if (earlierLaunchLeftFiles()) {
        // The settings were lost (a damaged file without a good copy), not a new player.
        logPrint("first launch: the settings are new but the directory has been played in, no gift");
        gamekeys::write(gamekeys::kUserLastPlayDate, econclock::nowText());
        return false;
    }
    MyUserHelper::getInstance()->changeUserGold(kStartingGold);
    gamekeys::write(gamekeys::kUserLastPlayDate, econclock::nowText());
    return true;
}

void dropUserHelpersForTests() {
    delete MyUserHelper::m_myUserHelper;
    delete UserHelper::m_userHelper;
}
