/*
 * Drives the ranking screen against a loopback peer that answers the game's requests from a small
 * scripted service. A case sets the service's rows, faults or gates, starts the online identity,
 * opens the screen over a plain scene and checks widgets, toasts and the rows shown. Answers are
 * made on other threads, so cases run frames or poll until a condition holds, and reach the
 * service's fields only under its mutex. Within one case, stopOnline() has to come before a second
 * startOnline(), and the gates have to be open before the worker is stopped.
 */
#include "CCmdManager.h"
#include "CGameBaseInfo.h"
#include "DBTDeploySettings.h"
#include "GameSet.h"
#include "LangDict.h"
#include "LoopbackPeer.h"
#include "RankScene.h"
#include "ScreenEnv.h"
#include "SettingsStore.h"
#include "TextFieldTTFWithCursor.h"
#include "Wait.h"

#include <condition_variable>
#include <mutex>

using engine::KeyCode;
using engine::Vec2;
using engine::ui::Button;
using engine::ui::Layout;
using engine::ui::Text;
using Row = RankScene::ShownRow;

namespace {

// Serves both as the stored identity and as the answer to a registration, so the row with this id
// is the player's own whichever way the case starts.
constexpr int kMe = 1000;

// The ranking service as the screen needs it: registration, rename with a chosen answer, and
// the rows of the table; a gate can hold the ranking answers back.
class Service {
public:
    // Runs on the peer's side for each request and holds the mutex throughout, except while it
    // waits at a gate. The wait releases the lock, which is what lets the test thread get in to
    // open the gate.
    peer::Reply operator()(const peer::Request& r) {
        std::unique_lock<std::mutex> lock(m_mutex);
        switch (r.cmdId) {
        case 1: {
            m_gate.wait(lock, [this] { return registrationOpen; });
            // Looked at after the gate, so a fault set while the request was held still takes
            // effect.
            if (failRegistration) {
                return peer::Reply::close();
            }
            peer::Bytes b;
            peer::putInt(b, kMe); // one device, one player, however often it registers
            return peer::Reply::frame(1, b);
        }
        case 2:
            // Recorded before the answer is given, so a refused rename is listed as well.
            names.push_back(r.textAt(56, 32));
            return peer::Reply::frame(2, peer::Bytes{renameAnswer});
        case 12: {
            // The key is noted before the gate and the rows are read after it: a held request is
            // already visible in keys, and its answer carries the rows as they stand when the gate
            // opens.
            keys.push_back(r.textAt(56, 32));
            m_gate.wait(lock, [this] { return open; });
            if (failRanking) {
                return peer::Reply::close();
            }
            peer::Bytes b;
            // The rows follow each other in one body with nothing between them.
            for (const auto& row : rows) {
                b.insert(b.end(), row.begin(), row.end());
            }
            return peer::Reply::frame(12, b);
        }
        default:
            return peer::Reply::close();
        }
    }
    void setOpen(bool o) {
        std::lock_guard<std::mutex> lock(m_mutex);
        open = o;
        // Registration and ranking wait on the same condition variable. Waking just one waiter
        // could pick the one whose gate is still closed and leave the other asleep.
        m_gate.notify_all();
    }
    void setRegistrationOpen(bool o) {
        std::lock_guard<std::mutex> lock(m_mutex);
        registrationOpen = o;
        m_gate.notify_all();
    }
    // Runs f with the mutex held. f must use the fields directly: calling setOpen(),
    // setRegistrationOpen() or with() from inside would lock the same mutex twice.
    template <class F> void with(F f) {
        std::lock_guard<std::mutex> lock(m_mutex);
        f(*this);
    }

