// A purchase and its effect live in two files (the settings store holds the wallet, the save file
// the board). A game process is killed at chosen moments after a purchase, and the files it left
// must never hold the payment without the effect.
#include "CFileRD.h"
#include "EconomyTesting.h"
#include "FileUtils.h"
#include "FlowFixture.h"
#include "GameKeys.h"

#include <rapidjson/document.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace {
constexpr int kStartGold = 1000;
constexpr auto kChildWaitLimit = std::chrono::seconds(5);

// Gold in the settings file as it is on disk; -1 when the file or the key is missing.
int goldOnDisk(const std::string& dir) {
    std::string text;
    if (!FileUtils::readFile(dir + SettingsStore::kFileName, text)) {
        return -1;
    }
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember(UserGold_Key) ||
        !doc[UserGold_Key].IsObject() || !doc[UserGold_Key].HasMember("i")) {
        return -1;
    }
    return doc[UserGold_Key]["i"].GetInt();
}

// The position of the save file on disk ("" for none).
std::string positionOnDisk() {
    CFileRD file(std::string(GAME_SET_MODE_STANDARD.key) + ".data");
    char* buffer = nullptr;
    int length = 0;
    std::string payload;
    if (file.Read(&buffer, &length) && buffer != nullptr) {
        payload.assign(buffer, static_cast<size_t>(length));
    }
    CFileRD::ReleaseBuff(buffer);
    rapidjson::Document doc;
    doc.Parse(payload.c_str(), payload.size());
    const char* key = GAME_SET_MODE_STANDARD.keySavePosition;
    if (payload.empty() || doc.HasParseError() || !doc.IsObject() || !doc.HasMember(key) ||
        !doc[key].IsString()) {
        return "";
    }
    return doc[key].GetString();
}

bool waitFor(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + kChildWaitLimit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

class Recorder : public FlowRecorder {};

enum class Purchase { Refresh, Hammer };
enum class KillAt {
    AtOnce,        // the process ends the moment the purchase returns
    PaymentOnDisk, // ... the moment the payment shows in the settings file
    AfterDelay,    // kill -9 from outside, a given time after the purchase
};

// The game process: a fresh game on a board with no move made yet (so the save holds no
// position), one purchase, then the chosen end. Writes one byte to `ready` after the purchase.
[[noreturn]] void runGame(Purchase purchase, KillAt at, int ready) {
    resetEconomyForTests();
    initAppLangDict();
    CurGameSet = GAME_SET_MODE_STANDARD;
    Cur_Level = 1;
    Is_Continue = false;
    MyUserHelper::getInstance()->setTotalUserGold(kStartGold);
    SettingsStore::getInstance()->flush();
    Recorder view;
    PlayRules game(view);
    game.queueBoard(columns({"0011", "2233", "4400", "1122"}));
    game.initGame();
    Scheduler::main().runUntilIdle(600.0);
    const std::string dir = FileUtils::getInstance()->getWritablePath();
    if (!waitFor([&] { return !game.board().toPositionString().empty() && goldOnDisk(dir) == kStartGold; })) {
        ::_exit(3);
    }
    if (purchase == Purchase::Refresh) {
        game.doRefresh();
    } else {
        game.doBreak();
        game.touchItemOverlay(0, 0);
        Scheduler::main().runUntilIdle(600.0);
    }
    if (MyUserHelper::getInstance()->getTotalUserGold() >= kStartGold) {
        ::_exit(4); // not bought
    }
    if (at == KillAt::AtOnce) {
        ::_exit(0);
    }
    if (at == KillAt::PaymentOnDisk) {
        waitFor([&] { return goldOnDisk(dir) != kStartGold; });
        ::_exit(0);
    }
    const char byte = 1;
    if (::write(ready, &byte, 1) != 1) {
        ::_exit(5);
    }
    for (;;) {
        ::pause(); // killed from outside
    }
}
} // namespace

using DurableMoveTest = TestEnv;

TEST_F(DurableMoveTest, AKilledGameNeverLeavesThePaymentWithoutTheEffect) {
    struct Case {
        Purchase purchase;
        KillAt at;
        int delayMicros;
    };
    const Case cases[] = {
        {Purchase::Refresh, KillAt::AtOnce, 0},         {Purchase::Refresh, KillAt::PaymentOnDisk, 0},
        {Purchase::Refresh, KillAt::AfterDelay, 0},     {Purchase::Refresh, KillAt::AfterDelay, 200},
        {Purchase::Refresh, KillAt::AfterDelay, 1000},  {Purchase::Refresh, KillAt::AfterDelay, 5000},
        {Purchase::Refresh, KillAt::AfterDelay, 20000}, {Purchase::Hammer, KillAt::AtOnce, 0},
        {Purchase::Hammer, KillAt::PaymentOnDisk, 0},   {Purchase::Hammer, KillAt::AfterDelay, 0},
        {Purchase::Hammer, KillAt::AfterDelay, 1000},   {Purchase::Hammer, KillAt::AfterDelay, 20000},
    };
    for (const Case& c : cases) {
        const std::string dir = makeTempDir();
        FileUtils::getInstance()->setWritablePath(dir);
        SCOPED_TRACE("purchase " + std::to_string(static_cast<int>(c.purchase)) + ", end " +
                     std::to_string(static_cast<int>(c.at)) + ", delay " + std::to_string(c.delayMicros) +
                     " us");
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        // This process has started no thread yet: the child is a whole game process.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            runGame(c.purchase, c.at, pipeFds[1]);
        }
        ::close(pipeFds[1]);
        if (c.at == KillAt::AfterDelay) {
            char byte = 0;
            EXPECT_EQ(::read(pipeFds[0], &byte, 1), 1);
            std::this_thread::sleep_for(std::chrono::microseconds(c.delayMicros));
            ::kill(child, SIGKILL);
        }
        ::close(pipeFds[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (c.at != KillAt::AfterDelay) {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }

        const int gold = goldOnDisk(dir);
        const bool paid = gold != kStartGold;
        const bool effectSaved = !positionOnDisk().empty();
        EXPECT_TRUE(gold == kStartGold || gold < kStartGold) << gold;
        EXPECT_TRUE(!paid || effectSaved) << "gold on disk " << gold << " but the board before the purchase";
        if (c.at == KillAt::PaymentOnDisk) {
            EXPECT_TRUE(paid && effectSaved);
        }
        removeTempDir(dir);
    }
}
