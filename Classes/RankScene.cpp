/*
 * Shows the ranking table and lets a player without a stored name choose one. The constructor
 * builds the layout and wires the buttons; entering the scene sends a request, and update then
 * looks every frame in the network worker's shared result list, under its lock, until rows arrive
 * to be drawn. If the worker reports a failure first, an offline notice takes the table's place
 * and a tap on it asks again. Renaming runs beside this: the new name is shown at once, while a
 * timer waits for it to be stored before the rename button goes. m_status, m_drawn and m_offline
 * tell which stage the table is in.
 */
#include "RankScene.h"

#include "Action.h"
#include "CGameBaseInfo.h"
#include "Director.h"
#include "Events.h"
#include "GameSet.h"
#include "LangDict.h"
#include "LayoutLoader.h"
#include "Log.h"
#include "PubUtf8.h"
#include "ScreenInput.h"
#include "SettingsStore.h"
#include "TanvoliCommon.h"
#include "TextFieldTTFWithCursor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

using engine::ui::Button;
using engine::ui::findWidget;
using engine::ui::Layout;
using engine::ui::Text;
using engine::ui::Widget;

namespace {

// Used for the dialog's slide and for the panel's delayed hiding; tags are searched per node, so
// the two do not stop each other.
constexpr int kDialogActionTag = 4801;
// Rows keep this size when their picture is missing, so the columns still line up.
constexpr engine::Size kRowFallbackSize{600, 68};
constexpr engine::Color3B kRowTextColor{70, 40, 20};
constexpr engine::Color3B kInputTextColor{30, 30, 30};
constexpr engine::Color3B kCursorColor{30, 30, 30};

// Moves the rename dialog to stand `rise` above the centre of the visible screen.
void slideDialog(Widget& dialog, float rise) {
    auto* d = engine::Director::getInstance();
    const engine::Vec2 centre =
        d->getVisibleOrigin() + engine::Vec2{d->getVisibleSize().width / 2, d->getVisibleSize().height / 2};
    // Only one slide may run, or two moves would pull the dialog to different heights.
    dialog.stopActionByTag(kDialogActionTag);
    auto move = engine::MoveTo::create(RankScene::kDialogMoveSeconds, centre + engine::Vec2{0, rise});
    move->setTag(kDialogActionTag);
    dialog.runAction(std::move(move));
}

std::string numberText(int value) {
    // The longest int, -2147483648, takes 11 characters and the terminator, so 16 bytes are
    // enough.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", value);
    return buf;
}

// The game speaks Chinese or English: every other system language has the English pictures.
std::string languagePicture(const char* stem) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s_%s.png", stem, tanvoli::common::isChineseLanguage() ? "zh" : "en");
    return buf;
}

// Empty as long as no name has been stored; build and checkNameStored decide by this whether
// renaming is still offered.
std::string storedUserName() {
    return SettingsStore::getInstance()->getString(CGameBaseInfo::kKeyGameUserName, "");
}

// The worker's list may hold the rows of more than one answer (a visit left before its rows
// came, the next one asked again); the worker counts each answer's rows. Only the last answer's
// ranked rows are drawn.
std::list<_cmd_res_my_position> lastAnswerRows(const std::list<_cmd_res_my_position>& records,
                                               const std::list<size_t>& answerSizes) {
    // With answer sizes {5, 8} and 13 records, last is 8 and the first 5 records are skipped.
    // Without sizes all records count as one answer. The minimum keeps the subtraction below from
    // wrapping when a size exceeds the list.
    const size_t last = answerSizes.empty() ? records.size() : std::min(answerSizes.back(), records.size());
    std::list<_cmd_res_my_position> out;
    auto it = records.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(records.size() - last));
    for (; it != records.end(); ++it) {
        if (it->position >= 1) { // not ranked: never drawn
            out.push_back(*it);
        }
    }
    return out;
}

} // namespace

RankScene::RankScene() {
    build();
}

RankScene::~RankScene() = default;

// The scene holds the layer through a shared pointer, so the layer lives as long as the scene
// keeps it.
std::shared_ptr<engine::Scene> RankScene::createScene() {
    auto scene = engine::Scene::create();
    scene->setName("rank");
    scene->addChild(std::make_shared<RankScene>());
    return scene;
}

