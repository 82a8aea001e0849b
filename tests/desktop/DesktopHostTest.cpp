// The desktop host in process: online configuration, the drawn toast, the quit question, the
// share panel and the return from the rating page.
#include "DesktopHost.h"
#include "EngineTestEnv.h"
#include "GameKeys.h"
#include "Language.h"
#include "ShareComment.h"
#include "TanvoliCommon.h"
#include "Widget.h"

#include <fstream>

using namespace engine;

namespace {
// Runs a DesktopHost inside the test process, installed over an empty scene, and drives it through
// the same tanvoli::common and TanvoliAd calls the game makes. What the host draws is looked up by
// widget name in the director's overlay, then tapped or left to time out as the driver moves the
// clock. Share results arrive in onShare, a free function with no fixture to write to, so it
// stores them in file-level variables that SetUp zeroes before a test starts.
int g_shareState = 0;
int g_shareCalls = 0;
void onShare(int state, int, const ShareContent&, const ShareContent&) {
    g_shareState = state;
    ++g_shareCalls;
}

class DesktopHostTest : public EngineTestEnv {
protected:
    void SetUp() override {
        EngineTestEnv::SetUp();
        runEmptyScene();
        DesktopHost::Options o;
        o.headless = true;
        o.defaultConfig = TAPFOLD_SOURCE_ONLINE_CONFIG;
        // Quitting is counted here instead of ending the process, so a test can go on after a yes.
        o.onQuit = [this] { ++quits; };
        host = std::make_unique<DesktopHost>(o);
        host->install();
        g_shareState = g_shareCalls = 0;
    }
    void TearDown() override {
        // The host must go before the base class takes down the environment it was installed into.
        // Left to the unique_ptr alone, it would live until the fixture's destructor, which runs
        // after TearDown.
        host.reset();
        EngineTestEnv::TearDown();
    }
    // Gives null both for a widget that does not exist and for one that is there but hidden,
    // itself or through a parent. Tests use that null to mean "not on screen".
    ui::Widget* shown(const std::string& name) {
        auto* w = ui::findWidget(Director::getInstance()->getOverlay(), name);
        return w != nullptr && w->isShownInTree() ? w : nullptr;
    }
    // Sends a touch at the widget's centre. The assertion returns from this helper and not from
    // the calling test, so after a missing widget the test carries on without the tap.
    void tap(const std::string& name) {
        ui::Widget* w = shown(name);
        ASSERT_NE(w, nullptr) << name;
        Rect r = w->getWorldBoundingBox();
        m_driver->tap({r.midX(), r.midY()});
    }
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // a host reads it.
    void writeConfig(const std::string& text) { std::ofstream(dir() + "online-config.json") << text; }
    // The language is part of the file name, so the zh and en pictures of one panel do not
    // overwrite each other.
    void shot(const std::string& name) {
        m_backend->saveScreenshot(std::string(TAPFOLD_OUTPUT_DIR) + "/" + name + "_" + syslang::get() +
                                  ".png");
    }

    std::unique_ptr<DesktopHost> host;
    int quits = 0;
};
} // namespace