    // Guarded by m_mutex.
    std::vector<peer::Bytes> rows;
    std::vector<std::string> names;
    std::vector<std::string> keys;
    // 0 accepts the new name; the refusal case answers 9.
    uint8_t renameAnswer = 0;
    bool failRanking = false;
    bool failRegistration = false;
    bool open = true;
    bool registrationOpen = true;

private:
    std::mutex m_mutex;
    std::condition_variable m_gate;
};

class RankSceneTest : public ScreenEnv {
protected:
    void SetUp() override {
        ScreenEnv::SetUp();
        for (const char* lang : {"zh", "en"}) {
            writePicture(std::string("ranklist/btRoot_") + lang + ".png", 660, 1040, {90, 60, 140, 255});
            writePicture(std::string("ranklist/modifyName_") + lang + ".png", 180, 56);
        }
        writePicture("main_bg.jpg", 90, 160, {40, 140, 200, 255});
        writePicture("ranklist/itemBg.png", 620, 70, {250, 230, 200, 255});
        writePicture("ranklist/myItemBg.png", 620, 70, {250, 200, 90, 255});
        for (const char* name : {"ranklist/no1.png", "ranklist/no2.png", "ranklist/no3.png"}) {
            writePicture(name, 56, 56);
        }
        writePicture("ranklist/rename/newname.png", 240, 50);
        writePicture("ranklist/rename/newname_en.png", 240, 50);
        writePicture("ranklist/rename/cursor.png", 4, 40);
        writePicture("ranklist/rename/dialog_bg.png", 560, 380);
        writePicture("ranklist/rename/input_bg.png", 440, 70, {255, 255, 255, 255});
        for (const char* name :
             {"ranklist/btn_back.png", "ranklist/rename/btn_sure.png", "ranklist/rename/btn_cancel.png"}) {
            writePicture(name, 150, 70);
        }
        m_service = std::make_shared<Service>();
        // The handler keeps its own shared pointer, so the service lives as long as the peer can
        // call it, independent of the fixture's member.
        auto service = m_service;
        m_peer = std::make_unique<peer::LoopbackPeer>(
            DBT_CLIENT_LIB::GetDeployMask(), [service](const peer::Request& r) { return (*service)(r); });
        // The chosen mode is part of the key the screen asks with; the first case checks it.
        CurGameSet = GAME_SET_MODE_CLEAR_3C;
    }
    void TearDown() override {
        // Both gates open first. A handler still waiting at a closed one would not return, and
        // stopping the worker and the peer could wait on it. The worker then stops before the peer
        // it talks to goes away.
        m_service->setOpen(true);
        m_service->setRegistrationOpen(true);
        stopOnline();
        m_peer.reset();
        ScreenEnv::TearDown();
    }
    // The identity as a later launch finds it (0: a first launch, which registers).
    void startOnline(int userId, const std::string& name = "") {
        // A userId of 0 writes nothing, so an id stored earlier in the same case stays. A case
        // that wants a first launch after another start has to set "GameFlag" back to 0 itself.
        if (userId != 0) {
            SettingsStore::getInstance()->setInt("GameFlag", userId);
        }
        if (!name.empty()) {
            SettingsStore::getInstance()->setString("GameUserName", name);
        }
        CGameBaseInfo::Start("127.0.0.1", m_peer->port(), 7);
    }
    // Closes every screen and stops the network worker, as the end of a process would.
    static void stopOnline() {
        // The screens close first, while the worker and the identity they use still exist. The
        // stored settings are not touched, so the next startOnline() still finds them.
        engine::Director::getInstance()->reset();
        CNetOper::GetInstance()->Shutdown();
        DBT_CLIENT_LIB::CCmdManager::DestroyInstanceForTests();
        CGameBaseInfo::ResetForTests();
    }
    void setRows(std::vector<peer::Bytes> rows) {
        m_service->with([&](Service& s) { s.rows = std::move(rows); });
    }
    // A play scene below the ranking screen, as the ranking button leaves it.
    RankScene* open() {
        auto* d = engine::Director::getInstance();
        // The plain scene is made only when nothing runs, so repeated visits within a case share
        // it. After stopOnline() has reset the director, the next call makes a new one.
        if (d->getRunningScene() == nullptr) {
            auto below = engine::Scene::create();
            below->setName("below");
            d->runWithScene(below);
        }
        auto scene = RankScene::createScene();
        // The screen's layer is the first child of the scene that createScene() returns. The
        // pointer is good only while that scene is on the director's stack.
        auto* layer = dynamic_cast<RankScene*>(scene->getChildren().front().get());
        d->pushScene(scene);
        // One frame lets the pushed scene enter. It is also enough for the screen to draw an
        // answer that was already waiting.
        m_driver->frame();
        return layer;
    }
    // True from the moment an answer has come in until a screen takes it. The worker fills the
    // same list, so it is read between LockResult() and UnlockResult().
    static bool resultsWaiting() {
        CNetOper* w = CNetOper::GetInstance();
        w->LockResult();
        bool any = !w->GetResultMyPosition().empty();
        w->UnlockResult();
        return any;
    }
    // Frames until the rows are drawn (the worker answers on its own thread).
    bool waitForRows(RankScene* screen) {
        return waitUntil([&] {
            // The frame belongs inside the condition: the screen picks up results as frames run,
            // so polling alone would never see it finish.
            m_driver->frame();
            return !screen->isWaiting();
        });
    }
    static std::string shownText(const std::string& name) { return widget<Text>(name)->getString(); }