std::string RankScene::shortName(const std::string& name) {
    // Cleaned before it is measured and cut, so that the cut works on the sanitized text.
    std::string shown = pubcore::utf8Sanitize(name);
    // The limit counts bytes, not characters: a Chinese character usually takes three bytes in
    // UTF-8, so such a name reaches it with fewer characters than a Latin one.
    if (shown.size() > kLongName) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s%s", pubcore::utf8CutToBytes(shown, kShortName).c_str(), "...");
        shown = buf;
    }
    return shown;
}

// Runs once, from the constructor. Widgets are kept as plain pointers into the tree that addChild
// holds, and any of them may be null, hence the tests before each use.
void RankScene::build() {
    TanvoliAd::hideBanner();
    // 0 means not registered yet; drawRows asks again in that case.
    m_userId = CGameBaseInfo::GetGameFlag();

    std::string why;
    auto root = engine::ui::LayoutLoader::load(kLayoutFile, &why);
    if (!root) {
        engine::Director::getInstance()->endWithFailure(why); // a blank screen without a way back
    } else {
        m_root = root.get();
        addChild(root);
    }
    m_btnBack = findWidget<Button>(m_root, "btn_back");
    m_rankPanel = findWidget<Layout>(m_root, "RankPanel");
    m_btnModifyName = findWidget<Button>(m_rankPanel, "btn_modifyName");
    m_labMyName = findWidget<Text>(m_rankPanel, "lab_myName");
    m_labMyRank = findWidget<Text>(m_rankPanel, "lab_myRank");
    m_labMyScore = findWidget<Text>(m_rankPanel, "lab_myScore");
    m_listPanel = findWidget<Layout>(m_rankPanel, "ListPanel");
    m_modifyNamePanel = findWidget<Layout>(m_root, "ModifyNamePanel");
    m_modifyDialog = findWidget<Widget>(m_modifyNamePanel, "modify_dialog");
    m_inputPanel = findWidget<Layout>(m_modifyDialog, "InputPanel");

    if (auto* layoutRoot = dynamic_cast<Layout*>(m_root)) {
        layoutRoot->setBackGroundImage("main_bg.jpg");
    }
    if (m_rankPanel != nullptr) {
        m_rankPanel->setBackGroundImage(languagePicture("ranklist/btRoot"));
    }
    if (m_btnModifyName != nullptr) {
        std::string picture = languagePicture("ranklist/modifyName");
        // One picture serves all three button states, so the button looks the same while pressed.
        m_btnModifyName->loadTextures(picture, picture, picture);
    }
    if (auto* title = findWidget<engine::ui::ImageView>(m_modifyDialog, "img_newNameStr")) {
        if (tanvoli::common::isChineseLanguage()) {
            title->loadTexture("ranklist/rename/newname.png");
        } else {
            title->loadTexture("ranklist/rename/newname_en.png");
            title->setPositionX(title->getPositionX() + kEnglishTitleShift);
        }
    }
    if (m_inputPanel != nullptr) {
        m_inputPanel->setTouchEnabled(true);
        auto field = TextFieldTTFWithCursor::createTestFieldTTFWithCursor(
            "", "", kInputFontSize, m_inputPanel, "ranklist/rename/cursor.png", kCursorColor);
        field->setTextColor(kInputTextColor);
        field->setName("txt_newName");
        // m_input does not own the field; it stays valid only while the node tree keeps the field
        // alive.
        m_input = field.get();
    }
    if (m_modifyNamePanel != nullptr) {
        m_modifyNamePanel->setVisible(false);
        m_modifyNamePanel->setTouchEnabled(true); // nothing below takes touches while it is up
    }

    const std::string name = storedUserName();
    if (m_labMyName != nullptr) {
        m_labMyName->setString(name.empty() ? kNoName : shortName(name));
    }
    if (!name.empty()) {
        // Has to follow the label lookups, since it also moves the three labels; from here on
        // m_btnModifyName is null.
        removeRenameButton();
    }

    onRelease(m_btnBack, [this] { leave(); });
    onRelease(m_btnModifyName, [this] { openRename(); });
    // Inside the open dialog a tap on the input field brings the keyboard up, and a tap on the
    // panel around it puts the keyboard away.
    onRelease(m_inputPanel, [this] { raiseDialog(); });
    onRelease(m_modifyNamePanel, [this] { lowerDialog(); });
    onRelease(m_listPanel, [this] { retry(); }); // touchable only while offline
    onRelease(findWidget<Button>(m_modifyDialog, "btn_sure"), [this] { confirmRename(); });
    onRelease(findWidget<Button>(m_modifyDialog, "btn_cancel"), [this] { closeRename(); });

    // The Back key takes the same way out as the button, including the guard against leaving
    // twice.
    onBackPressed(*this, [this] { leave(); });
}