TEST_F(DesktopHostTest, OnlineConfigurationComesFromTheWritableDirectoryElseTheShippedDefaults) {
    struct Case {
        const char* file; // nullptr: none
        const char* shareUrl;
        const char* adOffset;
        bool damaged;
    };
    // Defaults fill in key by key: a file with just AdOffset keeps the shipped ShareUrl. Numbers
    // come back as text whether quoted or not, 40 as "40". Text that does not parse, or whose top
    // level is a list, counts as damaged and both defaults apply; a value of the wrong type inside
    // a good file is passed over without that complaint.
    const Case cases[] = {
        {nullptr, "https://tapfold.example.org/", "0", false},
        {R"({"ShareUrl": "https://mine.example.net/", "AdOffset": 40})", "https://mine.example.net/", "40",
         false},
        {R"({"AdOffset": "12"})", "https://tapfold.example.org/", "12", false},
        {R"({"ShareUrl": "https://mine.exa)", "https://tapfold.example.org/", "0", true},
        {"[1, 2, 3]", "https://tapfold.example.org/", "0", true},
        {R"({"ShareUrl": ["a list"]})", "https://tapfold.example.org/", "0", false},
    };
    for (const Case& c : cases) {
        std::remove((dir() + "online-config.json").c_str());
        if (c.file != nullptr) {
            writeConfig(c.file);
        }
        DesktopHost fresh({true, "", TAPFOLD_SOURCE_ONLINE_CONFIG, nullptr});
        // Cleared after the host is built, so the count below covers the lookups alone. Three
        // lookups on a damaged file must give one log line, not three.
        clearLog();
        EXPECT_EQ(fresh.onlineConfig("ShareUrl"), c.shareUrl) << (c.file ? c.file : "none");
        EXPECT_EQ(fresh.onlineConfig("AdOffset"), c.adOffset) << (c.file ? c.file : "none");
        EXPECT_EQ(fresh.onlineConfig("NoSuchKey"), "");
        size_t lines = 0;
        for (const std::string& l : logLines()) {
            lines += l.find("is damaged") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(lines, c.damaged ? 1u : 0u) << (c.file ? c.file : "none");
    }
    // Through the bridge, as the game asks.
    EXPECT_EQ(TanvoliAd::getAdBannerOffset(0), 0);
    EXPECT_EQ(tanvoli::common::getAppPkgName(), "com.tanvoli.game");
    EXPECT_EQ(tanvoli::common::getAppVerType(), "desktop");
    EXPECT_FALSE(TanvoliAd::isSupportAdsWall());
}

TEST_F(DesktopHostTest, ToastShowsNearTheBottomForTwoSecondsAndANewOneReplacesTheOld) {
    for (const char* lang : {"zh", "en"}) {
        syslang::set(lang);
        tanvoli::common::showToast(std::string(lang) == "zh" ? "金币不足" : "Not Gold Enough");
        m_driver->advance(0.5);
        ui::Widget* toast = shown("host_toast");
        ASSERT_NE(toast, nullptr);
        Rect r = toast->getWorldBoundingBox();
        // World y counts up from the bottom edge, so a small value means low on the screen.
        EXPECT_LT(r.midY(), 400);
        EXPECT_NEAR(r.midX(), 360, 1);
        shot("host_toast");
        // Brings the toast's age to 0.5 + 1.6 = 2.1 seconds, just past its two.
        m_driver->advance(1.6);
        EXPECT_EQ(shown("host_toast"), nullptr);
    }
    tanvoli::common::showToast("first");
    m_driver->advance(1.0);
    tanvoli::common::showToast(
        "second, a longer text that has to break into more than one line on the phone");
    m_driver->advance(1.5); // the first would be gone by now; the second is still up
    ui::Widget* toast = shown("host_toast");
    ASSERT_NE(toast, nullptr);
    // The text passed in has no line break, so one found here was put in by the host when it
    // wrapped the text.
    EXPECT_NE(dynamic_cast<ui::Text*>(toast)->getString().find('\n'), std::string::npos);
    size_t toasts = 0;
    // A std::function, because the lambda calls itself by name. It counts nodes by name whether
    // visible or not, so an old toast that was merely hidden would show up too, which shown()
    // would miss.
    std::function<void(Node*)> count = [&](Node* n) {
        for (const auto& c : n->getChildren()) {
            toasts += c->getName() == "host_toast" ? 1 : 0;
            count(c.get());
        }
    };
    count(Director::getInstance()->getOverlay());
    EXPECT_EQ(toasts, 1u);
    // One toast per language plus "first" and "second"; the one that was replaced is still in the
    // record.
    EXPECT_EQ(host->takeToasts().size(), 4u);
}

TEST_F(DesktopHostTest, QuitQuestionTakesEveryTouchAndOnlyYesQuits) {
    int below = 0;
    auto listener = TouchListener::create();
    // The comma expression counts the touch and then returns true to claim it. The count tells
    // whether a touch got past the question to the scene below.
    listener->onTouchBegan = [&](Touch*, Event*) { return ++below, true; };
    Director::getInstance()->getRunningScene()->addTouchListener(listener);
    for (const char* lang : {"zh", "en"}) {
        syslang::set(lang);
        tanvoli::common::showExitGame();
        ASSERT_NE(shown("host_exit_text"), nullptr);
        EXPECT_EQ(dynamic_cast<ui::Text*>(shown("host_exit_text"))->getString(),
                  std::string(lang) == "zh" ? "退出游戏？" : "Quit the game?");
        shot("host_exit");
        // This touch must neither reach the scene nor close the question, since the No button is
        // still needed on the next step.
        m_driver->tap({360, 1200});
        EXPECT_EQ(below, 0);
        tap("host_exit_no");
        m_driver->frame();
        EXPECT_EQ(shown("host_exit"), nullptr);
        EXPECT_EQ(quits, 0);
    }
    tanvoli::common::showExitGame();
    m_driver->pressKey(KeyCode::Escape); // Back says no
    EXPECT_EQ(shown("host_exit_yes"), nullptr);
    EXPECT_EQ(quits, 0);
    // The same point as before now reaches the scene, which shows that the earlier zeros came from
    // the open question and not from a deaf listener.
    m_driver->tap({360, 1200});
    EXPECT_EQ(below, 1);
    tanvoli::common::showExitGame();
    tap("host_exit_yes");
    EXPECT_EQ(quits, 1);
}

TEST_F(DesktopHostTest, SharePanelShowsTextAndLinkCopyReportsSuccessCancelCancellation) {
    for (const char* lang : {"zh", "en"}) {
        syslang::set(lang);
        tanvoli::common::shareApp(std::string(lang) == "zh"
                                      ? "我在塔福乐拼拼标准模式中获得了1200分，有兴趣的来挑战下"
                                      : "I scored 1200 in Tapfold Standard. Come and beat me!",
                                  "", onShare, {});
        ASSERT_NE(shown("host_share_text"), nullptr);
        ASSERT_NE(shown("host_share_link"), nullptr);
        // No configuration file is written in this test, so the link is the shipped default, as in
        // the first configuration case.
        EXPECT_EQ(dynamic_cast<ui::Text*>(shown("host_share_link"))->getString(),
                  "https://tapfold.example.org/");
        shot("host_share");
        tap("host_share_copy");
        EXPECT_EQ(g_shareState, kShareSuccess);
    }
    tanvoli::common::shareApp("text", "", onShare, {});
    tap("host_share_cancel");
    EXPECT_EQ(g_shareState, kShareCancel);
    tanvoli::common::shareApp("text", "", onShare, {});
    m_driver->pressKey(KeyCode::Backspace);
    EXPECT_EQ(g_shareState, kShareCancel);
    // Two copies, one Cancel and one Backspace make four. The state was already kShareCancel
    // before Backspace, so this count is what proves that the key reported as well.
    EXPECT_EQ(g_shareCalls, 4);
    EXPECT_EQ(shown("host_share"), nullptr);
}

TEST_F(DesktopHostTest, ReturnFromTheRatingPageTellsTheGameOnce) {
    host->focusLost();
    host->focusGained(); // no rating page was opened
    EXPECT_EQ(gamekeys::read(gamekeys::kUserCommentCount), 0);
    // A return counts when three things happen in order: the page is asked for, the focus is lost,
    // the focus comes back. The lines around this one leave out one of the first two and expect no
    // count.
    tanvoli::common::showComment();
    host->focusGained(); // the page never took the focus
    EXPECT_EQ(gamekeys::read(gamekeys::kUserCommentCount), 0);
    host->focusLost();
    host->focusGained();
    // A second round trip without a new showComment must add nothing, so the count stays at 1.
    host->focusLost();
    host->focusGained();
    EXPECT_EQ(gamekeys::read(gamekeys::kUserCommentCount), 1);
    EXPECT_FALSE(gamekeys::read(gamekeys::kUserLastComment).empty());
}

TEST_F(DesktopHostTest, OnlyWebPagesAreOpened) {
    struct Case {
        const char* url;
        bool web;
    };
    // Besides the http or https scheme, the whole address matters: the https one with a space in
    // it is refused.
    const Case cases[] = {{"https://tapfold.example.org/rate", true},
                          {"http://a.example/x?y=1", true},
                          {"file:///etc/passwd", false},
                          {"javascript:alert(1)", false},
                          {"https://a.example/ x", false},
                          {"", false},
                          {"/usr/bin/xterm", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(DesktopHost::isWebUrl(c.url), c.web) << c.url;
    }
}

TEST_F(DesktopHostTest, EveryCallIsRecordedWithItsArguments) {
    tanvoli::common::onEvent("gamemode", "standard");
    tanvoli::common::onEventDuration("playtime", "standard", 1500);
    TanvoliAd::showBanner(1);
    // Taking the calls also empties the record, as the second take below shows.
    std::vector<DesktopHost::Call> calls = host->takeCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].method, "onEventDuration");
    EXPECT_EQ(describeArgs(calls[1].args), "\"playtime\", \"standard\", 1500");
    EXPECT_EQ(describeArgs(calls[2].args), "1");
    EXPECT_TRUE(host->takeCalls().empty());
    // Read while the host is still running, so its lines must have reached the file by then and
    // not wait for its destructor.
    std::ifstream in(dir() + "events.jsonl");
    std::string a, b;
    std::getline(in, a);
    std::getline(in, b);
    // The closing brace is part of the match: a plain event ends after its label, while one with a
    // duration carries ms as well.
    EXPECT_NE(a.find(R"("event":"gamemode","label":"standard"})"), std::string::npos) << a;
    EXPECT_NE(b.find(R"("event":"playtime","label":"standard","ms":1500})"), std::string::npos) << b;
}