    std::shared_ptr<Service> m_service;
    std::unique_ptr<peer::LoopbackPeer> m_peer;
};

TEST(RankSceneName, LongNamesAreCutAtAWholeCharacter) {
    // The limit counts bytes, not characters, and each Chinese character here takes three. "a张三李四"
    // has 13 bytes; the first nine would end inside 李, so the cut moves back to seven, "a张三",
    // before the dots. Each of the two broken bytes becomes a mark of three bytes, and "ab" with
    // two marks makes 8, short enough to stay whole.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"abcdefghijk", "abcdefghijk"},               // 11 bytes: as it is
        {"abcdefghijkl", "abcdefghi..."},             // 12 bytes: 9 and "..."
        {"张三李四", "张三李..."},                    // 12 bytes, three whole characters fit
        {"a张三李四", "a张三..."},                    // the fourth character would be split: left out
        {"小明abc", "小明abc"},                       // 9 bytes
        {"ab\xff\xfe", "ab\xEF\xBF\xBD\xEF\xBF\xBD"}, // broken bytes shown as replacement marks
    };
    for (const auto& [name, shown] : cases) {
        EXPECT_EQ(RankScene::shortName(name), shown) << name;
    }
}

// Follows one visit from the loading text to the drawn table, in both languages. The answer is
// held at the gate so that the state before the rows can be looked at.
TEST_F(RankSceneTest, ANewPlayerSeesTheLoadingTextThenTheRowsAroundThem) {
    for (const char* lang : {"en", "zh"}) {
        SCOPED_TRACE(lang);
        useLanguage(lang);
        startOnline(kMe);
        // Each row gives id, score, name and position. The one at position 0, "ghost", is not
        // drawn, so seven rows sent make six shown.
        setRows({peer::rankRow(7, 9000, "abcdefghijkl", 1), peer::rankRow(8, 8000, "张三李四王五", 2),
                 peer::rankRow(9, 7000, "a张三李四", 3), peer::rankRow(10, 0, "ghost", 0),
                 peer::rankRow(11, 500, "Zoe", 41), peer::rankRow(kMe, 480, "", 42),
                 peer::rankRow(12, 470, "Kai", 43)});
        m_service->setOpen(false);
        RankScene* screen = open();
        host->clear();

        EXPECT_EQ(runningName(), "rank");
        EXPECT_EQ(shownText("lab_myName"), "----");
        ASSERT_NE(widget<Button>("btn_modifyName"), nullptr);
        EXPECT_TRUE(widget("btn_modifyName")->isShownInTree());
        EXPECT_EQ(widget<Button>("btn_modifyName")->getNormalTextureName(),
                  std::string("ranklist/modifyName_") + lang + ".png");
        EXPECT_EQ(widget<Layout>("RankPanel")->getBackGroundImageName(),
                  std::string("ranklist/btRoot_") + lang + ".png");
        EXPECT_FALSE(widget("ModifyNamePanel")->isShownInTree());
        auto* loading = widget<engine::Label>("lab_loading");
        ASSERT_NE(loading, nullptr);
        EXPECT_EQ(loading->getString(), Ln_Loading);
        EXPECT_EQ(loading->getPosition(), (Vec2{widget("ListPanel")->getContentSize().width / 2, 355}));
        EXPECT_TRUE(screen->shownRows().empty());

        m_service->setOpen(true);
        ASSERT_TRUE(waitForRows(screen));
        EXPECT_EQ(running()->findByName("lab_loading"), nullptr);
        const std::vector<Row> expected = {
            {1, "abcdefghi...", 9000, "ranklist/no1.png", false},
            {2, "张三李...", 8000, "ranklist/no2.png", false},
            {3, "a张三...", 7000, "ranklist/no3.png", false},
            {41, "Zoe", 500, "", false},
            {42, "----", 480, "", true},
            {43, "Kai", 470, "", false},
        };
        auto rows = screen->shownRows();
        // Fatal on a mismatch, because the loop below indexes both lists by the same count.
        ASSERT_EQ(rows.size(), expected.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].position, expected[i].position) << i;
            EXPECT_EQ(rows[i].name, expected[i].name) << i;
            EXPECT_EQ(rows[i].score, expected[i].score) << i;
            EXPECT_EQ(rows[i].medal, expected[i].medal) << i;
            EXPECT_EQ(rows[i].own, expected[i].own) << i;
        }
        // Rows stand one under the other from the top of the list; the player's has its picture.
        auto* own = widget<engine::ui::ImageView>("row_own");
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(own->getTextureName(), "ranklist/myItemBg.png");
        // The player's row is the sixth sent but the fifth drawn, because the row at position 0
        // takes up no place. It therefore stands four steps below the first.
        EXPECT_EQ(own->getPositionY(), RankScene::kFirstRowY - RankScene::kRowStep * 4);
        EXPECT_EQ(widget<engine::ui::ImageView>("row_0")->getTextureName(), "ranklist/itemBg.png");
        EXPECT_EQ(shownText("lab_myRank"), "42");
        EXPECT_EQ(shownText("lab_myScore"), "480");
        EXPECT_EQ(shownText("lab_myName"), "----");

        std::vector<std::string> keys;
        m_service->with([&](Service& s) { keys = s.keys; });
        // The service collects the keys of both passes, so the last one belongs to the language
        // under test.
        EXPECT_EQ(keys.back(), "7_2_0_rank");           // game 7, the three-colour clear mode, hurdle 0
        EXPECT_EQ(host->count("hideBannerStatic"), 0u); // hidden on creation, before the clear
        stopOnline();                                   // the next case launches again
    }
}

