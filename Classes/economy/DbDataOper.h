// The local database "Tapfold.db" in the writable directory and the lifetime statistics record
// kept in it. Every operation opens the file, makes sure its table exists, runs one statement and
// closes the file again; failures are logged with this file and line and the operation returns
// false, while the caller goes on with its in-memory data.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct sqlite3;

inline constexpr const char* kDbFileName = "Tapfold.db";
inline constexpr size_t kSqlBufferSize = 512;
inline constexpr const char* kAchievementTable = "Achievement";

// Writable directory + "Tapfold.db".
[[nodiscard]] std::string GetDbFilePath();

// The lifetime counters: one row with key 1 in the table "Achievement". Process-wide, created and
// loaded on first use. Gold gained and spent that a failed save could not write is kept apart and
// added again to whatever a later load reads, so a failed write never loses it.
class CAchievement {
public:
    static CAchievement* GetInstance();
    // Test seam: drops the single instance; the next GetInstance loads a fresh one.
    static void DestroyInstanceForTests();

    bool LoadDataFromDb() { return LoadDataFromTable(kAchievementTable); }
    bool SyscDataToDb() { return SyscDataToTable(kAchievementTable); }
    bool LoadDataFromTable(const char* table);
    bool SyscDataToTable(const char* table);
    bool CreateTableNonExist(const char* table, sqlite3* db);

    [[nodiscard]] int GetGainedCoin() const { return m_iGainedCoin; }
    [[nodiscard]] int GetSpendedCoin() const { return m_iSpendedCoin; }
    // In memory only; the caller writes the record afterwards with SyscDataToDb().
    void AddGainedCoin(int coin);
    void AddSpendedCoin(int coin);

    // True once a load has read the file (its totals are then the stored ones plus unsaved changes).
    [[nodiscard]] bool IsLoaded() const { return m_loadedOnce; }

    [[nodiscard]] int GetKey() const { return m_iKey; }
    [[nodiscard]] int GetGameCount() const { return m_iGameCount; }

private:
    CAchievement() = default;

    int m_iKey = 1;
    int m_iGameCount = 0;
    int m_iEliminateStarCount = 0;
    int m_iUsedDisColorCount = 0;
    int m_iUsedHammerCount = 0;
    int m_iUsedReArrangCount = 0;
    int m_iUsedLucky = 0;
    int m_iUsedBack = 0;
    int m_iGainedCoin = 0;
    int m_iSpendedCoin = 0;

    // Changes not yet taken by a successful save, and whether a load has ever succeeded.
    int64_t m_unsavedGained = 0;
    int64_t m_unsavedSpended = 0;
    bool m_loadedOnce = false;

    static CAchievement* m_pInstance;
};