// Also called when a scene above this one is popped, so it must not simply ask again.
void RankScene::onEnter() {
    engine::Layer::onEnter();
    if (m_drawn || m_status != kIdle) {
        return; // back from a scene pushed over it: the table is there or on its way
    }
    showLoading();
    requestRows();
}

void RankScene::showLoading() {
    clearList();
    if (m_listPanel != nullptr) {
        auto loading = engine::Label::create(Ln_Loading, "", kLoadingFontSize);
        loading->setName("lab_loading");
        loading->setColor(kRowTextColor); // the list panel is light
        loading->setPosition(m_listPanel->getContentSize().width / 2, kLoadingY);
        m_listPanel->addChild(loading);
    }
}

// Used for the first request and for each retry. The returned status decides whether update polls
// at all.
void RankScene::requestRows() {
    CNetOper* worker = CNetOper::GetInstance();
    worker->LockResult();
    // Read before the request is sent, so that a failure of this request cannot slip into the
    // starting count. With 3 noted here, a later 4 means failure, while older failures are
    // ignored.
    m_failuresBefore = worker->GetMyPositionFailures();
    worker->UnlockResult();
    scheduleUpdate();
    m_status = CGameBaseInfo::SendCmdForGetMyPostion(CurGameSet.modeId, 0, kTableName);
}

void RankScene::update(double /*dt*/) {
    // A deferred request is asked again by the worker once the device is registered; its rows
    // come to the same list.
    if (m_status != kQueued && m_status != kDeferred) {
        return;
    }
    std::list<_cmd_res_my_position> records;
    std::list<size_t> answerSizes;
    CNetOper* worker = CNetOper::GetInstance();
    worker->LockResult();
    // Swapping empties the worker's lists in one short step; the rows are then drawn without
    // holding the lock.
    records.swap(worker->GetResultMyPosition());
    answerSizes.swap(worker->GetResultAnswerSizes());
    const bool failed = worker->GetMyPositionFailures() != m_failuresBefore;
    worker->UnlockResult();
    // No rows yet. The notice is put up once, and polling goes on behind it because m_status is
    // unchanged, so rows that come late still replace it.
    if (records.empty()) {
        if (failed && !m_offline) {
            showOffline();
        }
        return;
    }
    drawRows(lastAnswerRows(records, answerSizes));
    // The answer is in: idle status and m_drawn stop a new request on re-entry, and the panel no
    // longer takes retry taps. This holds even if no row was ranked and the table is empty.
    m_status = kIdle;
    m_drawn = true;
    m_offline = false;
    if (m_listPanel != nullptr) {
        m_listPanel->setTouchEnabled(false);
    }
    unscheduleUpdate();
}

// The worker gave the request up: say so instead of loading for ever. Uploads queued meanwhile
// keep waiting in the worker as they do; only this screen's question is asked again on a tap.
void RankScene::showOffline() {
    m_offline = true;
    // Takes the loading label away before the notice goes in.
    clearList();
    if (m_listPanel == nullptr) {
        return;
    }
    const float x = m_listPanel->getContentSize().width / 2;
    // Two lines placed evenly around the height of the loading text, half a gap above and half a
    // gap below.
    const struct {
        const char* name;
        const char* text;
        float y;
    } lines[] = {{"lab_offline", Ln_RankOffline, kLoadingY + kOfflineLineGap / 2},
                 {"lab_offline_retry", Ln_RankRetry, kLoadingY - kOfflineLineGap / 2}};
    for (const auto& line : lines) {
        auto text = engine::ui::Text::create(line.text, "", kLoadingFontSize);
        text->setName(line.name);
        text->setTextColor(kRowTextColor);
        text->setPosition(x, line.y);
        m_listPanel->addChild(text);
    }
    // From now on a tap on the panel reaches retry.
    m_listPanel->setTouchEnabled(true);
}