TEST_F(RankSceneTest, PicturesWithWordsAreChineseOrEnglish) {
    // A system language that is neither Chinese nor English, here Japanese, gets the English
    // pictures.
    const std::pair<const char*, const char*> cases[] = {{"zh", "zh"}, {"en", "en"}, {"ja", "en"}};
    for (auto [system, pictures] : cases) {
        SCOPED_TRACE(system);
        useLanguage(system);
        startOnline(kMe);
        open();
        EXPECT_EQ(widget<Layout>("RankPanel")->getBackGroundImageName(),
                  std::string("ranklist/btRoot_") + pictures + ".png");
        EXPECT_EQ(widget<Button>("btn_modifyName")->getNormalTextureName(),
                  std::string("ranklist/modifyName_") + pictures + ".png");
        const bool zh = std::string(pictures) == "zh";
        auto* title = widget<engine::ui::ImageView>("img_newNameStr");
        EXPECT_EQ(title->getTextureName(),
                  zh ? "ranklist/rename/newname.png" : "ranklist/rename/newname_en.png");
        EXPECT_EQ(title->getPositionX(), zh ? 280 : 295); // the English title a little to the right
        stopOnline();                                     // the next case launches again
    }
}

TEST_F(RankSceneTest, OpeningHidesTheBannerAndAStoredNameHasNoRenameButton) {
    // A player whose name is already stored cannot rename, so the button is gone altogether and
    // not just hidden. The name has seven characters, 21 bytes, and is shown as the first three, 9
    // bytes, with the dots.
    startOnline(kMe, "一个很长的名字");
    setRows({});
    open();
    EXPECT_EQ(host->count("hideBannerStatic"), 1u);
    EXPECT_EQ(widget("btn_modifyName"), nullptr);
    EXPECT_EQ(shownText("lab_myName"), "一个很...");
    for (const char* name : {"lab_myRank", "lab_myName", "lab_myScore"}) {
        EXPECT_EQ(widget(name)->getPositionY(), widget("StrPanel")->getContentSize().height / 2) << name;
    }
}

