// The gold wallet. The balance lives in the settings store under "User_Gold"; MyUserHelper keeps
// a cached copy, refuses debits below zero and feeds every change into the lifetime statistics.
// Every gold change of the game goes through MyUserHelper::getInstance()->changeUserGold().
#pragma once

class SettingsStore;

// Gold of the first-launch gift.
inline constexpr int kStartingGold = 300;

class UserHelper {
public:
    virtual ~UserHelper();
    // 1 when the object is usable.
    virtual int init();
    virtual SettingsStore* getUserSaveData();
    // 1 applied, 0 refused (a debit below zero, or a balance that would not fit); the store only.
    virtual int changeUserGold(int delta);
    [[nodiscard]] virtual int getTotalUserGold();
    virtual void setTotalUserGold(int gold);

    static UserHelper* getInstance();
    // Builds the object and runs init(); null when init() fails.
    static UserHelper* Create();
    // Opens the host's offer wall when it has one.
    static void showGoldGet();

    static UserHelper* m_userHelper;

protected:
    UserHelper() = default;
};

class MyUserHelper : public UserHelper {
public:
    ~MyUserHelper() override;
    int init() override;
    int changeUserGold(int delta) override;
    // The cached balance; the store is not read.
    [[nodiscard]] int getTotalUserGold() override;
    void setTotalUserGold(int gold) override;

    static MyUserHelper* getInstance();
    static MyUserHelper* Create();

    static MyUserHelper* m_myUserHelper;

private:
    MyUserHelper() = default;
    int m_totalUserGold = 0;
};

// The first-launch gift for the shell: when "user_lastPlayDate" is empty, credits 300 gold and
// stores the time string there. True when the gift was given. Settings that are new in a
// directory an earlier launch played in (its statistics database, a save file) get no gift.
bool grantStartingGoldOnFirstLaunch();
// The writable directory holds "Tapfold.db" or a non-empty save file.
[[nodiscard]] bool earlierLaunchLeftFiles();

// Test seam: destroys both single instances (the wallet caches the balance).
void dropUserHelpersForTests();