// Called from the list panel's release handler, so m_listPanel exists here. Clearing m_offline
// first makes a second tap do nothing and lets a new failure show the notice again.
void RankScene::retry() {
    if (!m_offline) {
        return;
    }
    m_offline = false;
    m_listPanel->setTouchEnabled(false);
    showLoading();
    requestRows();
}

void RankScene::clearList() {
    if (m_listPanel != nullptr) {
        m_listPanel->removeAllChildren();
    }
    // The label it points to went with the rows, and confirmRename would write to it.
    m_myRowName = nullptr;
    m_rows.clear();
}

void RankScene::drawRows(const std::list<_cmd_res_my_position>& records) {
    clearList();
    if (m_userId == 0) {
        m_userId = CGameBaseInfo::GetGameFlag(); // registered while the screen was open
    }
    // Counts rows drawn, not ranks: it sets the height of a row and ends the table after kMaxRows.
    size_t index = 0;
    for (const auto& r : records) {
        if (index == kMaxRows) {
            break;
        }
        drawRow(index++, r);
    }
}

// Builds one row from the top down: index 0 stands at kFirstRowY and each further row kRowStep
// lower. The player's own row also fills the labels for name, rank and score.
void RankScene::drawRow(size_t index, const _cmd_res_my_position& record) {
    if (m_listPanel == nullptr) {
        return;
    }
    // Without the test for 0, an unregistered player would be taken for the owner of any record
    // whose id is 0.
    const bool own = m_userId != 0 && record.userId == m_userId;
    auto row = engine::ui::ImageView::create(own ? "ranklist/myItemBg.png" : "ranklist/itemBg.png");
    row->setName(own ? "row_own" : "row_" + std::to_string(index));
    if (row->getContentSize().width <= 0 || row->getContentSize().height <= 0) {
        row->setContentSize(kRowFallbackSize);
    }
    row->setPosition(m_listPanel->getContentSize().width / 2,
                     kFirstRowY - kRowStep * static_cast<float>(index));
    m_listPanel->addChild(row);

    // Columns are centred at one sixth, one half and five sixths of the width: at the fallback
    // size of 600 by 68 that is x 100, 300 and 500, all at y 34.
    const engine::Size size = row->getContentSize();
    const float midY = size.height / 2;
    ShownRow shown;
    shown.position = record.position;
    shown.score = record.score;
    shown.own = own;
    // The name is a fixed-size array that may be full without a terminator, so reading stops at
    // its end at the latest.
    shown.name = shortName(std::string(record.name, strnlen(record.name, sizeof record.name)));
    if (shown.name.empty()) {
        shown.name = kNoName; // a player who has not chosen a name yet
    }

    // The first three ranks get a medal picture instead of a number; rank 2 gives
    // "ranklist/no2.png".
    if (record.position >= 1 && record.position <= 3) {
        shown.medal = "ranklist/no" + numberText(record.position) + ".png";
        auto medal = engine::Sprite::create(shown.medal);
        medal->setPosition(size.width / 6, midY);
        row->addChild(medal);
    } else {
        auto position = engine::Label::create(numberText(record.position), "", kNumberFontSize);
        position->setColor(kRowTextColor);
        position->setPosition(size.width / 6, midY);
        row->addChild(position);
    }
    auto name = engine::Label::create(shown.name, "", kNameFontSize);
    name->setColor(kRowTextColor);
    name->setPosition(size.width / 2, midY);
    row->addChild(name);
    auto score = engine::Label::create(numberText(record.score), "", kNumberFontSize);
    score->setColor(kRowTextColor);
    score->setPosition(size.width * 5 / 6, midY);
    row->addChild(score);

    if (own) {
        if (m_labMyName != nullptr) {
            m_labMyName->setString(shown.name);
        }
        if (m_labMyRank != nullptr) {
            m_labMyRank->setString(numberText(record.position));
        }
        if (m_labMyScore != nullptr) {
            m_labMyScore->setString(numberText(record.score));
        }
        // Lets confirmRename change the name in the table without drawing it again. The row owns
        // the label; clearList resets this pointer.
        m_myRowName = name.get();
    }
    // Keeps what was drawn as plain data beside the nodes, so any change to a drawn name must be
    // made here too.
    m_rows.push_back(std::move(shown));
}

void RankScene::openRename() {
    // While m_renaming is set, a hide from closeRename is still pending and would close a dialog
    // opened now.
    if (m_modifyNamePanel == nullptr || m_renaming) {
        return;
    }
    m_modifyNamePanel->setVisible(true);
    raiseDialog();
}