TEST_F(RankSceneTest, TheRenameDialogRisesWithTheKeyboardAndTheNameReplacesTheButton) {
    startOnline(kMe);
    setRows({peer::rankRow(kMe, 480, "", 5)});
    RankScene* screen = open();
    ASSERT_TRUE(waitForRows(screen));
    auto* dialog = widget("modify_dialog");
    const Vec2 centre{360, 640};
    // While the keyboard is up the dialog stands half its own height above the centre of the
    // screen.
    const Vec2 raised = centre + Vec2{0, dialog->getContentSize().height / 2};
    auto* field = widget<TextFieldTTFWithCursor>("txt_newName");
    ASSERT_NE(field, nullptr);

    tap("btn_modifyName");
    EXPECT_TRUE(widget("ModifyNamePanel")->isShownInTree());
    EXPECT_TRUE(field->isAttached());
    m_driver->advance(RankScene::kDialogMoveSeconds);
    EXPECT_EQ(dialog->getPosition(), raised);

    // A tap beside the dialog only puts the keyboard away and lets the dialog sink back; the panel
    // stays open, and a tap on the input brings both up again.
    ASSERT_TRUE(m_driver->tap({40, 100})); // beside the dialog
    m_driver->advance(RankScene::kDialogMoveSeconds);
    EXPECT_FALSE(field->isAttached());
    EXPECT_EQ(dialog->getPosition(), centre);
    EXPECT_TRUE(widget("ModifyNamePanel")->isShownInTree());
    tap("InputPanel");
    m_driver->advance(RankScene::kDialogMoveSeconds);
    EXPECT_TRUE(field->isAttached());
    EXPECT_EQ(dialog->getPosition(), raised);

    tap("btn_sure"); // nothing typed
    EXPECT_EQ(host->toasts(), std::vector<std::string>{Ln_EmptyNewName});
    EXPECT_TRUE(widget("ModifyNamePanel")->isShownInTree());

    m_driver->typeText("Ann Lee");
    // Backspace takes the last "e" and typing puts it back, so the name is "Ann Lee" again. An
    // ignored key would have left "Ann Leee", and one treated as back would have closed the
    // screen.
    key(KeyCode::Backspace); // edits the name, does not leave
    m_driver->typeText("e");
    EXPECT_EQ(field->getString(), "Ann Lee");
    EXPECT_EQ(runningName(), "rank");
    m_service->setOpen(false); // nothing else goes out meanwhile
    tap("btn_sure");
    tap("btn_sure"); // a second confirmation while the dialog goes sends nothing
    EXPECT_FALSE(field->isAttached());
    // The new name appears in the header and in the player's row at once, before the service's
    // answer has been waited for.
    EXPECT_EQ(shownText("lab_myName"), "Ann Lee");
    EXPECT_EQ(screen->shownRows().at(0).name, "Ann Lee");
    // Closing takes two moves: the dialog is still on its way after the first, and the panel is
    // hidden after the second.
    m_driver->advance(2 * RankScene::kDialogMoveSeconds);
    EXPECT_FALSE(widget("ModifyNamePanel")->isShownInTree());
    EXPECT_EQ(dialog->getPosition(), centre);

    // The name reaches the settings only once the service has accepted it, and that happens on the
    // worker's side, so the case polls for it.
    ASSERT_TRUE(
        waitUntil([] { return !SettingsStore::getInstance()->getString("GameUserName", "").empty(); }));
    EXPECT_NE(widget("btn_modifyName"), nullptr); // until the next check
    // The button is not removed by the answer itself but by the screen's periodic look at the
    // name, so one full period has to pass.
    m_driver->advance(RankScene::kNameCheckSeconds);
    EXPECT_EQ(widget("btn_modifyName"), nullptr);
    std::vector<std::string> names;
    m_service->with([&](Service& s) { names = s.names; });
    // Exactly one entry: the second tap on the confirm button sent nothing.
    EXPECT_EQ(names, std::vector<std::string>{"Ann Lee"});
}