// The keyboard covers the lower half of a phone: the dialog rises above it while typing.
void RankScene::raiseDialog() {
    if (m_input != nullptr) {
        m_input->attachWithIME();
    }
    if (m_modifyDialog != nullptr) {
        // With a centred anchor, a dialog 300 high moves up by 150, so its lower edge stands at
        // the middle of the screen.
        slideDialog(*m_modifyDialog, m_modifyDialog->getContentSize().height / 2);
    }
}

void RankScene::lowerDialog() {
    if (m_input != nullptr) {
        m_input->detachWithIME();
    }
    if (m_modifyDialog != nullptr) {
        slideDialog(*m_modifyDialog, 0);
    }
}

// Puts the keyboard away, slides the dialog back and hides the panel afterwards. Both the cancel
// button and a confirmed name end here.
void RankScene::closeRename() {
    lowerDialog();
    m_renaming = true; // no second confirmation while the dialog goes
    if (m_modifyNamePanel != nullptr) {
        m_modifyNamePanel->stopActionByTag(kDialogActionTag);
        // Twice the slide time, so the dialog is back in the centre before the panel disappears.
        auto hide = engine::Sequence::create(engine::DelayTime::create(kDialogMoveSeconds * 2),
                                             engine::CallFunc::create([this] {
                                                 m_modifyNamePanel->setVisible(false);
                                                 // Only now can the dialog be opened and confirmed
                                                 // again.
                                                 m_renaming = false;
                                             }));
        hide->setTag(kDialogActionTag);
        m_modifyNamePanel->runAction(std::move(hide));
    }
}

// Sends the name as typed and shows it right away, before the service has answered; the shortened
// form is for display only.
void RankScene::confirmRename() {
    if (m_input == nullptr || m_renaming) {
        return;
    }
    const std::string name = m_input->getString();
    // Only an empty text is refused, and the dialog stays open for another try; a text of spaces
    // passes.
    if (name.empty()) {
        tanvoli::common::showToast(Ln_EmptyNewName);
        return;
    }
    CGameBaseInfo::SendCmdForModifyName(name.c_str());
    closeRename();
    const std::string shown = shortName(name);
    if (m_labMyName != nullptr) {
        m_labMyName->setString(shown);
    }
    // Null when the player has no row in the table or the table is not drawn; then only the label
    // above changes.
    if (m_myRowName != nullptr) {
        m_myRowName->setString(shown);
        for (ShownRow& r : m_rows) {
            if (r.own) {
                r.name = shown;
            }
        }
    }
    // One timer is enough: a second rename before the first is stored goes on using the one
    // already running.
    if (m_nameCheck == Scheduler::kNoTimer) {
        m_nameCheck = schedule([this] { checkNameStored(); }, kNameCheckSeconds);
    }
}

// The name is stored only once the service has accepted it; from then on there is no rename.
void RankScene::checkNameStored() {
    // Not stored yet: the timer keeps running and looks again after kNameCheckSeconds.
    if (storedUserName().empty()) {
        return;
    }
    removeRenameButton();
    unschedule(m_nameCheck);
    m_nameCheck = Scheduler::kNoTimer;
}

// Without the button under them, the player's own labels stand in the middle of their panel.
void RankScene::removeRenameButton() {
    if (m_btnModifyName == nullptr) {
        return;
    }
    m_btnModifyName->removeFromParent();
    // The tree may have destroyed the button by now. The null also makes a second call return at
    // once.
    m_btnModifyName = nullptr;
    for (Text* label : {m_labMyRank, m_labMyName, m_labMyScore}) {
        if (label != nullptr && label->getParent() != nullptr) {
            label->setPositionY(label->getParent()->getContentSize().height / 2);
        }
    }
}

void RankScene::leave() {
    auto* d = engine::Director::getInstance();
    // popScene needs a scene below to return to. Once m_leaving is set, another press of Back or
    // the button does nothing, so the scene beneath is not popped as well.
    if (m_leaving || d->getSceneCount() < 2) {
        if (!m_leaving) {
            logPrint("RankScene: no screen to go back to");
        }
        return;
    }
    m_leaving = true;
    if (m_input != nullptr) {
        // Ends text input, which might still be open when Back is pressed in the rename dialog.
        m_input->detachWithIME();
    }
    d->popScene();
}