TEST_F(RankSceneTest, CancelClosesTheDialogAndSendsNothing) {
    startOnline(kMe);
    setRows({});
    open();
    tap("btn_modifyName");
    m_driver->typeText("Nobody");
    tap("btn_cancel");
    EXPECT_FALSE(widget<TextFieldTTFWithCursor>("txt_newName")->isAttached());
    m_driver->advance(RankScene::kDialogMoveSeconds);
    EXPECT_TRUE(widget("ModifyNamePanel")->isShownInTree()); // the dialog is on its way down
    m_driver->advance(RankScene::kDialogMoveSeconds);
    EXPECT_FALSE(widget("ModifyNamePanel")->isShownInTree());
    EXPECT_EQ(widget("modify_dialog")->getPosition(), (Vec2{360, 640}));
    EXPECT_EQ(shownText("lab_myName"), "----");
    EXPECT_TRUE(widget("btn_modifyName")->isShownInTree());
    // Waits until the worker has nothing left to do. An empty list seen earlier might only mean
    // that a request was still on its way.
    ASSERT_TRUE(waitUntil([] { return CNetOper::GetInstance()->IsIdle(); }));
    m_service->with([](Service& s) { EXPECT_TRUE(s.names.empty()); });
}

TEST_F(RankSceneTest, ARefusedRenameKeepsTheButton) {
    m_service->with([](Service& s) { s.renameAnswer = 9; });
    startOnline(kMe);
    setRows({});
    open();
    tap("btn_modifyName");
    m_driver->typeText("Taken");
    tap("btn_sure");
    ASSERT_TRUE(waitUntil([] { return CNetOper::GetInstance()->IsIdle(); }));
    m_driver->advance(1);
    EXPECT_TRUE(widget("btn_modifyName")->isShownInTree());
    // The refused name stays on the screen, but it is not stored, and with no stored name the
    // rename button remains for another try.
    EXPECT_EQ(shownText("lab_myName"), "Taken");
    EXPECT_EQ(SettingsStore::getInstance()->getString("GameUserName", ""), "");
    tap("btn_modifyName"); // the player may try again
    EXPECT_TRUE(widget("ModifyNamePanel")->isShownInTree());
}

TEST_F(RankSceneTest, TheInputFieldRefusesMoreThanThirtyBytesAndItsCursorFollowsAndBlinks) {
    startOnline(kMe);
    setRows({});
    open();
    tap("btn_modifyName");
    auto* field = widget<TextFieldTTFWithCursor>("txt_newName");
    engine::Sprite* cursor = field->cursor();
    ASSERT_NE(cursor, nullptr);
    const float emptyX = cursor->getPositionX();
    // Ten characters of three bytes each fill the limit exactly and bring no toast. One more byte
    // is refused as a whole, the text stays as it was, and the toast says why.
    m_driver->typeText("名字名字名字名字名字"); // 30 bytes
    EXPECT_EQ(field->getString().size(), 30u);
    EXPECT_GT(cursor->getPositionX(), emptyX + 100);
    engine::Rect text = field->getLabel()->getWorldBoundingBox();
    // Cursor and label are compared in world coordinates, since their own positions are relative
    // to their parents. The cursor stands 2 to the right of the text's edge.
    EXPECT_NEAR(cursor->getParent()->convertToWorldSpace(cursor->getPosition()).x, text.maxX() + 2, 0.01);
    EXPECT_TRUE(host->toasts().empty());
    m_driver->typeText("a");
    EXPECT_EQ(field->getString(), "名字名字名字名字名字");
    EXPECT_EQ(host->toasts(), std::vector<std::string>{Ln_Rank_MaxNewName});

    // Three samples show the blink: the cursor is fainter after 0.25 s and on its way back up at
    // 0.75 s.
    const uint8_t start = cursor->getOpacity();
    m_driver->advance(0.25);
    const uint8_t fading = cursor->getOpacity();
    m_driver->advance(0.5);
    EXPECT_LT(fading, start);
    EXPECT_GT(cursor->getOpacity(), fading);
}

// Each way of leaving is tried on a newly opened screen. Backspace counts as back here because the
// name field is not being edited.
TEST_F(RankSceneTest, BackButtonAndBackKeysReturnToTheScreenBelow) {
    startOnline(kMe);
    setRows({});
    struct Case {
        const char* how;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"button", [this] { tap("btn_back"); }},
        {"escape", [this] { key(KeyCode::Escape); }},
        {"backspace", [this] { key(KeyCode::Backspace); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        open();
        // A key without a meaning must not close the screen, so the step back below is due to the
        // case's own action.
        key(KeyCode::Other);
        EXPECT_EQ(runningName(), "rank");
        c.act();
        EXPECT_EQ(runningName(), "below");
        // The ranking scene was popped and not covered by another: only the plain scene is left,
        // ready for the next visit.
        EXPECT_EQ(engine::Director::getInstance()->getSceneCount(), 1u);
    }
}

TEST_F(RankSceneTest, RowsThatCameAfterLeavingAreDrawnAtOnceOnTheNextVisit) {
    startOnline(kMe);
    setRows({peer::rankRow(3, 900, "Ada", 1), peer::rankRow(kMe, 500, "", 2)});
    // The first visit is left while its answer is still held, so the rows arrive when no screen is
    // there to take them.
    m_service->setOpen(false);
    open();
    tap("btn_back");
    m_service->setOpen(true);
    ASSERT_TRUE(waitUntil(resultsWaiting));
    // The first exchange has to be over before the rows change, or its answer could already carry
    // the new score.
    ASSERT_TRUE(waitUntil([] { return CNetOper::GetInstance()->IsIdle(); }));

    // The score changes from 500 to 700 between the visits. Seeing 500 on the second one proves
    // that the drawn rows are those that were waiting.
    setRows({peer::rankRow(3, 900, "Ada", 1), peer::rankRow(kMe, 700, "", 2)});
    m_service->setOpen(false); // the second visit's own answer is held back
    RankScene* screen = open();
    EXPECT_FALSE(screen->isWaiting());
    ASSERT_EQ(screen->shownRows().size(), 2u);
    EXPECT_EQ(screen->shownRows()[1].score, 500);
    EXPECT_EQ(running()->findByName("lab_loading"), nullptr);
    m_service->setOpen(true);
    ASSERT_TRUE(waitUntil(resultsWaiting)); // kept for the visit after
}

TEST_F(RankSceneTest, OnlyTheLastAnswerIsDrawnWhenSeveralWait) {
    startOnline(kMe);
    std::vector<peer::Bytes> rows;
    // Twelve rows in each answer, so two waiting answers hold 24. Drawn together they would repeat
    // positions.
    for (int p = 1; p <= 12; ++p) {
        rows.push_back(peer::rankRow(100 + p, 1000 - p, "P" + std::to_string(p), p));
    }
    setRows(rows);
    for (int visit = 0; visit < 2; ++visit) { // two visits that left before their rows came
        m_service->setOpen(false);
        open();
        tap("btn_back");
        m_service->setOpen(true);
        // Each visit's answer is in before the next begins, so the two wait one after the other.
        ASSERT_TRUE(waitUntil([] { return CNetOper::GetInstance()->IsIdle(); }));
    }
    RankScene* screen = open();
    auto shown = screen->shownRows();
    // The positions have to run 1, 2, 3 and on without a repeat up to kMaxRows, which shows that
    // rows of one answer only were drawn.
    ASSERT_EQ(shown.size(), RankScene::kMaxRows);
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].position, static_cast<int>(i) + 1);
    }
}

// With ties a repeated position does not mean that a new answer begins: 1, 2, 2, 2, 5 is one
// table. Each score of the second answer is 50 higher than in the first, so a row taken from the
// wrong one would show.
TEST_F(RankSceneTest, TiedRowsOfTheLastAnswerAreAllDrawn) {
    startOnline(kMe);
    // Two answers wait, each with a tie of three: the screen draws the whole second one.
    const int firstScores[] = {900, 800, 800, 800, 100};
    const int secondScores[] = {950, 850, 850, 850, 150};
    const int positions[] = {1, 2, 2, 2, 5};
    for (const int* scores : {firstScores, secondScores}) {
        std::vector<peer::Bytes> rows;
        for (int i = 0; i < 5; ++i) {
            rows.push_back(peer::rankRow(100 + i, scores[i], "P" + std::to_string(i), positions[i]));
        }
        setRows(rows);
        m_service->setOpen(false);
        open();
        tap("btn_back");
        m_service->setOpen(true);
        ASSERT_TRUE(waitUntil([] { return CNetOper::GetInstance()->IsIdle(); }));
    }
    // Holds back the third visit's own answer, leaving just the two earlier ones to choose from.
    m_service->setOpen(false);
    RankScene* screen = open();
    auto shown = screen->shownRows();
    ASSERT_EQ(shown.size(), 5u);
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].position, positions[i]) << i;
        EXPECT_EQ(shown[i].score, secondScores[i]) << i;
    }
    m_service->setOpen(true);
}

TEST_F(RankSceneTest, AFailedRequestSaysTheRankingIsUnreachableAndATapAsksAgain) {
    // Both ways to fail run through the same steps; the member pointer picks which of the
    // service's faults is switched on and later off.
    const struct {
        const char* what;
        int userId; // 0: the request waits for a registration
        bool Service::*fault;
    } cases[] = {{"the ranking exchange fails", kMe, &Service::failRanking},
                 {"the registration it waited for fails", 0, &Service::failRegistration}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setRows({peer::rankRow(kMe, 320, "", 8)});
        m_service->with([&](Service& s) { s.*c.fault = true; });
        startOnline(c.userId);
        RankScene* screen = open();
        ASSERT_TRUE(waitUntil([&] {
            m_driver->frame();
            return screen->isOffline();
        }));
        // Offline still counts as waiting, because no rows have been drawn. isOffline() is what
        // tells it apart from loading.
        EXPECT_TRUE(screen->isWaiting());
        EXPECT_EQ(running()->findByName("lab_loading"), nullptr);
        ASSERT_NE(running()->findByName("lab_offline"), nullptr);
        EXPECT_EQ(shownText("lab_offline"), "The ranking can't be reached.");
        EXPECT_EQ(shownText("lab_offline_retry"), "Tap here to try again.");
        EXPECT_TRUE(screen->shownRows().empty());

        // Frames go by: it stays offline and asks nothing by itself.
        m_driver->advance(3);
        EXPECT_TRUE(screen->isOffline());

        // The fault is removed before the tap, so the new request can succeed. In the second case
        // the registration has to get through first, and only then the ranking.
        m_service->with([&](Service& s) { s.*c.fault = false; });
        ASSERT_TRUE(m_driver->tapWidget("lab_offline"));
        EXPECT_FALSE(screen->isOffline());
        EXPECT_NE(running()->findByName("lab_loading"), nullptr);
        ASSERT_TRUE(waitForRows(screen));
        ASSERT_EQ(screen->shownRows().size(), 1u);
        EXPECT_TRUE(screen->shownRows()[0].own);
        EXPECT_EQ(running()->findByName("lab_offline"), nullptr);
        stopOnline();
        // The identity is stored by now. Without setting it back, the second case would start as a
        // known player and never wait for a registration.
        SettingsStore::getInstance()->setInt("GameFlag", 0);
    }
}

TEST_F(RankSceneTest, ARequestDeferredUntilRegistrationShowsItsRowsWhenTheyCome) {
    setRows({peer::rankRow(kMe, 320, "", 8)});
    // With the registration held, the screen has no player id to ask with yet, so its request is
    // put off instead of failing, and the loading text stays up.
    m_service->setRegistrationOpen(false);
    startOnline(0); // a first launch: the registration is on its way
    RankScene* screen = open();
    EXPECT_EQ(screen->requestStatus(), RankScene::kDeferred);
    EXPECT_NE(running()->findByName("lab_loading"), nullptr);
    m_service->setRegistrationOpen(true);
    ASSERT_TRUE(waitForRows(screen));
    ASSERT_EQ(screen->shownRows().size(), 1u);
    // The row is recognised as the player's own by the id the registration brought, as nothing was
    // stored before.
    EXPECT_TRUE(screen->shownRows()[0].own);
    EXPECT_EQ(shownText("lab_myRank"), "8");
}

} // namespace
